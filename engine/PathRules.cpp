/*
 * Does path arithmetic on the string alone and never asks the file system. RootNameLength finds
 * where the root ends, FileNamePos searches back to that point for the last separator, and the
 * methods for name, folder, stem and extension cut the string at positions derived from it. The
 * only state is the rule set chosen at construction.
 */
#include "engine/PathRules.h"

#include <cwctype>

std::size_t PathRules::RootNameLength(const std::wstring& path) const {
    if (!windowsRules_) return 0;
    if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) return 2;
    // "\\server": two separators, then a name up to the next separator.
    if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
        std::size_t end = 2;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        return end;
    }
    return 0;
}

std::size_t PathRules::FileNamePos(const std::wstring& path) const {
    const std::size_t root = RootNameLength(path);
    // Stopping at root keeps the separators inside a root from counting: "\\server" alone gives 8,
    // so its file name is empty.
    for (std::size_t i = path.size(); i > root; --i) {
        if (IsSeparator(path[i - 1])) return i;
    }
    return root;
}

std::wstring PathRules::FileName(const std::wstring& path) const { return path.substr(FileNamePos(path)); }

std::wstring PathRules::RemoveFileName(const std::wstring& path) const { return path.substr(0, FileNamePos(path)); }

std::size_t PathRules::ExtensionPos(const std::wstring& path) const {
    const std::size_t nameStart = FileNamePos(path);
    const std::size_t dot = path.rfind(L'.');
    // The search for the dot covers the whole path, so a dot in a folder name must be ruled out:
    // in "a.b/c" it is at 1 but the name starts at 4.
    if (dot == std::wstring::npos || dot <= nameStart) return std::wstring::npos;  // none, or leading dot only
    if (dot == nameStart + 1 && path.size() == nameStart + 2 && path[nameStart] == L'.') return std::wstring::npos;  // ".."
    return dot;
}

std::wstring PathRules::Stem(const std::wstring& path) const {
    const std::size_t nameStart = FileNamePos(path);
    const std::size_t ext = ExtensionPos(path);
    return path.substr(nameStart, ext == std::wstring::npos ? std::wstring::npos : ext - nameStart);
}

// Without an extension, npos makes substr keep the whole path.
std::wstring PathRules::RemoveExtension(const std::wstring& path) const { return path.substr(0, ExtensionPos(path)); }

std::wstring PathRules::ReplaceExtension(const std::wstring& path, const std::wstring& extension) const {
    return RemoveExtension(path) + L"." + extension;
}

std::wstring PathRules::Join(const std::wstring& a, const std::wstring& b) const {
    // A separator after "D:" would change the meaning from the drive's current folder to its root.
    const bool bareDrive = windowsRules_ && a.size() == 2 && RootNameLength(a) == 2;
    if (a.empty() || bareDrive || IsSeparator(a.back())) return a + b;
    return a + (windowsRules_ ? L'\\' : L'/') + b;
}

bool PathRules::HasNameThatWindowsTrims(const std::wstring& path) const {
    if (!windowsRules_) return false;
    std::size_t start = RootNameLength(path);
    // start may equal the size, which gives an empty last name; the next step goes past it and
    // ends the loop.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::wstring name = path.substr(start, end - start);
        const bool trimmed = !name.empty() && (name.back() == L'.' || name.back() == L' ');
        if (trimmed && name != L"." && name != L"..") return true;
        start = end + 1;
    }
    return false;
}
