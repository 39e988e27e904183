// POSIX file access on open, read, write, copy_file_range, lseek, fstat,
// fdatasync, sync_file_range and close.
#include "fileio/posix/PosixFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/LookupTable.h"
#include "fileio/DescriptorIO.h"
#include "fileio/NativePath.h"

namespace {
// The open flags behind each open mode. Creating modes never touch an
// existing file and create it readable and writable for everyone the umask
// allows. The last row is the default.
struct ModeRow {
    std::int32_t mode;
    int openFlags;
    int permission;
    bool storeLfAsCrLf;
};
constexpr ModeRow kModeRows[] = {
    {ReadBinary, O_RDONLY, 0, false},
    {CreateBinary, O_RDWR | O_CREAT | O_EXCL, 0666, false},
    {ReadText, O_RDONLY, 0, false},
    {CreateText, O_RDWR | O_CREAT | O_EXCL, 0666, true},
};

// Why open(2) refused, by the nearest error numbers; the last row is the
// default.
struct OpenErrorRow {
    int errorNumber;
    const char* message;
    std::int32_t code;
};
constexpr OpenErrorRow kOpenErrorRows[] = {
    {EACCES, DescriptorText::PermissionDenied, DescriptorError::NoAccess},
    {EPERM, DescriptorText::PermissionDenied, DescriptorError::NoAccess},
    {EROFS, DescriptorText::PermissionDenied, DescriptorError::NoAccess},
    {EEXIST, DescriptorText::OutputExists, DescriptorError::AlreadyExists},
    {ENOENT, DescriptorText::InputNotFound, DescriptorError::NotFound},
    {ENOTDIR, DescriptorText::InputNotFound, DescriptorError::NotFound},
    {ELOOP, DescriptorText::NotRegularFile, DescriptorError::NotRegular},  // O_NOFOLLOW met a link
    {0, DescriptorText::OpenFailed, DescriptorError::Failed},
};

// The stamps that tell one state of a file from another: the same file
// (device, inode), the same size, and no write (modification time) or other
// change (status-change time) since. Times are compared to the nanosecond.
bool SameStamps(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Text-mode writes are translated through a buffer of this size, so a large
// write costs no large allocation.
constexpr std::size_t kTranslationBufferSize = 64 * 1024;
}  // namespace

PosixFileIO_Func::~PosixFileIO_Func() {
    if (descriptor_ != -1) ::close(descriptor_);
}

bool PosixFileIO_Func::Open(const wchar_t* name, int openFlags, int permission, bool storeLfAsCrLf) {
    if (name == nullptr) throw PosixFileError(DescriptorText::NullNameToOpen, DescriptorError::NullName);
    if (name[0] == L'\0') throw PosixFileError(DescriptorText::EmptyName, DescriptorError::EmptyName);
    const std::string path = ToNativePath(name).native();
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), openFlags | O_CLOEXEC, permission);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1) {
        const OpenErrorRow& row = FindRowOrLast(kOpenErrorRows, &OpenErrorRow::errorNumber, errno);
        throw PosixFileError(row.message, row.code);
    }
    descriptor_ = descriptor;
    storeLfAsCrLf_ = storeLfAsCrLf;
    writeBehind_ = (openFlags & O_CREAT) != 0 && !storeLfAsCrLf;
    stamped_ = ::fstat(descriptor, &opened_) == 0;
    return true;
}

std::int32_t PosixFileIO_Func::Read(void* buffer, std::uint32_t count) {
    ssize_t result = -1;
    do {
        result = ::read(descriptor_, buffer, ClampedCount(count));
    } while (result == -1 && errno == EINTR);
    if (result == -1) throw PosixFileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    return static_cast<std::int32_t>(result);
}

void PosixFileIO_Func::WriteAll(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t result = ::write(descriptor_, bytes, count);
        if (result == -1 && errno == EINTR) continue;
        // A write that stores nothing would repeat forever: a failure too.
        if (result <= 0) throw PosixFileError(DescriptorText::WriteFailed, DescriptorError::Failed);
        bytes += result;
        count -= static_cast<std::size_t>(result);
        WroteInOrder(static_cast<std::uint64_t>(result));
    }
}

// Each 8 MiB window's write-back starts once 8 MiB more follow it (not at
// once: the window's last pages may still be changing), and it leaves the
// page cache once 24 MiB follow it; a page not yet on the disk then stays
// until the file is finished (fileio/Flush.h). Both calls only ask, so their
// failures are left to the flushes that end the run, which report what did
// not reach the disk. Left to the background flush, or started by the drop
// itself, the write-back came too late to drop anything: the file stayed in
// memory whole until its flush, and a split took fresh memory for its first
// 100-150 MiB, which made the hashing wait 0.2 s at the start on the
// machine we measure on.
void PosixFileIO_Func::WroteInOrder(std::uint64_t count) {
    written_ += count;
#ifdef __linux__
    constexpr std::uint64_t kWindow = 8 * 1048576;
    constexpr std::uint64_t kSettling = 8 * 1048576;  // written after a window before its write-back starts
    constexpr std::uint64_t kKept = 24 * 1048576;     // written after a window before it is dropped
    constexpr std::uint64_t kDropLag = kKept - kSettling;  // how far the window dropped lies behind the one started
    while (writeBehind_ && written_ >= started_ + kWindow + kSettling) {
        ::sync_file_range(descriptor_, static_cast<off_t>(started_), kWindow, SYNC_FILE_RANGE_WRITE);
        if (started_ >= kDropLag) {
            ::posix_fadvise(descriptor_, static_cast<off_t>(started_ - kDropLag), kWindow, POSIX_FADV_DONTNEED);
        }
        started_ += kWindow;
    }
#endif
}

std::int32_t PosixFileIO_Func::Write(const void* buffer, std::uint32_t count) {
    const std::uint32_t accepted = ClampedCount(count);
    const char* bytes = static_cast<const char*>(buffer);
    if (!storeLfAsCrLf_) {
        WriteAll(bytes, accepted);
        return static_cast<std::int32_t>(accepted);
    }
    std::string translated;
    translated.reserve(kTranslationBufferSize);
    for (std::uint32_t index = 0; index < accepted; ++index) {
        if (translated.size() + 2 > kTranslationBufferSize) {
            WriteAll(translated.data(), translated.size());
            translated.clear();
        }
        if (bytes[index] == '\n') translated += '\r';
        translated += bytes[index];
    }
    WriteAll(translated.data(), translated.size());
    return static_cast<std::int32_t>(accepted);
}

// copy_file_range lets the kernel move the bytes from file to file: file
// systems that share extents (XFS with reflink, btrfs) then share the
// source's blocks, costing neither a copy nor room on disk, and others copy
// inside the page cache, which is still cheaper than a write from our
// buffer. Explicit offsets on both sides leave both positions alone until
// everything is stored, so a refusal part way (another file system, a
// kernel without the call, a full disk, any error) leaves nothing for the
// caller's ordinary write to undo: it writes the same range again, over
// whatever part of it was stored.
bool PosixFileIO_Func::CopyFrom(const PosixFileIO_Func& source, std::uint64_t sourceOffset, std::uint32_t count) {
    if (storeLfAsCrLf_ || descriptor_ == -1 || source.descriptor_ == -1) return false;
    struct stat status {};
    if (::fstat(source.descriptor_, &status) == -1 || sourceOffset + count > static_cast<std::uint64_t>(status.st_size)) {
        return false;  // a range past the source's end would be copied in part
    }
    const off_t start = ::lseek(descriptor_, 0, SEEK_CUR);
    if (start == -1) return false;
    auto in = static_cast<off_t>(sourceOffset);
    off_t out = start;
    std::size_t left = count;
    while (left > 0) {
        const ssize_t result = ::copy_file_range(source.descriptor_, &in, descriptor_, &out, left, 0);
        if (result == -1 && errno == EINTR) continue;
        if (result <= 0) return false;  // refused, failed, or the source ended early
        left -= static_cast<std::size_t>(result);
    }
    const off_t sourceStart = ::lseek(source.descriptor_, 0, SEEK_CUR);
    if (sourceStart == -1 || ::lseek(source.descriptor_, in, SEEK_SET) == -1) return false;
    if (::lseek(descriptor_, out, SEEK_SET) != -1) {
        WroteInOrder(count);
        return true;
    }
    ::lseek(source.descriptor_, sourceStart, SEEK_SET);
    return false;
}

void PosixFileIO_Func::ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    while (count > 0) {
        const ssize_t result = ::pread(descriptor_, bytes, count, static_cast<off_t>(offset));
        if (result == -1 && errno == EINTR) continue;
        if (result <= 0) throw PosixFileError(DescriptorText::ReadFailed, DescriptorError::Failed);
        bytes += result;
        count -= static_cast<std::uint32_t>(result);
        offset += static_cast<std::uint64_t>(result);
    }
}

void PosixFileIO_Func::WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t result = ::pwrite(descriptor_, bytes, count, static_cast<off_t>(offset));
        if (result == -1 && errno == EINTR) continue;
        if (result <= 0) throw PosixFileError(DescriptorText::WriteFailed, DescriptorError::Failed);
        bytes += result;
        count -= static_cast<std::uint32_t>(result);
        offset += static_cast<std::uint64_t>(result);
    }
}

bool PosixFileIO_Func::Eof() {
    struct stat status {};
    const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
    if (position == -1 || ::fstat(descriptor_, &status) == -1) {
        throw PosixFileError(DescriptorText::EofFailed, DescriptorError::Failed);
    }
    return position >= status.st_size;
}

std::uint64_t PosixFileIO_Func::Size() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) == -1) throw PosixFileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    return static_cast<std::uint64_t>(status.st_size);
}

bool PosixFileIO_Func::Unchanged() const {
    struct stat now {};
    return stamped_ && descriptor_ != -1 && ::fstat(descriptor_, &now) == 0 && SameStamps(opened_, now);
}

void PosixFileIO_Func::RequireRegular() {
    struct stat status {};
    if (::fstat(descriptor_, &status) == -1) throw PosixFileError(DescriptorText::OpenFailed, DescriptorError::Failed);
    if (!S_ISREG(status.st_mode)) throw PosixFileError(DescriptorText::NotRegularFile, DescriptorError::NotRegular);
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags == -1 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        throw PosixFileError(DescriptorText::OpenFailed, DescriptorError::Failed);
    }
}

FileIdentity PosixFileIO_Func::Identity() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) == -1) throw PosixFileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size)};
}

void PosixFileIO_Func::GrantUsualAccess() {
    // The umask can only be read by setting it; the joiner has no other
    // thread creating files at this point.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(descriptor_, 0666 & ~mask) == -1) throw PosixFileError(DescriptorText::WriteFailed, DescriptorError::Failed);
}

void PosixFileIO_Func::Flush() {
    int result = -1;
    do {
        result = ::fdatasync(descriptor_);
    } while (result == -1 && errno == EINTR);
    if (result == -1) throw PosixFileError(DescriptorText::WriteFailed, DescriptorError::Failed);
}

void PosixFileIO_Func::StartFlush() {
#ifdef __linux__
    // Only starts the writing: whatever fails is seen by the flush that
    // waits for it (syncfs reports write-back errors of its file system).
    ::sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Flush();
#endif
}

int PosixFileIO_Func::DuplicateIfWrittenBehind() const {
    if (!writeBehind_ || descriptor_ == -1) return -1;
    return ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
}

void DropWrittenPages(int descriptor) {
#ifdef __linux__
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
#endif
    ::close(descriptor);
}

void PosixFileIO_Func::Close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // Linux releases the descriptor even when close fails, so it is never
    // retried; EINTR cannot occur (we install no interrupting handler).
    if (descriptor != -1 && ::close(descriptor) == -1) {
        throw PosixFileError(DescriptorText::WriteFailed, DescriptorError::Failed);
    }
}

PosixFileIO::PosixFileIO(const wchar_t* name, std::int32_t mode) {
    RefuseUnnamedFile(name);
    const ModeRow& row = FindRowOrLast(kModeRows, &ModeRow::mode, mode);
    OpenAsFileIO<PosixFileError>([&] { Open(name, row.openFlags, row.permission, row.storeLfAsCrLf); });
}

PosixFileIO::PosixFileIO(Scratch, const wchar_t* folder) {
    RefuseUnnamedFile(folder);
    OpenAsFileIO<PosixFileError>([&] {
        try {
            Open(folder, O_RDWR | O_TMPFILE, 0600, false);
            return;
        } catch (const PosixFileError&) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw;
        }
        // No O_TMPFILE here (older kernels, some network file systems).
        static std::atomic<unsigned> counter{0};
        const std::wstring name = std::wstring(folder) + L"/.sundrix-scratch-" + std::to_wstring(::getpid()) + L"-" +
                                  std::to_wstring(counter++);
        Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, false);
        ::unlink(ToNativePath(name.c_str()).c_str());
    });
}

PosixFileIO::PosixFileIO(const wchar_t* name, int openFlags, int permission, bool regularOnly) {
    RefuseUnnamedFile(name);
    OpenAsFileIO<PosixFileError>([&] {
        Open(name, openFlags, permission, false);
        if (regularOnly) RequireRegular();
    });
}

std::int32_t PosixFileIO::Read(void* buffer, std::uint32_t count) {
    return OperateAsFileIO<PosixFileError>([&] { return PosixFileIO_Func::Read(buffer, count); });
}

std::int32_t PosixFileIO::Write(const void* buffer, std::uint32_t count) {
    return OperateAsFileIO<PosixFileError>([&] { return PosixFileIO_Func::Write(buffer, count); });
}

bool PosixFileIO::CopyFrom(FileIO_IF& source, std::uint64_t sourceOffset, std::uint32_t count) {
    const auto* posixSource = dynamic_cast<const PosixFileIO*>(&source);
    return posixSource != nullptr && PosixFileIO_Func::CopyFrom(*posixSource, sourceOffset, count);
}

void PosixFileIO::ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) {
    OperateAsFileIO<PosixFileError>([&] { PosixFileIO_Func::ReadAt(buffer, count, offset); });
}

void PosixFileIO::WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) {
    OperateAsFileIO<PosixFileError>([&] { PosixFileIO_Func::WriteAt(buffer, count, offset); });
}

bool PosixFileIO::Eof() {
    return OperateAsFileIO<PosixFileError>([&] { return PosixFileIO_Func::Eof(); });
}

std::uint64_t PosixFileIO::Size() {
    return OperateAsFileIO<PosixFileError>([&] { return PosixFileIO_Func::Size(); });
}

bool PosixFileIO::Unchanged() { return PosixFileIO_Func::Unchanged(); }

FileIdentity PosixFileIO::Identity() {
    return OperateAsFileIO<PosixFileError>([&] { return PosixFileIO_Func::Identity(); });
}

void PosixFileIO::GrantUsualAccess() {
    OperateAsFileIO<PosixFileError>([&] { PosixFileIO_Func::GrantUsualAccess(); });
}

void PosixFileIO::Flush() {
    OperateAsFileIO<PosixFileError>([&] { PosixFileIO_Func::Flush(); });
}

void PosixFileIO::StartFlush() {
    OperateAsFileIO<PosixFileError>([&] { PosixFileIO_Func::StartFlush(); });
}

void PosixFileIO::Close() {
    OperateAsFileIO<PosixFileError>([&] { PosixFileIO_Func::Close(); });
}

FileIO_IF* PosixFileIO_Factory::Create(std::int32_t mode, const wchar_t* name) { return new PosixFileIO(name, mode); }

FileIO_IF* PosixFileIO_Factory::CreateScratch(const wchar_t* folder) {
    return new PosixFileIO(PosixFileIO::Scratch{}, folder);
}

FileIO_IF* PosixFileIO_Factory::OpenRegular(const wchar_t* name) {
    return new PosixFileIO(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, true);
}

FileIO_IF* PosixFileIO_Factory::CreatePrivate(const wchar_t* name, bool readLater) {
    auto* file = new PosixFileIO(name, O_RDWR | O_CREAT | O_EXCL, 0600, false);
    if (readLater) file->KeepInCache();
    return file;
}
