// POSIX: paths are bytes, carried in wide strings as escaped UTF-8.
#include "fileio/NativePath.h"

#include "fileio/posix/Utf8.h"

std::filesystem::path ToNativePath(const std::wstring& path) { return std::filesystem::path(EncodeUtf8(path)); }

std::wstring FromNativePath(const std::filesystem::path& path) { return DecodeUtf8(path.native()); }
