// Windows: the file system's paths are UTF-16 already.
#include "fileio/NativePath.h"

std::filesystem::path ToNativePath(const std::wstring& path) { return std::filesystem::path(path); }

std::wstring FromNativePath(const std::filesystem::path& path) { return path.native(); }
