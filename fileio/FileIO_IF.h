#pragma once
// The engine's only way to files: an open file object and its factory.
// Every failure is a FileError (base/Errors.h).
#include <cstdint>

#include "base/Errors.h"
#include "fileio/DescriptorIO.h"

// Open modes: the value passed to FileIO_Factory::Create. Any value that is
// not one of the first three opens as CreateText.
enum FileIO_Mode : std::int32_t {
    ReadBinary = 0,    // existing file, read only, bytes unchanged
    CreateBinary = 1,  // new file (never an existing one), bytes unchanged
    ReadText = 2,      // existing file, read only, text translation
    CreateText = 3,    // new file, each LF stored as CR LF
};

// What tells one file from another while it is open: the device and the
// file's number on it (inode; on Windows the volume's serial number and the
// file index), and its size.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::uint64_t size = 0;
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.number == b.number && a.size == b.size;
}
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }

// A file that is open for the object's whole life; deleting it closes it.
class FileIO_IF {
public:
    virtual ~FileIO_IF() = default;
    // Reads up to count bytes, but at most INT32_MAX (a larger request is
    // cut to that); returns how many were read, 0 at the end. Never
    // negative; throws FileError on failure.
    virtual std::int32_t Read(void* buffer, std::uint32_t count) = 0;
    // Writes count bytes, but at most INT32_MAX (a larger request is cut to
    // that); returns how many of the caller's bytes were written (added CRs
    // are not counted), never negative. Throws FileError on failure.
    virtual std::int32_t Write(const void* buffer, std::uint32_t count) = 0;
    // Stores count bytes of source, from its byte offset sourceOffset on, at
    // this file's position without them passing through the process (the
    // file system may share source's blocks instead of copying them), and
    // moves this file's position past them and source's to their end. False,
    // with both positions unchanged, wherever the system does not do it for
    // these two files (the range may then be stored in part, past the
    // position); the caller then writes the bytes itself. Never throws.
    virtual bool CopyFrom(FileIO_IF& source, std::uint64_t sourceOffset, std::uint32_t count) = 0;
    // Reads exactly count bytes from byte offset on, or throws FileError
    // "File read error." (8), also when the file ends before them. Writes
    // all count bytes at offset (a file with no bytes up to offset gets
    // zeros there), or throws FileError "File write error." (8). For files
    // that are filled out of order (recovery data, which every piece adds
    // to); binary modes only. Both leave the position where it was, so a
    // file read by position may be read ahead by offset in between (the
    // divider reads the start of each piece's range of its input first).
    virtual void ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) = 0;
    virtual void WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) = 0;
    // True when the position is at the end of the file; does not move it.
    // Throws FileError on failure.
    virtual bool Eof() = 0;
    // The size of the open file now (not of whatever has its name by then).
    // Throws FileError "File read error." (8) on failure.
    virtual std::uint64_t Size() = 0;
    // True when the file still has the identity and change stamps it had
    // when it was opened, so that everything read from it came from one
    // state of it; meant for files opened for reading. Never throws: stamps
    // that can not be read count as a change.
    virtual bool Unchanged() = 0;
    // The open file's identity and size now. Throws FileError on failure.
    virtual FileIdentity Identity() = 0;
    // Gives a file made by CreatePrivate the permissions a CreateBinary file
    // gets (those the umask leaves); nothing on Windows, where a file has
    // its folder's. Throws FileError on failure.
    virtual void GrantUsualAccess() = 0;
    // Stores what was written to the file on the disk, with what reading it
    // back needs (its size), before it returns: a power cut after it loses
    // none of it. Meant for files opened for writing. Throws FileError
    // "File write error." (8).
    virtual void Flush() = 0;
    // Starts storing what was written on the disk without waiting for it,
    // so that the FileSystemFlush that follows (fileio/Flush.h) finds little
    // left to do while the caller goes on working. Where the system has no
    // flush of a whole file system (Windows) this is Flush itself, and
    // throws like it; elsewhere it never throws (a failed write-back shows
    // in the FileSystemFlush).
    virtual void StartFlush() = 0;
    // Closes the file and reports the outcome: some file systems (NFS, SMB)
    // report a failed write only here, so a file we wrote is whole only once
    // Close has returned. Throws FileError "File write error." (8). Nothing
    // may be called on the object afterwards but its destructor. Deleting an
    // object that was not closed closes it and ignores the outcome, which is
    // right for inputs and for outputs abandoned on a failure.
    virtual void Close() = 0;
};

class FileIO_Factory {
public:
    virtual ~FileIO_Factory() = default;
    // Opens name in mode; the caller owns the result. Throws FileError when
    // the file cannot be opened, leaving nothing open or created.
    virtual FileIO_IF* Create(std::int32_t mode, const wchar_t* name) = 0;
    // A new binary file without a name in folder, for data that is worked
    // on by offset (ReadAt, WriteAt) before it is written out: only this
    // object reaches it, and the system removes it when it is closed or the
    // program ends, however it ends. The caller owns the result. Throws
    // FileError when it can not be made.
    virtual FileIO_IF* CreateScratch(const wchar_t* folder) = 0;
    // Opens name like ReadBinary, but only a regular file that name itself
    // is: a link is not followed (on Windows, no reparse point), and a FIFO
    // or device is neither waited on nor read. Throws FileError 9 "Not a
    // regular file." for anything else there, otherwise as Create.
    virtual FileIO_IF* OpenRegular(const wchar_t* name) = 0;
    // Creates name like CreateBinary, but on POSIX readable and writable by
    // its owner alone until GrantUsualAccess. With readLater (the caller
    // reads back what it writes) it stays in the page cache as usual instead
    // of being written behind (fileio/posix/PosixFileIO.h). Throws as Create.
    virtual FileIO_IF* CreatePrivate(const wchar_t* name, bool readLater) = 0;
};

// Writes all count bytes to file or throws FileError "File write error.": a
// file that stores fewer bytes than it was given, without failing, would
// leave a short output, so that counts as a failed write too.
inline void WriteAll(FileIO_IF& file, const void* data, std::uint32_t count) {
    if (file.Write(data, count) != static_cast<std::int32_t>(count)) throw FileError(DescriptorText::WriteFailed, 8);
}
