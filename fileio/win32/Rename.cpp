// Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses to replace
// on every file system, in one step; MOVEFILE_WRITE_THROUGH returns only once
// the new name is on the disk (Windows has no flush of a folder).
#include "fileio/Rename.h"

#include "base/Errors.h"
#include "base/WindowsSupport.h"
#include "fileio/DescriptorIO.h"

void RenameWithoutReplacing(const std::wstring& from, const std::wstring& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return;
    const DWORD error = GetLastError();
    // A folder in the way is reported as access denied: it is there all the same.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
        GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        throw FileError(DescriptorText::OutputExists, 2);
    }
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) throw FileError(DescriptorText::PermissionDenied, 4);
    throw FileError(DescriptorText::RenameFailed, 8);
}
