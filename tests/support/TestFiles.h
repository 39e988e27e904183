#pragma once
// Test helpers for files and names: whether a path names something, a whole
// file's bytes, and a name's ending.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fileio/NativePath.h"

// True when something exists at path (a link counts by what it leads to).
inline bool Exists(const std::wstring& path) { return std::filesystem::exists(ToNativePath(path)); }

// Every byte of the file at path ("" when it cannot be read).
inline std::string FileBytes(const std::wstring& path) {
    std::ifstream in(ToNativePath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when text ends with end.
inline bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
