// POSIX: lstat, which does not follow the last component.
#include "fileio/Links.h"

#include <sys/stat.h>

#include "fileio/NativePath.h"

bool IsLink(const std::wstring& path) {
    struct stat status {};
    return ::lstat(ToNativePath(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}
