#pragma once
// The output stage of a join: the names it writes under, the temporary file
// that holds the data until it is verified, and what becomes of it. The
// temporary file is created exclusively and, on POSIX, readable by its
// owner alone while it holds unverified bytes; when the copy closes it, its
// data is flushed to the disk and it gets the permissions a new file gets.
// Only then does it take the destination's name, by a rename that never
// replaces, after which the folder is flushed too: a run that says Success
// has its file on disk. Data that fails the MD5 is kept under a name that
// says so; a run that leaves otherwise removes the temporary file.
#include <memory>
#include <string>

#include "engine/join/JoinPlan.h"
#include "fileio/FileIO_IF.h"

class JoinOutput {
public:
    // The names for plan's destination in outputFolder (null or empty: the
    // plan's folder); none when only verifying.
    JoinOutput(FileIO_Factory& files, const JoinPlan& plan, const wchar_t* outputFolder, bool verifyOnly);
    // Removes the temporary file unless it was kept.
    ~JoinOutput();
    JoinOutput(const JoinOutput&) = delete;
    JoinOutput& operator=(const JoinOutput&) = delete;

    const std::wstring& DestinationPath() const { return destinationPath_; }
    const std::wstring& TemporaryPath() const { return temporaryPath_; }
    const std::wstring& MismatchPath() const { return mismatchPath_; }

    // Refuses (1) a destination named like the plan, its checksum file or
    // its sums file (as Windows compares names) in the plan's folder.
    void RefuseRebuildingOverOwnFiles() const;
    // Refuses (8) a destination or temporary name that something has.
    void RefuseTakenNames() const;

    // Creates the output folder and the temporary file, and returns it (or
    // null when only verifying) for the copy, which closes it; readLater
    // when the run reads back what it writes there (FileIO_Factory::
    // CreatePrivate). Throws JoinRefusal or FileError.
    std::unique_ptr<FileIO_IF> Create(bool readLater);
    // Gives the whole, verified data (flushed when the copy closed it) the
    // destination's name and flushes the folder; says where the data is when
    // the rename fails (its FileErrorToResult), that it may not be on the
    // disk when the flush does (GeneralError). Returns the run's result.
    int Publish();
    // Keeps data that failed the MD5 under the mismatch name (or, failing
    // that, the temporary one) and says where.
    void KeepAsMismatch();

private:
    void RefuseTakenDestination() const;

    FileIO_Factory& files_;
    const JoinPlan& plan_;
    const bool verifyOnly_;
    std::wstring folder_, destinationPath_, temporaryPath_, mismatchPath_;
    bool owned_ = false;  // the temporary file is ours to remove
};
