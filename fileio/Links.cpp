// What both platforms share of telling links: their own IsLink, then the
// standard library for everything that is no link.
#include "fileio/Links.h"

#include <filesystem>

#include "fileio/NativePath.h"

bool PathTaken(const std::wstring& path) {
    return IsLink(path) || std::filesystem::exists(std::filesystem::symlink_status(ToNativePath(path)));
}
