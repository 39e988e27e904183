#pragma once
// Windows: files on the C run-time's descriptor I/O with wide (UTF-16) names.
// No buffering of its own: each Read or Write is one run-time call.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fileio/FileIO_IF.h"

// Owns one run-time descriptor and makes the run-time calls on it. Its
// failures are Win32FileError, which Win32FileIO turns into FileError.
class Win32FileIO_Func {
public:
    // Codes 1 no access, 2 exists, 3 not found, 4 null name, 5 empty name,
    // 6 any other failure (fileio/DescriptorIO.h).
    struct Win32FileError : std::runtime_error {
        std::int32_t code;
        Win32FileError(const std::string& message, std::int32_t code) : std::runtime_error(message), code(code) {}
    };

    Win32FileIO_Func() = default;
    // Closes the descriptor if one is open; the close's result is ignored.
    ~Win32FileIO_Func();
    Win32FileIO_Func(const Win32FileIO_Func&) = delete;
    Win32FileIO_Func& operator=(const Win32FileIO_Func&) = delete;

    // Opens name with _wsopen_s and the given run-time flags; returns true.
    // Throws Win32FileError for a null or empty name and for a refused open.
    bool Open(const wchar_t* name, std::int32_t openFlags, std::int32_t shareFlag, std::int32_t permission);
    // Opens name for reading like ReadBinary, but with CreateFileW and
    // FILE_FLAG_OPEN_REPARSE_POINT, so that no link or junction is followed;
    // throws Win32FileError NotRegular for a reparse point, a folder or
    // anything but a disk file.
    void OpenRegular(const wchar_t* name);
    // GetFileInformationByHandle; throws Win32FileError 6.
    FileIdentity Identity() const;
    // One _read of at most min(count, INT32_MAX) bytes; throws Win32FileError 6.
    std::int32_t Read(void* buffer, std::uint32_t count);
    // One _write of at most min(count, INT32_MAX) bytes; returns the caller's
    // bytes written. Throws Win32FileError 6.
    std::int32_t Write(const void* buffer, std::uint32_t count);
    // Moves to offset (_lseeki64) and reads or writes all count bytes there,
    // repeating short counts; throws Win32FileError 6 ("File read error."
    // also when the file ends first, "File write error.").
    void ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset);
    void WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset);
    // True at the end, position unchanged; throws Win32FileError 6.
    bool Eof();
    // True when descriptor's position is at or past its file's length. Both
    // are taken as 64-bit values: the system's msvcrt.dll, which we link,
    // may fail its 32-bit position calls (_eof among them) beyond 2 or
    // 4 GiB. Throws Win32FileError 6.
    static bool AtEnd(std::int32_t descriptor);
    // _filelengthi64; throws Win32FileError 6 ("File read error.").
    std::uint64_t Size() const;
    // Always true: every file is opened with a share mode that keeps other
    // writers out while it is open (reading modes _SH_DENYWR, creating modes
    // _SH_DENYRW), so no one else can change it under us.
    bool Unchanged() const { return true; }
    // FlushFileBuffers on the descriptor's handle (_get_osfhandle); throws
    // Win32FileError 6 ("File write error.").
    void Flush();
    // Closes the descriptor; throws Win32FileError 6 ("File write error.") when the
    // system reports a failure. The descriptor is released either way.
    void Close();

private:
    std::int32_t descriptor_ = -1;  // -1 while no file is open
};

// A file open from construction to destruction.
class Win32FileIO : public FileIO_IF, public Win32FileIO_Func {
public:
    // Opens name in mode (any value but ReadBinary, CreateBinary and
    // ReadText opens as CreateText). Throws FileError; nothing stays open.
    Win32FileIO(const wchar_t* name, std::int32_t mode);
    // A file without a name of its own in folder (FileIO_Factory::CreateScratch).
    struct Scratch {};
    Win32FileIO(Scratch, const wchar_t* folder);
    // OpenRegular of name. Throws FileError; nothing stays open.
    explicit Win32FileIO(const wchar_t* name);

    std::int32_t Read(void* buffer, std::uint32_t count) override;
    std::int32_t Write(const void* buffer, std::uint32_t count) override;
    // Always false: Windows shares blocks between files (block cloning,
    // FSCTL_DUPLICATE_EXTENTS_TO_FILE) only on ReFS, which our users' NTFS
    // and FAT drives are not, so every byte goes through Write.
    bool CopyFrom(FileIO_IF&, std::uint64_t, std::uint32_t) override { return false; }
    void ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) override;
    void WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) override;
    bool Eof() override;
    std::uint64_t Size() override;
    bool Unchanged() override;
    FileIdentity Identity() override;
    // Nothing: a new file has its folder's permissions already.
    void GrantUsualAccess() override {}
    void Flush() override;
    // Flush: Windows has no flush of a whole file system to finish it.
    void StartFlush() override { Flush(); }
    void Close() override;
};

class Win32FileIO_Factory : public FileIO_Factory {
public:
    // A new Win32FileIO of name in mode; throws FileError.
    FileIO_IF* Create(std::int32_t mode, const wchar_t* name) override;
    // A hidden name of our own in folder, created exclusively with
    // _O_TEMPORARY: Windows deletes it when its last handle closes, also
    // when the program is killed.
    FileIO_IF* CreateScratch(const wchar_t* folder) override;
    FileIO_IF* OpenRegular(const wchar_t* name) override;
    // As CreateBinary: Windows gives a new file its folder's permissions.
    FileIO_IF* CreatePrivate(const wchar_t* name, bool readLater) override;
};
