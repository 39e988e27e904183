#pragma once
// Outputs that appear under their names only once whole: each is written
// under a temporary name beside its own (TemporaryNameFor, as the joiner
// writes its output), and Publish gives every one its name by a rename that
// never replaces (fileio/Rename.h), after the caller has stored them on the
// disk. A failure, a cancel or a kill before that leaves no file under an
// output's name, so never a short one; the destructor removes what was not
// published (a kill leaves the temporary names only).
#include <memory>
#include <string>
#include <vector>

#include "fileio/FileIO_IF.h"

class WholeFiles {
public:
    explicit WholeFiles(FileIO_Factory& files) : files_(files) {}
    ~WholeFiles();
    WholeFiles(const WholeFiles&) = delete;
    WholeFiles& operator=(const WholeFiles&) = delete;

    // Where path is written until it is published.
    static std::wstring TemporaryPath(const std::wstring& path);
    // Creates the file that becomes path (CreateBinary under its temporary
    // path, never over an existing file). Throws FileError.
    std::unique_ptr<FileIO_IF> Create(const std::wstring& path);
    // Gives each file created its name, in order of creation; the caller
    // has closed them and flushed them to the disk, and flushes the folder
    // after. Throws FileError (fileio/Rename.h): the files not yet renamed
    // are removed.
    void Publish();

private:
    FileIO_Factory& files_;
    std::vector<std::wstring> paths_;  // created, in order
    std::size_t published_ = 0;         // the first ones, renamed
};
