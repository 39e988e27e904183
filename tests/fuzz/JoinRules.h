#pragma once
// The name rules of the joiner's readers, said as plainly as they can be,
// for the fuzz targets to hold the readers to.
#include <algorithm>
#include <cstdint>
#include <string>

inline wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

inline std::wstring Upper(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), AsciiUpper);
    return text;
}

// What a POSIX joiner must never touch: empty, "." or "..", a "/", a
// control character.
inline bool BreaksPosixRules(const std::wstring& name) {
    return name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring::npos ||
           std::any_of(name.begin(), name.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x20; });
}

// What a Windows joiner must never touch: the same, and one that leads out
// of the folder ("\", ":"), or a Windows device name with or without an
// extension.
inline bool BreaksWindowsRules(const std::wstring& name) {
    if (BreaksPosixRules(name) || name.find_first_of(L"\\:") != std::wstring::npos) return true;
    const std::wstring base = Upper(name.substr(0, name.find(L'.')));
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) && base[3] >= L'1' &&
           base[3] <= L'9';
}

// What the joiner of the platform this is built for must never touch.
inline bool BreaksJoinRules(const std::wstring& name) {
#ifdef _WIN32
    return BreaksWindowsRules(name);
#else
    return BreaksPosixRules(name);
#endif
}
