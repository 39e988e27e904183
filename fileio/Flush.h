#pragma once
// Storing what a run wrote on the disk, so that a power cut after a status
// 0 loses none of it, at the cost of the disk's own writing and no more.
//
// One file: FileIO_IF::Flush. Many new files in one folder (the pieces of a
// split): FileIO_IF::StartFlush on each as it is finished, so the disk
// writes it while the run goes on, then one FileSystemFlush at the end.
// Either way a BackgroundFlush while the run writes leaves that last flush
// little to wait for.
// Flushing each file on its own costs a commit of the file system's journal
// per file (about 4 ms each on ext4: 40 s for 10,000 pieces); one flush of
// the file system commits it once.
//
// POSIX: fdatasync, sync_file_range and syncfs (Linux), fsync of a folder.
// Windows: FlushFileBuffers on each file; there is no flush of a whole file
// system for ordinary users, nor of a folder (see FlushFolder).
#include <cstdint>
#include <memory>
#include <string>

#include "fileio/FileIO_IF.h"

// Stores the entries of folder (the names of files created or renamed in
// it) on the disk: fsync of the folder on POSIX, without which a file that
// was flushed may still have no name after a power cut. Windows: nothing,
// as NTFS writes every change of a folder to its journal, which a flush of
// any file in it (FileIO_IF::Flush) commits, and a rename there waits until
// it is on the disk (fileio/Rename.h). POSIX: throws FileError "File write
// error." (8) when the folder can not be opened or flushed.
void FlushFolder(const std::wstring& folder);

// A flush of everything written to the file system that holds one folder.
class FileSystemFlush {
public:
    // Opens folder, which must exist; write-back failures on its file system
    // from here on are reported by Flush. POSIX: throws FileError "File
    // write error." (8) when it can not be opened.
    explicit FileSystemFlush(const std::wstring& folder);
    ~FileSystemFlush();
    FileSystemFlush(const FileSystemFlush&) = delete;
    FileSystemFlush& operator=(const FileSystemFlush&) = delete;

    // Returns once every file written on that file system (by anyone), and
    // every name made there, is on the disk: syncfs on Linux. Windows:
    // nothing, as StartFlush has flushed each file already. Throws FileError
    // "File write error." (8) when a write-back since the construction
    // failed or the flush itself does.
    void Flush();

private:
    int descriptor_ = -1;  // POSIX: the folder, open for the object's life
};

// Flushes what a run writes in one folder on a helper thread while it goes
// on, each time the run has written enough since the last flush: the files
// it has finished (Finished), or, while one file grows long with none
// finished, the folder's file system. Disks, and the hosts of virtual
// machines, keep what they are given in caches of their own that only a
// flush empties: a run that flushes only at its end waits there for all of
// it (half a second a GiB was seen), and with these flushes along the way
// for the last few MiB. A hint only: what these flushes find is not
// reported (the flushes that end a run report it), and where the folder can
// not be opened, or the system has no flush of one file system (Windows,
// POSIX other than Linux), it does nothing.
class BackgroundFlush {
public:
    explicit BackgroundFlush(const std::wstring& folder);
    // Waits for a flush under way.
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Counts bytes the run has written there; from any thread.
    void Wrote(std::uint64_t bytes);
    // Told that the run is done writing file there and is about to close it:
    // once the next flush has stored it, its pages leave the page cache (on
    // Linux, for a file written behind: fileio/posix/PosixFileIO.h), its
    // last 24-32 MiB too, which writing behind keeps while the file is
    // written. A split into pieces smaller than that would otherwise take
    // fresh memory for all of them. Holds a duplicate of the file's
    // descriptor until then, and never past the destruction. From any thread.
    void Finished(FileIO_IF& file);

private:
    struct Flusher;
    std::unique_ptr<Flusher> flusher_;  // null where it does nothing
};
