// Windows console output: wide characters straight to a real console, the
// console's (or the system's) code page when redirected.
#include <climits>
#include <string>
#include <vector>

#include "cli/ConsoleOutput.h"
#include "base/WindowsSupport.h"

namespace {
// Digit grouping from the user's Windows settings; the C++ library cannot
// build the user's locale here.
class UserGrouping : public std::numpunct<wchar_t> {
public:
    UserGrouping(wchar_t separator, std::string grouping) : separator_(separator), grouping_(std::move(grouping)) {}

protected:
    wchar_t do_thousands_sep() const override { return separator_; }
    std::string do_grouping() const override { return grouping_; }

private:
    wchar_t separator_;
    std::string grouping_;
};

// Windows writes grouping as "3;0" (threes, repeated) or "3;2;0"; a list
// without the final 0 does not repeat its last group.
std::string ToStdGrouping(const std::wstring& windowsGrouping) {
    std::string grouping;
    for (wchar_t c : windowsGrouping) {
        if (c >= L'0' && c <= L'9') grouping += static_cast<char>(c - L'0');
    }
    if (!grouping.empty() && grouping.back() == 0) {
        grouping.pop_back();
    } else if (!grouping.empty()) {
        grouping += static_cast<char>(CHAR_MAX);
    }
    return grouping;
}
}  // namespace

std::locale PrepareUserLocale() {
    wchar_t separator[8] = {};
    wchar_t grouping[16] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8) == 0 ||
        GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SGROUPING, grouping, 16) == 0) {
        return std::locale::classic();
    }
    return std::locale(std::locale::classic(), new UserGrouping(separator[0], ToStdGrouping(grouping)));
}

void WriteStandardOutput(const std::wstring& text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD done = 0;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
        return;
    }
    // Redirected text gets Windows line ends, as the C runtime would give it.
    std::wstring lines;
    for (wchar_t c : text) {
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetACP();
    // UTF-8 and a few others refuse a replacement character; they need none.
    const bool replaces = codePage != CP_UTF8 && codePage != CP_UTF7;
    const int length = static_cast<int>(lines.size());
    const int size = WideCharToMultiByte(codePage, 0, lines.data(), length, nullptr, 0, replaces ? "?" : nullptr, nullptr);
    if (size <= 0) return;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    WideCharToMultiByte(codePage, 0, lines.data(), length, bytes.data(), size, replaces ? "?" : nullptr, nullptr);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}
