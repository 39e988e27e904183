#include "engine/FileNameRules.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"

namespace {
// Names Windows opens as devices whatever the folder, alone or with any
// extension; the last three digits are superscripts, which Windows counts too.
const wchar_t* const kDeviceNames[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"};
const wchar_t* const kNumberedDevices[] = {L"com", L"lpt"};
const std::wstring kDeviceDigits = L"123456789\u00B9\u00B2\u00B3";

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// The characters a name must not hold: the divider refuses them too.
bool IsControl(wchar_t c) { return static_cast<std::uint32_t>(c) < 0x20; }

// What a message writes escaped: also DEL and the C1 controls, which some
// terminals obey.
bool IsUnprintable(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}
}  // namespace

std::wstring WindowsNameKey(std::wstring name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
    return name;
}

bool IsWindowsDeviceName(const std::wstring& name) {
    // Windows looks at the part before the first dot, without its trailing blanks.
    const std::wstring base = WindowsNameKey(name.substr(0, name.find(L'.')));
    if (std::find(std::begin(kDeviceNames), std::end(kDeviceNames), base) != std::end(kDeviceNames)) return true;
    return base.size() == 4 && kDeviceDigits.find(base[3]) != std::wstring::npos &&
           std::find(std::begin(kNumberedDevices), std::end(kNumberedDevices), base.substr(0, 3)) !=
               std::end(kNumberedDevices);
}

std::wstring WindowsFileNameFault(const std::wstring& name) {
    if (name.empty()) return L"an empty name";
    if (name.find_first_not_of(L". ") == std::wstring::npos) return L"a name of dots and blanks only names a folder";
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return L"a name with \"\\\", \"/\" or \":\" leads out of the folder";
    if (std::any_of(name.begin(), name.end(), IsControl)) return L"a control character in a name";
    if (IsWindowsDeviceName(name)) return L"a Windows device name, not a file";
    return std::wstring();
}

std::wstring PosixFileNameFault(const std::wstring& name) {
    if (name.empty()) return L"an empty name";
    if (name == L"." || name == L"..") return L"\".\" and \"..\" name folders";
    if (name.find(L'/') != std::wstring::npos) return L"a name with \"/\" leads out of the folder";
    if (std::any_of(name.begin(), name.end(), IsControl)) return L"a control character in a name";
    return std::wstring();
}

std::wstring PlainFileNameFault(const std::wstring& name) {
#ifdef _WIN32
    return WindowsFileNameFault(name);
#else
    return PosixFileNameFault(name);
#endif
}

std::wstring TemporaryNameFor(const std::wstring& name) {
    constexpr std::size_t kLongestName = 255;
    const std::wstring suffix = L".sundrix-part";
    const std::wstring whole = L"." + name + suffix;
    // Windows counts UTF-16 units, but a folder shared from (or emulated on)
    // a POSIX system counts the bytes of its UTF-8: both must fit.
    const auto fits = [&](const std::wstring& candidate) {
        return ToNativePath(candidate).native().size() <= kLongestName && WideToUtf8(candidate).size() <= kLongestName;
    };
    if (fits(whole)) return whole;
    // FNV-1a over the whole name: not for secrecy, only to tell long names
    // with one beginning apart.
    std::uint64_t digest = 14695981039346656037ull;
    for (const wchar_t c : name) digest = (digest ^ static_cast<std::uint32_t>(c)) * 1099511628211ull;
    std::wstring tail = L"~";
    for (int shift = 60; shift >= 0; shift -= 4) tail += L"0123456789abcdef"[(digest >> shift) & 0xF];
    tail += suffix;
    std::size_t keep = name.size();
    std::wstring shortened;
    do {
        // Never between the two halves of a UTF-16 pair.
        while (keep > 0 && static_cast<std::uint32_t>(name[keep - 1]) >= 0xD800 &&
               static_cast<std::uint32_t>(name[keep - 1]) <= 0xDBFF) {
            --keep;
        }
        shortened = L"." + name.substr(0, keep) + tail;
    } while (!fits(shortened) && keep-- > 0);
    return shortened;
}

namespace {
// A byte of a POSIX name that is not UTF-8, as fileio/NativePath.h carries it.
bool IsByteEscape(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    return sizeof(wchar_t) == 4 && code >= 0xDC80 && code <= 0xDCFF;
}
}  // namespace

std::wstring NotUtf8Fault(const std::wstring& name) {
    if (std::any_of(name.begin(), name.end(), IsByteEscape)) return L"a name whose bytes are not UTF-8";
    return std::wstring();
}

std::wstring EscapedForMessage(const std::wstring& text) {
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring shown;
    for (const wchar_t c : text) {
        // A byte escape would reach the terminal as that raw byte.
        const auto code = static_cast<std::uint32_t>(c) & (IsByteEscape(c) ? 0xFFu : 0xFFFFFFFFu);
        if (IsUnprintable(c) || IsByteEscape(c)) {
            shown += L"\\x";
            shown += kHex[(code >> 4) & 0xF];
            shown += kHex[code & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::wstring QuotedForMessage(const std::wstring& name) { return L"\"" + EscapedForMessage(name) + L"\""; }

std::wstring WindowsReservedCharacterFault(const std::wstring& name) {
    if (name.find_first_of(L"*?<>|\"") != std::wstring::npos) return L"a name with *, ?, <, >, | or \" in it";
    return std::wstring();
}
