// Windows file access on _wsopen_s, _read, _write, _lseeki64, _filelengthi64,
// FlushFileBuffers and _close.
#include "fileio/win32/Win32FileIO.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <cstdlib>

#include "base/LookupTable.h"
#include "base/WindowsSupport.h"
#include "fileio/DescriptorIO.h"

namespace {
// The run-time values behind each open mode. Reading modes let others read
// but not write; creating modes never touch an existing file, and lock
// everyone else out while open. The last row is the default.
struct ModeRow {
    std::int32_t mode;
    std::int32_t openFlags;
    std::int32_t shareFlag;
    std::int32_t permission;
};
// _O_EXCL beside _O_CREAT makes the open of an existing name fail with EEXIST. FindRowOrLast falls
// back on the last row, so a new mode has to go above CreateText.
constexpr ModeRow kModeRows[] = {
    {ReadBinary, _O_RDONLY | _O_BINARY, _SH_DENYWR, _S_IREAD},
    {CreateBinary, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE},
    {ReadText, _O_RDONLY | _O_TEXT, _SH_DENYWR, _S_IREAD},
    {CreateText, _O_RDWR | _O_CREAT | _O_EXCL | _O_TEXT, _SH_DENYRW, _S_IREAD | _S_IWRITE},
};

// Why _wsopen_s refused; the last row is the default. The run-time reports
// a file held open by another process as EACCES too (told apart in Open).
struct OpenErrorRow {
    int errorNumber;
    const char* message;
    std::int32_t code;
};
// Open returns before the lookup when the error is 0, so the last row is reached only as the
// fallback, for example for EMFILE.
constexpr OpenErrorRow kOpenErrorRows[] = {
    {EACCES, DescriptorText::PermissionDenied, DescriptorError::NoAccess},
    {EEXIST, DescriptorText::OutputExists, DescriptorError::AlreadyExists},
    {ENOENT, DescriptorText::InputNotFound, DescriptorError::NotFound},
    {0, DescriptorText::OpenFailed, DescriptorError::Failed},
};
}  // namespace

// Close sets descriptor_ to -1, so a file that was closed explicitly is not closed a second time
// here.
Win32FileIO_Func::~Win32FileIO_Func() {
    if (descriptor_ != -1) _close(descriptor_);
}

bool Win32FileIO_Func::Open(const wchar_t* name, std::int32_t openFlags, std::int32_t shareFlag, std::int32_t permission) {
    // The run-time treats a null name as an invalid parameter, which by default ends the program,
    // so it is refused before the call.
    if (name == nullptr) throw Win32FileError(DescriptorText::NullNameToOpen, DescriptorError::NullName);
    if (name[0] == L'\0') throw Win32FileError(DescriptorText::EmptyName, DescriptorError::EmptyName);
    const errno_t error = _wsopen_s(&descriptor_, name, openFlags, shareFlag, permission);
    if (error == 0) return true;
    descriptor_ = -1;  // nothing of ours is open
    // Only the system's own error tells a file that another program holds
    // open without sharing from one we may not open at all.
    if (error == EACCES && (_doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION)) {
        // Only the message differs from the EACCES row below; the code is NoAccess in both cases.
        throw Win32FileError(DescriptorText::InUse, DescriptorError::NoAccess);
    }
    const OpenErrorRow& row = FindRowOrLast(kOpenErrorRows, &OpenErrorRow::errorNumber, error);
    throw Win32FileError(row.message, row.code);
}

// Opens a system handle, inspects the file through it and only then wraps it in a descriptor.
// Until the wrapping succeeds the handle belongs to this method, and each failure after the open
// must close it.
void Win32FileIO_Func::OpenRegular(const wchar_t* name) {
    if (name == nullptr) throw Win32FileError(DescriptorText::NullNameToOpen, DescriptorError::NullName);
    if (name[0] == L'\0') throw Win32FileError(DescriptorText::EmptyName, DescriptorError::EmptyName);
    // Others may read but not write, as _SH_DENYWR.
    const HANDLE handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Saved at once, because the attribute query on the next line can overwrite the thread's
        // last error.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name);
        // A folder is refused as access denied without FILE_FLAG_BACKUP_SEMANTICS.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw Win32FileError(DescriptorText::NotRegularFile, DescriptorError::NotRegular);
        }
        // The second code is reported when a folder on the way to the file is missing; both count
        // as not found.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            throw Win32FileError(DescriptorText::InputNotFound, DescriptorError::NotFound);
        }
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            throw Win32FileError(DescriptorText::InUse, DescriptorError::NoAccess);
        }
        if (error == ERROR_ACCESS_DENIED) throw Win32FileError(DescriptorText::PermissionDenied, DescriptorError::NoAccess);
        throw Win32FileError(DescriptorText::OpenFailed, DescriptorError::Failed);
    }
    // The checks ask the open handle, not the name, so they describe the very file that will be
    // read even if the name is given to another file meanwhile. As the open did not follow a
    // reparse point, a link shows its own attribute here.
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    if (!known || GetFileType(handle) != FILE_TYPE_DISK ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        throw Win32FileError(known ? DescriptorText::NotRegularFile : DescriptorText::OpenFailed,
                             known ? DescriptorError::NotRegular : DescriptorError::Failed);
    }
    // On success the descriptor owns the handle: _close then closes both, and CloseHandle must no
    // longer be called on it.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        throw Win32FileError(DescriptorText::OpenFailed, DescriptorError::Failed);
    }
    // Stored last, so descriptor_ keeps its old value whenever this method throws.
    descriptor_ = descriptor;
}

// Combines the volume's serial number, the file's index on that volume and its present size. The
// size is part of the result, so the identity of a file that is being written changes as it grows.
FileIdentity Win32FileIO_Func::Identity() const {
    BY_HANDLE_FILE_INFORMATION information{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_));
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
        throw Win32FileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    }
    // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
    // High 1 and low 5 give 4294967296 + 5 = 4294967301.
    const auto wide = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    return {information.dwVolumeSerialNumber, wide(information.nFileIndexHigh, information.nFileIndexLow),
            wide(information.nFileSizeHigh, information.nFileSizeLow)};
}

// A short count is passed on and not repeated here; 0 means the end of the file.
std::int32_t Win32FileIO_Func::Read(void* buffer, std::uint32_t count) {
    const int result = _read(descriptor_, buffer, ClampedCount(count));
    if (result == -1) throw Win32FileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    return result;
}

// A count smaller than asked for is returned, not raised as an error, so the caller has to compare
// it. WriteAt below repeats instead.
std::int32_t Win32FileIO_Func::Write(const void* buffer, std::uint32_t count) {
    const int result = _write(descriptor_, buffer, ClampedCount(count));
    if (result == -1) throw Win32FileError(DescriptorText::WriteFailed, DescriptorError::Failed);
    return result;
}

// Saves the position, seeks, reads until count is used up and seeks back, so that sequential Read
// calls carry on where they were. The position is restored only on success; after a throw it is
// wherever the failing step left it.
void Win32FileIO_Func::ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) {
    // The descriptor has one position, which the reads below move.
    const __int64 position = _lseeki64(descriptor_, 0, SEEK_CUR);
    if (position == -1 || _lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) == -1) {
        throw Win32FileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    }
    auto* bytes = static_cast<char*>(buffer);
    // Asked for 10 bytes and given 6, the loop moves bytes on by 6 and asks for the other 4. With
    // count 0 it is skipped and only the seeks happen.
    while (count > 0) {
        const int result = _read(descriptor_, bytes, ClampedCount(count));
        // Seeking past the end succeeds, so an offset that is too large shows up here as a read of
        // 0 bytes. Treating 0 as failure also keeps the loop from running forever.
        if (result <= 0) throw Win32FileError(DescriptorText::ReadFailed, DescriptorError::Failed);
        bytes += result;
        count -= static_cast<std::uint32_t>(result);
    }
    if (_lseeki64(descriptor_, position, SEEK_SET) == -1) {
        throw Win32FileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    }
}

// The counterpart of ReadAt: it writes at offset and then returns to the saved position, so the
// next sequential Write goes where it would have gone without this call.
void Win32FileIO_Func::WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) {
    const __int64 position = _lseeki64(descriptor_, 0, SEEK_CUR);
    if (position == -1 || _lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) == -1) {
        throw Win32FileError(DescriptorText::WriteFailed, DescriptorError::Failed);
    }
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        const int result = _write(descriptor_, bytes, ClampedCount(count));
        // A write of 0 bytes makes no progress, so it ends the loop as a failure just as -1 does.
        if (result <= 0) throw Win32FileError(DescriptorText::WriteFailed, DescriptorError::Failed);
        bytes += result;
        count -= static_cast<std::uint32_t>(result);
    }
    if (_lseeki64(descriptor_, position, SEEK_SET) == -1) {
        throw Win32FileError(DescriptorText::WriteFailed, DescriptorError::Failed);
    }
}

bool Win32FileIO_Func::Eof() { return AtEnd(descriptor_); }

bool Win32FileIO_Func::AtEnd(std::int32_t descriptor) {
    const __int64 position = _lseeki64(descriptor, 0, SEEK_CUR);
    // A failed position query is passed on as length -1, so the one check below covers both calls.
    const __int64 length = position == -1 ? -1 : _filelengthi64(descriptor);
    if (length == -1) throw Win32FileError(DescriptorText::EofFailed, DescriptorError::Failed);
    // At position 10 of 10 bytes this is true, and an empty file is at its end at once, as 0 >= 0.
    // The test is >= because a seek may have gone past the end.
    return position >= length;
}

std::uint64_t Win32FileIO_Func::Size() const {
    const __int64 length = _filelengthi64(descriptor_);
    if (length == -1) throw Win32FileError(DescriptorText::ReadFailed, DescriptorError::Failed);
    return static_cast<std::uint64_t>(length);
}

void Win32FileIO_Func::Flush() {
    // The run-time's descriptor I/O keeps no buffer of its own: every _write
    // has reached the handle, whose buffers the system flushes.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_));
    // Fails also when the descriptor has no handle behind it, so a flush that could not be carried
    // out is not taken for a finished one.
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
        throw Win32FileError(DescriptorText::WriteFailed, DescriptorError::Failed);
    }
}

void Win32FileIO_Func::Close() {
    // The member is reset before the close, so a close that fails is not tried again by the
    // destructor, and a second Close does nothing.
    const std::int32_t descriptor = descriptor_;
    descriptor_ = -1;
    if (descriptor != -1 && _close(descriptor) == -1) {
        throw Win32FileError(DescriptorText::WriteFailed, DescriptorError::Failed);
    }
}

// The open runs inside OpenAsFileIO, which lets its Win32FileError leave as the FileError that
// callers of FileIO_IF expect. If it throws, the base class's destructor still runs and finds
// descriptor_ at -1.
Win32FileIO::Win32FileIO(const wchar_t* name, std::int32_t mode) {
    RefuseUnnamedFile(name);
    const ModeRow& row = FindRowOrLast(kModeRows, &ModeRow::mode, mode);
    OpenAsFileIO<Win32FileError>([&] { Open(name, row.openFlags, row.shareFlag, row.permission); });
}

Win32FileIO::Win32FileIO(Scratch, const wchar_t* folder) {
    RefuseUnnamedFile(folder);
    // One counter serves the whole process and is atomic, so scratch files made on several threads
    // get different numbers. The process id keeps programs running at the same time apart: in
    // process 1234 the first two names end in -1234-0.tmp and -1234-1.tmp.
    static std::atomic<unsigned> counter{0};
    const std::wstring name = std::wstring(folder) + L"\\~sundrix-scratch-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter++) + L".tmp";
    OpenAsFileIO<Win32FileError>([&] {
        Open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
    });
}

// Without a mode the file is opened through OpenRegular, for reading only and without following a
// link.
Win32FileIO::Win32FileIO(const wchar_t* name) {
    RefuseUnnamedFile(name);
    OpenAsFileIO<Win32FileError>([&] { OpenRegular(name); });
}

// This method and the overrides below name the base class in the call: an unqualified Read would
// find this override again and recurse without end. OperateAsFileIO translates the errors, as
// OpenAsFileIO does for the constructors.
std::int32_t Win32FileIO::Read(void* buffer, std::uint32_t count) {
    return OperateAsFileIO<Win32FileError>([&] { return Win32FileIO_Func::Read(buffer, count); });
}

std::int32_t Win32FileIO::Write(const void* buffer, std::uint32_t count) {
    return OperateAsFileIO<Win32FileError>([&] { return Win32FileIO_Func::Write(buffer, count); });
}

void Win32FileIO::ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) {
    OperateAsFileIO<Win32FileError>([&] { Win32FileIO_Func::ReadAt(buffer, count, offset); });
}

void Win32FileIO::WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) {
    OperateAsFileIO<Win32FileError>([&] { Win32FileIO_Func::WriteAt(buffer, count, offset); });
}

bool Win32FileIO::Eof() {
    return OperateAsFileIO<Win32FileError>([&] { return Win32FileIO_Func::Eof(); });
}

std::uint64_t Win32FileIO::Size() {
    return OperateAsFileIO<Win32FileError>([&] { return Win32FileIO_Func::Size(); });
}

// Needs no translation of errors, as the base's version only returns true.
bool Win32FileIO::Unchanged() { return Win32FileIO_Func::Unchanged(); }

FileIdentity Win32FileIO::Identity() {
    return OperateAsFileIO<Win32FileError>([&] { return Win32FileIO_Func::Identity(); });
}

void Win32FileIO::Flush() {
    OperateAsFileIO<Win32FileError>([&] { Win32FileIO_Func::Flush(); });
}

// When this throws, the descriptor is already given up, so calling it again does not repeat the
// error.
void Win32FileIO::Close() {
    OperateAsFileIO<Win32FileError>([&] { Win32FileIO_Func::Close(); });
}

// The factory keeps no pointer to what it makes, so the object is the caller's to delete. If the
// constructor throws, new releases the memory itself.
FileIO_IF* Win32FileIO_Factory::Create(std::int32_t mode, const wchar_t* name) { return new Win32FileIO(name, mode); }

FileIO_IF* Win32FileIO_Factory::CreateScratch(const wchar_t* folder) {
    // The empty Scratch value only selects the constructor that takes a folder instead of a file
    // name.
    return new Win32FileIO(Win32FileIO::Scratch{}, folder);
}

FileIO_IF* Win32FileIO_Factory::OpenRegular(const wchar_t* name) { return new Win32FileIO(name); }

// The flag can be ignored because CreateBinary opens with _O_RDWR, so the new file can be read
// back through the same object in either case.
FileIO_IF* Win32FileIO_Factory::CreatePrivate(const wchar_t* name, bool) { return new Win32FileIO(name, CreateBinary); }
