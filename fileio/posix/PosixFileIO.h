#pragma once
// POSIX: files on open, read, write and close, with the engine's wide names
// turned into the file system's bytes by ToNativePath. Each Read is one
// read call; each Write stores all of its bytes or fails.
//
// POSIX has no mandatory share modes and no text mode. Share modes are left
// out: advisory locks would bind only programs that ask for them, and the
// creating modes' O_EXCL already keeps two runs off one output file. Text
// modes store each LF as CR LF on writing, because what the engine writes in
// them is read on Windows (the join script); reading is never translated.
//
// A file created here (not in text mode, not CreatePrivate's readLater) is
// written behind on Linux: as it is written in order (Write, CopyFrom), the
// write-back of each 8 MiB starts soon after, and what lies more than 24 MiB
// behind the end leaves the page cache, 8 MiB at a time, once it is on the
// disk. A run that writes gigabytes then keeps about 32 MiB of each output
// in memory instead of all of it, pushing out nothing that others use, and
// reuses the same memory as it goes, which costs much less than taking fresh
// memory: a virtual machine whose host takes back the memory it frees (free
// page reporting) wrote 2 GiB of new file in 0.6 s that way and in 5 s
// without.
//
// Without share modes, another process may write to a file while we read
// it. Unchanged compares the descriptor's stamps (device, inode, size, and
// the modification and status-change times to the nanosecond, as tar does)
// with those taken at open, so a reader can tell that what it read may be
// no state of the file at all.
#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "fileio/FileIO_IF.h"

// Owns one descriptor and makes the system calls on it. Its failures are
// PosixFileError, which PosixFileIO turns into FileError.
class PosixFileIO_Func {
public:
    // Codes 1 no access, 2 exists, 3 not found, 4 null name, 5 empty name,
    // 6 any other failure (fileio/DescriptorIO.h).
    struct PosixFileError : std::runtime_error {
        std::int32_t code;
        PosixFileError(const std::string& message, std::int32_t code) : std::runtime_error(message), code(code) {}
    };

    PosixFileIO_Func() = default;
    // Closes the descriptor if one is open; the close's result is ignored.
    ~PosixFileIO_Func();
    PosixFileIO_Func(const PosixFileIO_Func&) = delete;
    PosixFileIO_Func& operator=(const PosixFileIO_Func&) = delete;

    // Opens name with open(2), openFlags plus O_CLOEXEC, and permission
    // (before the umask); storeLfAsCrLf selects the writing translation.
    // Returns true. Throws PosixFileError for a null or empty name and for a
    // refused open.
    bool Open(const wchar_t* name, int openFlags, int permission, bool storeLfAsCrLf);
    // One read of at most min(count, INT32_MAX) bytes, retried on EINTR;
    // throws PosixFileError 6.
    std::int32_t Read(void* buffer, std::uint32_t count);
    // Writes all of min(count, INT32_MAX) bytes (each LF as CR LF in text
    // modes) and returns that count; throws PosixFileError 6 when the system
    // fails or stores nothing, even after a part was written.
    std::int32_t Write(const void* buffer, std::uint32_t count);
    // copy_file_range of count bytes from source's descriptor at
    // sourceOffset to this one's position, both positions then moved past
    // them; false (positions unchanged) on any refusal or failure.
    bool CopyFrom(const PosixFileIO_Func& source, std::uint64_t sourceOffset, std::uint32_t count);
    // pread / pwrite of all count bytes at offset, retried on EINTR and
    // short counts; throws PosixFileError 6 ("File read error." also when
    // the file ends first, "File write error.").
    void ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset);
    void WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset);
    // True when the position is at or past the file's size; the position is
    // not moved. Throws PosixFileError 6 (e.g. on a pipe).
    bool Eof();
    // fstat's size; throws PosixFileError 6 ("File read error.").
    std::uint64_t Size() const;
    // True when fstat of the descriptor gives the stamps it gave at open;
    // false when they differ or either fstat failed. Never throws.
    bool Unchanged() const;
    // Throws PosixFileError NotRegular unless the descriptor is a regular
    // file, then makes its reads block again (opened with O_NONBLOCK).
    void RequireRegular();
    // fstat of the descriptor; throws PosixFileError 6.
    FileIdentity Identity() const;
    // Leaves the file in the page cache as usual (it will be read back).
    void KeepInCache() { writeBehind_ = false; }
    // For a file written behind, a duplicate of the descriptor (close on
    // exec) that drops what is left in the page cache once it is on the disk
    // (DropWrittenPages); otherwise, or when none can be had, -1.
    int DuplicateIfWrittenBehind() const;
    // fchmod to 0666 less the umask; throws PosixFileError 6.
    void GrantUsualAccess();
    // fdatasync, retried on EINTR; throws PosixFileError 6 ("File write
    // error.").
    void Flush();
    // sync_file_range(SYNC_FILE_RANGE_WRITE) of the whole file on Linux
    // (Flush elsewhere, and throwing like it). Never throws on Linux.
    void StartFlush();
    // Closes the descriptor; throws PosixFileError 6 ("File write error.") when the
    // system reports a failure. The descriptor is released either way.
    void Close();

private:
    void WriteAll(const char* bytes, std::size_t count);
    // Counts count more bytes written in order, and writes behind them.
    void WroteInOrder(std::uint64_t count);

    int descriptor_ = -1;  // -1 while no file is open
    bool storeLfAsCrLf_ = false;
    bool writeBehind_ = false;         // created here, in binary
    std::uint64_t written_ = 0;        // bytes written in order since the open
    std::uint64_t started_ = 0;        // the bytes before it are being written out
    struct stat opened_ {};  // the descriptor's stamps right after open
    bool stamped_ = false;   // opened_ could be read
};

// Asks the system to drop the pages of the file open on descriptor from the
// page cache (those written out; a page not yet on the disk stays), then
// closes descriptor. Linux only; elsewhere it only closes.
void DropWrittenPages(int descriptor);

// A file open from construction to destruction.
class PosixFileIO : public FileIO_IF, public PosixFileIO_Func {
public:
    // Opens name in mode (any value but ReadBinary, CreateBinary and
    // ReadText opens as CreateText). Throws FileError; nothing stays open.
    PosixFileIO(const wchar_t* name, std::int32_t mode);
    // A file without a name in folder (FileIO_Factory::CreateScratch).
    struct Scratch {};
    PosixFileIO(Scratch, const wchar_t* folder);
    // Opens name with open(2) flags and permission, as Open does; with
    // regularOnly, refuses what is no regular file (PosixFileIO_Func::
    // RequireRegular). Throws FileError; nothing stays open.
    PosixFileIO(const wchar_t* name, int openFlags, int permission, bool regularOnly);

    std::int32_t Read(void* buffer, std::uint32_t count) override;
    std::int32_t Write(const void* buffer, std::uint32_t count) override;
    // False unless source is a PosixFileIO too.
    bool CopyFrom(FileIO_IF& source, std::uint64_t sourceOffset, std::uint32_t count) override;
    void ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) override;
    void WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) override;
    bool Eof() override;
    std::uint64_t Size() override;
    bool Unchanged() override;
    FileIdentity Identity() override;
    void GrantUsualAccess() override;
    void Flush() override;
    void StartFlush() override;
    void Close() override;
};

class PosixFileIO_Factory : public FileIO_Factory {
public:
    // A new PosixFileIO of name in mode; throws FileError.
    FileIO_IF* Create(std::int32_t mode, const wchar_t* name) override;
    // O_TMPFILE in folder; where the file system has none, a name of our
    // own created exclusively and removed at once.
    FileIO_IF* CreateScratch(const wchar_t* folder) override;
    // O_NOFOLLOW | O_NONBLOCK, then fstat: a regular file or FileError 9.
    FileIO_IF* OpenRegular(const wchar_t* name) override;
    // CreateBinary's flags with permission 0600.
    FileIO_IF* CreatePrivate(const wchar_t* name, bool readLater) override;
};
