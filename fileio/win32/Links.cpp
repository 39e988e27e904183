// Windows: the attributes of the name itself, which GetFileAttributesW
// reports without following a reparse point.
#include "fileio/Links.h"

#include "base/WindowsSupport.h"

bool IsLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
