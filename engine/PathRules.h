#pragma once
// Path arithmetic on wide strings, done by hand so that both rule sets are
// exact and testable on either platform:
//  - Windows rules: "\" and "/" both separate, and a path may start with a
//    root name, a drive ("C:") or a network prefix ("\\server").
//  - POSIX rules: only "/" separates; "\" is an ordinary file-name character.
// PathRules::Native() gives the rules of the platform this was built for.
#include <string>

class PathRules {
public:
    explicit constexpr PathRules(bool windowsRules) : windowsRules_(windowsRules) {}
    static constexpr PathRules Native() {
#ifdef _WIN32
        return PathRules(true);
#else
        return PathRules(false);
#endif
    }

    bool IsSeparator(wchar_t c) const { return c == L'/' || (windowsRules_ && c == L'\\'); }

    // Length of the leading root name ("C:" or "\\server"), 0 if none.
    std::size_t RootNameLength(const std::wstring& path) const;

    // The last component: after the last separator, else after the root name.
    std::wstring FileName(const std::wstring& path) const;

    // Everything up to and including the last separator (the root name alone
    // when there is none): "C:\d\a.iso" -> "C:\d\", "a.iso" -> "".
    std::wstring RemoveFileName(const std::wstring& path) const;

    // Where the extension of the last component starts, or npos. It starts at
    // the last "." of the name, except that "." and "..", and a name whose
    // only dot is its first character, have none.
    std::size_t ExtensionPos(const std::wstring& path) const;

    // The last component without its extension: "archive.tar.gz" -> "archive.tar".
    std::wstring Stem(const std::wstring& path) const;

    // The path with the extension of its last component removed once.
    std::wstring RemoveExtension(const std::wstring& path) const;

    // The path with its extension replaced by "." + extension.
    std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension) const;

    // a + separator + b, the separator left out when a is empty, a bare
    // drive ("D:") or already ends in a separator.
    std::wstring Join(const std::wstring& a, const std::wstring& b) const;

    // Under Windows rules, whether a component of path (other than "." and
    // "..") ends in a dot or a blank: Windows drops those when it creates or
    // opens the last component, so such a path names another folder than the
    // paths built on it. Always false under POSIX rules, where they are kept.
    bool HasNameThatWindowsTrims(const std::wstring& path) const;

private:
    std::size_t FileNamePos(const std::wstring& path) const;
    bool windowsRules_;
};
