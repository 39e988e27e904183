// POSIX: a rename that never replaces. renameat2 with RENAME_NOREPLACE does
// it in one step where the file system supports the flag (every local Linux
// file system does); elsewhere link() then unlink() does the same in two
// steps. Where neither exists, the file keeps its old name and the caller
// is told (RenameUnsafe): checking first and renaming after could replace a
// file created in between, and we never replace.
#include "fileio/Rename.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/Errors.h"
#include "fileio/DescriptorIO.h"
#include "fileio/NativePath.h"
#include "fileio/posix/Rename.h"

namespace {
// renameat2(RENAME_NOREPLACE); the system call itself where the C library
// has no wrapper (glibc before 2.28).
int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1 /* RENAME_NOREPLACE */));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The kernel or the file system does not know the operation at all.
bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

[[noreturn]] void ThrowFor(int error) {
    if (error == EEXIST) throw FileError(DescriptorText::OutputExists, 2);
    if (error == EACCES || error == EPERM || error == EROFS) throw FileError(DescriptorText::PermissionDenied, 4);
    throw FileError(DescriptorText::RenameFailed, 8);
}
}  // namespace

void RenameByLinking(const std::wstring& from, const std::wstring& to) {
    const std::string source = ToNativePath(from).native();
    const std::string target = ToNativePath(to).native();
    if (::link(source.c_str(), target.c_str()) == -1) {
        // FAT answers EPERM: it has no hard links, which is no lack of rights.
        if (Unsupported(errno) || errno == EPERM) throw FileError(DescriptorText::RenameUnsafe, 8);
        ThrowFor(errno);
    }
    // The file has its new name now; a failure to drop the old one leaves a
    // second name for the same bytes, nothing worse.
    ::unlink(source.c_str());
}

void RenameWithoutReplacing(const std::wstring& from, const std::wstring& to) {
    const std::string source = ToNativePath(from).native();
    const std::string target = ToNativePath(to).native();
    if (RenameNoReplace(source.c_str(), target.c_str()) == 0) return;
    if (!Unsupported(errno)) ThrowFor(errno);
    RenameByLinking(from, to);
}
