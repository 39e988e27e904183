// Windows text conversion on the code-page calls.
#include "fileio/TextConversion.h"

#include <climits>
#include <system_error>
#include <vector>

#include "base/WindowsSupport.h"

// Converts between UTF-16 and narrow text, usually with one call that asks for the length and a
// second that fills a buffer of that size. WideToUtf8 lets the system substitute what it cannot
// encode, while WideToUtf8Exactly and Utf8ToWide return false instead. FileSystemMessageToWide
// tries strict UTF-8 first and hands anything else to AnsiToWide, which throws std::system_error
// when the system refuses.
std::string WideToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

bool WideToUtf8Exactly(const std::wstring& text, std::string& bytes) {
    // Cleared first, so that a false return leaves no bytes behind.
    bytes.clear();
    if (text.empty()) return true;
    // The system call takes an int length, so a larger size would not survive the cast below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(text.size());
    // With WC_ERR_INVALID_CHARS a lone surrogate makes the call fail; without it, it would become
    // U+FFFD.
    const int count = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return false;
    bytes.resize(static_cast<std::size_t>(count));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, bytes.data(), count, nullptr, nullptr) == count) {
        return true;
    }
    bytes.clear();
    return false;
}

std::wstring FileSystemMessageToWide(const std::string& message) {
    const std::string text(message.c_str());  // up to the first zero, as AnsiToWide
    // Length -1 counts the closing zero too: "abc" gives 4 and an empty message 1, so 0 means
    // failure, not empty text.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (count <= 0) return AnsiToWide(text);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(count));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, buffer.data(), count);
    return std::wstring(buffer.data());
}

std::wstring AnsiToWide(const std::string& text) {
    const int count = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(count > 0 ? count : 0));
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer.data(), count) == 0) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    }
    return std::wstring(buffer.data());  // up to the first zero
}

bool Utf8ToWide(const std::string& bytes, std::wstring& text) {
    text.clear();
    if (bytes.empty()) return true;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
    // An explicit length, unlike -1, carries zeros inside the bytes through to the result.
    const int length = static_cast<int>(bytes.size());
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (count <= 0) return false;
    text.resize(static_cast<std::size_t>(count));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, text.data(), count) == count;
}
