/*
 * Keeps the created paths in order with a count of those renamed, so the entries from published_
 * on are the ones the destructor still has to remove.
 */
#include "engine/divide/WholeFiles.h"

#include <filesystem>

#include "engine/FileNameRules.h"
#include "engine/PathRules.h"
#include "fileio/NativePath.h"
#include "fileio/Rename.h"

WholeFiles::~WholeFiles() {
    for (std::size_t k = published_; k < paths_.size(); ++k) {
        std::error_code ignored;  // nothing more can be done about it
        std::filesystem::remove(ToNativePath(TemporaryPath(paths_[k])), ignored);
    }
}

std::wstring WholeFiles::TemporaryPath(const std::wstring& path) {
    constexpr PathRules rules = PathRules::Native();
    return rules.Join(rules.RemoveFileName(path), TemporaryNameFor(rules.FileName(path)));
}

std::unique_ptr<FileIO_IF> WholeFiles::Create(const std::wstring& path) {
    std::unique_ptr<FileIO_IF> file(files_.Create(CreateBinary, TemporaryPath(path).c_str()));
    // Recorded only once the create has succeeded, so a temporary file this object did not create
    // is never removed.
    paths_.push_back(path);
    return file;
}

void WholeFiles::Publish() {
    // The count moves on only after a rename returns: if the second of three throws, it stays at 1
    // and the destructor removes the last two temporary files.
    for (; published_ < paths_.size(); ++published_) {
        RenameWithoutReplacing(TemporaryPath(paths_[published_]), paths_[published_]);
    }
}
