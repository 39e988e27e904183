#include "engine/join/JoinOutput.h"

#include <filesystem>

#include "engine/FileNameRules.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "engine/join/JoinFiles.h"
#include "fileio/Flush.h"
#include "fileio/NativePath.h"
#include "fileio/Rename.h"
#include "fileio/TextConversion.h"

namespace fs = std::filesystem;

namespace {
constexpr PathRules kRules = PathRules::Native();
const auto Q = QuotedForMessage;

// The folder's absolute, normal path without a final separator, as this
// platform compares paths.
std::wstring FolderKey(const std::wstring& folder) {
    std::error_code error;
    fs::path path = fs::absolute(ToNativePath(folder.empty() ? L"." : folder), error);
    const fs::path canonical = fs::weakly_canonical(path, error);
    if (!error) path = canonical;
    std::wstring key = FromNativePath(path.lexically_normal());
    while (key.size() > 1 && kRules.IsSeparator(key.back())) key.pop_back();
#ifdef _WIN32
    return WindowsNameKey(key);
#else
    return key;
#endif
}

// True when the two folders are one ("" is the current folder): the same
// file system object, or, where the system cannot tell (MinGW's run time),
// the same path.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    std::error_code error;
    if (fs::equivalent(ToNativePath(a.empty() ? L"." : a), ToNativePath(b.empty() ? L"." : b), error)) return true;
    return FolderKey(a) == FolderKey(b);
}

// The temporary file as the copy sees it: closing it gives it the usual
// permissions and stores its data on the disk before the descriptor is
// released, so a failed flush fails the copy like a failed write. While it
// is written, its file system is flushed along the way, so that the flush
// at its close waits for the last bytes only.
class SealedOnClose : public FileIO_IF {
public:
    SealedOnClose(std::unique_ptr<FileIO_IF> file, const std::wstring& folder)
        : file_(std::move(file)), along_(folder) {}
    std::int32_t Read(void* buffer, std::uint32_t count) override { return file_->Read(buffer, count); }
    std::int32_t Write(const void* buffer, std::uint32_t count) override {
        const std::int32_t written = file_->Write(buffer, count);
        if (written > 0) along_.Wrote(static_cast<std::uint32_t>(written));
        return written;
    }
    bool CopyFrom(FileIO_IF& source, std::uint64_t sourceOffset, std::uint32_t count) override {
        const bool copied = file_->CopyFrom(source, sourceOffset, count);
        if (copied) along_.Wrote(count);
        return copied;
    }
    void ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) override {
        file_->ReadAt(buffer, count, offset);
    }
    void WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) override {
        file_->WriteAt(buffer, count, offset);
        along_.Wrote(count);
    }
    bool Eof() override { return file_->Eof(); }
    std::uint64_t Size() override { return file_->Size(); }
    bool Unchanged() override { return file_->Unchanged(); }
    FileIdentity Identity() override { return file_->Identity(); }
    void GrantUsualAccess() override { file_->GrantUsualAccess(); }
    void Flush() override { file_->Flush(); }
    void StartFlush() override { file_->StartFlush(); }
    void Close() override {
        file_->GrantUsualAccess();
        file_->Flush();
        file_->Close();
    }

private:
    std::unique_ptr<FileIO_IF> file_;
    BackgroundFlush along_;
};

// Gives the whole file at from the name to, or says why not and where it
// stays. Returns the run's result.
int RenameOrSay(const std::wstring& from, const std::wstring& to) {
    try {
        RenameWithoutReplacing(from, to);
        return Success;
    } catch (const FileError& e) {
        WriteJoinLine(AnsiToWide(e.what()));
        return FileErrorToResult(e.code);
    }
}
}  // namespace

JoinOutput::JoinOutput(FileIO_Factory& files, const JoinPlan& plan, const wchar_t* outputFolder, bool verifyOnly)
    : files_(files), plan_(plan), verifyOnly_(verifyOnly) {
    folder_ = outputFolder != nullptr && *outputFolder != L'\0' ? std::wstring(outputFolder) : plan.folder;
    if (verifyOnly) return;
    destinationPath_ = kRules.Join(folder_, plan.destination);
    temporaryPath_ = kRules.Join(folder_, TemporaryNameFor(plan.destination));
    mismatchPath_ = kRules.Join(folder_, MismatchNameFor(plan.destination));
}

JoinOutput::~JoinOutput() {
    if (!owned_) return;
    std::error_code ignored;  // nothing more can be done about it
    fs::remove(ToNativePath(temporaryPath_), ignored);
}

// A running batch file rebuilt over itself goes on at whatever the new
// bytes hold at its offset; a checksum or sums file rebuilt over would be
// lost.
void JoinOutput::RefuseRebuildingOverOwnFiles() const {
    if (verifyOnly_) return;
    const std::wstring key = WindowsNameKey(plan_.destination);
    const auto named = [&](const std::wstring& path) { return key == WindowsNameKey(kRules.FileName(path)); };
    std::wstring replaced;
    if (named(plan_.planPath)) {
        replaced = plan_.planIsSums ? L"the sums file itself" : L"the join script itself";
    } else if (named(plan_.checksumPath)) {
        replaced = L"the checksum file " + Q(plan_.checksumPath);
    } else if (named(plan_.sumsPath)) {
        replaced = L"the sums file " + Q(plan_.sumsPath);
    } else {
        return;
    }
    if (!SameFolder(folder_, plan_.folder)) return;
    throw JoinRefusal{L"The file to rebuild, " + Q(plan_.destination) + L", would replace " + replaced +
                          L": give another output folder.",
                      GeneralError};
}

void JoinOutput::RefuseTakenNames() const {
    if (verifyOnly_) return;
    RefuseTakenDestination();
    if (NameTaken(temporaryPath_)) {
        throw JoinRefusal{Q(temporaryPath_) + L" exists: another join is writing it, or one was interrupted. "
                                              L"Remove it and start again.",
                          OutputExists};
    }
}

void JoinOutput::RefuseTakenDestination() const {
    if (NameTaken(destinationPath_)) {
        throw JoinRefusal{L"The file " + Q(destinationPath_) + L" exists already.", OutputExists};
    }
}

std::unique_ptr<FileIO_IF> JoinOutput::Create(bool readLater) {
    if (verifyOnly_) return nullptr;
    // Windows would create the folder without the dot or blank, and the
    // paths below would name another one.
    if (folder_ != plan_.folder && kRules.HasNameThatWindowsTrims(folder_)) {
        throw JoinRefusal{L"The output folder " + Q(folder_) + L" has a name that ends in a dot or a blank, which Windows drops.",
                          FilesystemError};
    }
    try {
        const fs::path nativeFolder = ToNativePath(folder_);
        if (!folder_.empty() && !fs::is_directory(nativeFolder)) fs::create_directories(nativeFolder);
    } catch (const fs::filesystem_error& e) {
        throw JoinRefusal{EscapedForMessage(FileSystemMessageToWide(e.what())), FilesystemError};
    }
    std::unique_ptr<FileIO_IF> created(files_.CreatePrivate(temporaryPath_.c_str(), readLater));
    owned_ = true;
    auto file = std::make_unique<SealedOnClose>(std::move(created), folder_.empty() ? std::wstring(L".") : folder_);
    RefuseTakenDestination();  // published by another join since the first look
    return file;
}

int JoinOutput::Publish() {
    owned_ = false;
    const int result = RenameOrSay(temporaryPath_, destinationPath_);
    if (result != Success) {
        WriteJoinLine(L"The joined file is kept as " + Q(temporaryPath_) + L".");
        return result;
    }
    // The new name is on the disk only once its folder is.
    try {
        FlushFolder(folder_.empty() ? L"." : folder_);
    } catch (const FileError& e) {
        WriteJoinLine(AnsiToWide(e.what()));
        WriteJoinLine(L"The joined file " + Q(destinationPath_) + L" may not be on the disk: its folder could not be flushed.");
        return GeneralError;
    }
    WriteJoinLine(L"Joined: " + Q(destinationPath_));
    return Success;
}

void JoinOutput::KeepAsMismatch() {
    owned_ = false;
    bool renamed = true;
    try {
        RenameWithoutReplacing(temporaryPath_, mismatchPath_);
    } catch (const FileError&) {
        renamed = false;
    }
    WriteJoinLine(L"The joined data is kept as " + Q(renamed ? mismatchPath_ : temporaryPath_) + L", not under its own name.");
}
