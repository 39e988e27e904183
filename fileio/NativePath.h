#pragma once
// The one crossing between the engine's wide paths and the file system's.
// On Windows both are UTF-16. On POSIX a path is bytes: the wide form holds
// their UTF-8 decoding, with each byte that does not decode carried as the
// lone surrogate U+DC80..U+DCFF, so every byte string round-trips exactly.
#include <filesystem>
#include <string>

std::filesystem::path ToNativePath(const std::wstring& path);
std::wstring FromNativePath(const std::filesystem::path& path);
