// POSIX: fsync of a folder; syncfs of its file system on Linux (sync
// elsewhere, which also waits on Linux since 1.3.20 but reports nothing).
#include "fileio/Flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/Errors.h"
#include "fileio/DescriptorIO.h"
#include "fileio/NativePath.h"

namespace {
[[noreturn]] void ThrowWriteFailed() { throw FileError(DescriptorText::WriteFailed, 8); }

// The folder open for reading, as fsync and syncfs want it; throws when it
// can not be opened.
int OpenFolder(const std::wstring& folder) {
    const int descriptor = ::open(ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor == -1) ThrowWriteFailed();
    return descriptor;
}

// Runs call until it is not interrupted; true when it succeeded.
template <class Call>
bool Succeeds(Call call) {
    int result = -1;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result == 0;
}
}  // namespace

void FlushFolder(const std::wstring& folder) {
    const int descriptor = OpenFolder(folder);
    // A file system that can not flush a folder at all (EINVAL: some FUSE
    // and network ones) keeps its names by its own rules; nothing to wait for.
    const bool flushed = Succeeds([&] { return ::fsync(descriptor); }) || errno == EINVAL;
    ::close(descriptor);
    if (!flushed) ThrowWriteFailed();
}

FileSystemFlush::FileSystemFlush(const std::wstring& folder) : descriptor_(OpenFolder(folder)) {}

FileSystemFlush::~FileSystemFlush() { ::close(descriptor_); }

void FileSystemFlush::Flush() {
#ifdef __linux__
    // Since Linux 5.8 syncfs also reports a write-back that failed on the
    // file system after descriptor_ was opened, even one already over.
    if (!Succeeds([&] { return ::syncfs(descriptor_); })) ThrowWriteFailed();
#else
    ::sync();
#endif
}
