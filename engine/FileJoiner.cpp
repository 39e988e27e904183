// The joiner: one join or verification from script to result code.
//
// The script may come from anyone, so the run first reads it and accepts
// only what the divider writes (JoinScriptReader): pieces named after the
// destination, numbered from 1 in order. Then it checks that every piece is
// a readable file in the script's folder (not a link to one elsewhere) and
// that their sizes fit the way the divider cuts (every piece but the last
// the same size, the last no larger, none empty): a truncated copy is caught
// in a moment instead of after hashing gigabytes. All of this happens before
// anything is created.
//
// The copy is the divider's (CopyStream), turned round: one source per
// piece, one destination. That destination is a temporary name in the
// output folder, created exclusively; only a whole file gets the
// destination's name, by a rename that never replaces. A file that fails
// the verification is kept under a name that says so; a run that fails on
// the way removes its temporary file. So the destination's name never holds
// a partial or wrong file, and nothing that existed is ever replaced. Only
// verified data ends the run with Success: without a checksum file the file
// is published, but the run says JoinedUnverified.
//
// Two joins to one destination: only one can create the temporary name.
// The other is refused before writing; if the first published its file
// between the other's checks and its create, the other finds the
// destination when it looks again, right after its create, and gives up.
//
// A piece that another program writes to while we read it (possible on
// POSIX only; Windows keeps writers out) may have given bytes of no state of
// it: the run names it and fails, and its temporary file is removed.
//
// The run never holds a name per piece (the script gives their number), so
// a script of millions of pieces takes little memory.
#include "engine/FileJoiner.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include "base/Errors.h"
#include "engine/Checksum.h"
#include "engine/CopyPipeline.h"
#include "engine/DivideProgress.h"
#include "engine/FileNameRules.h"
#include "engine/JoinScriptReader.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "engine/RunGuard.h"
#include "engine/RunProgress.h"
#include "fileio/FileIO_IF.h"
#include "fileio/Links.h"
#include "fileio/NativePath.h"
#include "fileio/Rename.h"
#include "fileio/TextConversion.h"
#include "hash/Hash_IF.h"

namespace fs = std::filesystem;

namespace {
// Far more than any checksum file: 32 digits and a name.
constexpr std::size_t kLargestChecksumFile = 65536;
constexpr std::uint32_t kReadSize = 65536;

void WriteLine(const std::wstring& text) { std::wcout << text << std::endl; }

const auto Q = QuotedForMessage;

// A check that ends the run before anything was written: its message and
// result code.
struct Refusal {
    std::wstring message;
    int result;
};

// True when something has the name path, a link too, even one that leads nowhere.
bool NameTaken(const std::wstring& path) { return IsLink(path) || fs::exists(fs::symlink_status(ToNativePath(path))); }

// path is a regular file: what names it in messages ("The piece"), and
// whether it must be one in its folder rather than a link to one (which
// could lead anywhere). Refuses a missing name or one that is no file
// (InputNotFound), a link where none may be (UnreadableScript).
void RequireFile(const std::wstring& what, const std::wstring& path, bool linkAllowed) {
    if (!linkAllowed && IsLink(path)) {
        throw Refusal{what + L" " + Q(path) + L" is a link; Sundrix reads only files in the join script's folder.",
                      UnreadableScript};
    }
    const fs::file_status status = fs::status(ToNativePath(path));
    if (!fs::exists(status)) throw Refusal{what + L" " + Q(path) + L" was not found.", InputNotFound};
    if (!fs::is_regular_file(status)) throw Refusal{what + L" " + Q(path) + L" is not a file.", InputNotFound};
}

// Opens path for reading; a file that cannot be opened is refused
// (GeneralError) with the reason, before anything is written.
std::unique_ptr<FileIO_IF> OpenToRead(FileIO_Factory& files, const std::wstring& what, const std::wstring& path) {
    try {
        return std::unique_ptr<FileIO_IF>(files.Create(ReadBinary, path.c_str()));
    } catch (const FileError& e) {
        throw Refusal{what + L" " + Q(path) + L" can not be read: " + AnsiToWide(e.what()), GeneralError};
    }
}

// Calls take with each part of the file, in order, until it returns false.
template <typename Take>
void ReadParts(FileIO_IF& file, Take take) {
    std::string buffer(kReadSize, '\0');
    while (!file.Eof()) {
        const std::int32_t count = file.Read(buffer.data(), kReadSize);
        if (count <= 0) throw FileError(DescriptorText::ReadFailed, 8);  // nothing before the end
        if (!take(buffer.data(), static_cast<std::size_t>(count))) return;
    }
}

// The file that a run writes until the data is whole: removed when the run
// leaves without having kept it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::wstring& path) : path_(path) {}
    ~TemporaryFile() {
        if (!owned_) return;
        std::error_code ignored;  // nothing more can be done about it
        fs::remove(ToNativePath(path_), ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void Created() { owned_ = true; }
    void Keep() { owned_ = false; }

private:
    const std::wstring path_;
    bool owned_ = false;
};

// Gives the whole file at temporary the name final; when that fails, says
// why and where the file stays. Returns the run's result.
int Publish(const std::wstring& temporary, const std::wstring& final) {
    try {
        RenameWithoutReplacing(temporary, final);
        return Success;
    } catch (const FileError& e) {
        WriteLine(AnsiToWide(e.what()));
        WriteLine(L"The joined file is kept as " + Q(temporary) + L".");
        return FileErrorToResult(e.code);
    }
}

// The folder's absolute, normal path without a final separator, as this
// platform compares paths.
std::wstring FolderKey(const std::wstring& folder) {
    std::error_code error;
    fs::path path = fs::absolute(ToNativePath(folder.empty() ? L"." : folder), error);
    const fs::path canonical = fs::weakly_canonical(path, error);
    if (!error) path = canonical;
    std::wstring key = FromNativePath(path.lexically_normal());
    while (key.size() > 1 && PathRules::Native().IsSeparator(key.back())) key.pop_back();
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
}  // namespace

// The stages of one run, in order. Each check throws a Refusal.
class JoinStages {
public:
    JoinStages(FileJoiner& plan, FileIO_Factory& files, bool verifyOnly)
        : plan_(plan), files_(files), verifyOnly_(verifyOnly) {}

    // Reads the script, holding no more of it than a line.
    void ReadScript(const std::wstring& script) {
        RequireFile(L"The join script", script, true);  // the user names it: it may be a link
        const std::unique_ptr<FileIO_IF> file = OpenToRead(files_, L"The join script", script);
        JoinScriptReader reader;
        ReadParts(*file, [&](const char* data, std::size_t count) {
            reader.Add(data, count);
            return !reader.Refused();
        });
        const JoinScriptReading reading = reader.Finish();
        if (!reading.accepted) throw Refusal{reading.refusal, UnreadableScript};
        content_ = reading.content;
    }

    void PlanPaths(const std::wstring& script, const wchar_t* outputFolder) {
        const std::wstring& destination = content_.destination;
        scriptFolder_ = rules_.RemoveFileName(script);
        scriptName_ = rules_.FileName(script);
        plan_.pieceBase_ = rules_.Join(scriptFolder_, destination);
        plan_.pieceCount = content_.pieceCount;
        plan_.checksumPath = rules_.ReplaceExtension(script, L"md5");
        folder_ = outputFolder != nullptr && *outputFolder != L'\0' ? std::wstring(outputFolder) : scriptFolder_;
        if (verifyOnly_) return;
        plan_.destinationPath = rules_.Join(folder_, destination);
        plan_.temporaryPath = rules_.Join(folder_, TemporaryNameFor(destination));
        plan_.mismatchPath = plan_.destinationPath + L".md5-mismatch";
    }

    // A destination named like the script or its checksum file (as Windows
    // compares names) would be rebuilt over it in the script's folder: a
    // running batch file rebuilt over itself goes on at whatever the new
    // bytes hold at its offset.
    void RefuseRebuildingOverOwnFiles() const {
        if (verifyOnly_) return;
        const std::wstring key = WindowsNameKey(content_.destination);
        const bool overScript = key == WindowsNameKey(scriptName_);
        if (!overScript && key != WindowsNameKey(rules_.FileName(plan_.checksumPath))) return;
        if (!SameFolder(folder_, scriptFolder_)) return;
        throw Refusal{L"The file to rebuild, " + Q(content_.destination) + L", would replace " +
                          (overScript ? L"the join script itself" : L"the checksum file " + Q(plan_.checksumPath)) +
                          L": give another output folder.",
                      GeneralError};
    }

    // The digest the checksum file holds, if there is one.
    void ReadChecksumFile() {
        const std::wstring& path = plan_.checksumPath;
        if (!IsLink(path) && !fs::exists(fs::symlink_status(ToNativePath(path)))) return;
        RequireFile(L"The checksum file", path, false);
        const std::unique_ptr<FileIO_IF> file = OpenToRead(files_, L"The checksum file", path);
        std::string bytes;
        ReadParts(*file, [&](const char* data, std::size_t count) {
            bytes.append(data, count);
            return bytes.size() <= kLargestChecksumFile;
        });
        expected_ = ReadChecksumText(bytes, content_.destination);
        if (expected_.empty()) {
            throw Refusal{L"The checksum file " + Q(path) + L" does not hold an MD5: 32 hexadecimal digits, alone or as "
                              L"md5sum writes them for " + Q(content_.destination) + L".",
                          UnreadableScript};
        }
    }

    bool HasChecksum() const { return !expected_.empty(); }
    const std::string& Expected() const { return expected_; }

    // Every piece a readable file of the script's folder whose size fits
    // the way the divider cuts; returns their total size.
    std::uint64_t CheckPieces() const {
        const std::size_t count = plan_.pieceCount;
        for (std::size_t k = 1; k <= count; ++k) RequireFile(L"The piece", plan_.PiecePath(k), false);
        for (std::size_t k = 1; k <= count; ++k) OpenToRead(files_, L"The piece", plan_.PiecePath(k));
        if (verifyOnly_ && !HasChecksum()) {
            throw Refusal{L"The checksum file " + Q(plan_.checksumPath) + L" was not found: there is nothing to verify against.",
                          InputNotFound};
        }
        return CheckSizes();
    }

    // The destination and the temporary name are free.
    void CheckNamesAreFree() const {
        if (verifyOnly_) return;
        RefuseTakenDestination();
        if (NameTaken(plan_.temporaryPath)) {
            throw Refusal{Q(plan_.temporaryPath) + L" exists: another join is writing it, or one was interrupted. "
                                                   L"Remove it and start again.",
                          OutputExists};
        }
    }

    void RefuseTakenDestination() const {
        if (NameTaken(plan_.destinationPath)) {
            throw Refusal{L"The file " + Q(plan_.destinationPath) + L" exists already.", OutputExists};
        }
    }

    // Where the data goes: the new temporary file, or nowhere when only verifying.
    CopyDestination CreateDestination(TemporaryFile& temporary) const {
        CopyDestination destination;
        destination.size = std::numeric_limits<std::uint64_t>::max();
        if (verifyOnly_) return destination;
        // Windows would create the folder without the dot or blank, and the
        // paths below would name another one.
        if (folder_ != scriptFolder_ && rules_.HasNameThatWindowsTrims(folder_)) {
            throw Refusal{L"The output folder " + Q(folder_) + L" has a name that ends in a dot or a blank, which Windows drops.",
                          FilesystemError};
        }
        try {
            const fs::path nativeFolder = ToNativePath(folder_);
            if (!folder_.empty() && !fs::is_directory(nativeFolder)) fs::create_directories(nativeFolder);
        } catch (const fs::filesystem_error& e) {
            throw Refusal{FileSystemMessageToWide(e.what()), FilesystemError};
        }
        destination.file.reset(files_.Create(CreateBinary, plan_.temporaryPath.c_str()));
        temporary.Created();
        RefuseTakenDestination();  // published by another join since the first look
        return destination;
    }

private:
    // Refuses pieces that the divider cannot have made: every piece but the
    // last as large as the largest of them, the last no larger, none empty.
    // Returns their total size. Two passes, so that no size per piece is held.
    std::uint64_t CheckSizes() const {
        const std::size_t count = plan_.pieceCount;
        const auto sizeOf = [&](std::size_t k) { return fs::file_size(ToNativePath(plan_.PiecePath(k))); };
        std::uint64_t full = 0;
        for (std::size_t k = 1; k < count; ++k) full = std::max(full, sizeOf(k));
        std::uint64_t total = 0;
        for (std::size_t k = 1; k <= count; ++k) {
            const std::uint64_t size = sizeOf(k);
            const std::wstring lead = L"The pieces do not fit together: " + Q(plan_.PiecePath(k));
            const bool last = k == count;
            if (size == 0) throw Refusal{lead + L" is empty.", PiecesDoNotFit};
            if (!last && size != full) {
                throw Refusal{lead + L" holds " + std::to_wstring(size) + L" bytes, not " + std::to_wstring(full) + L".",
                              PiecesDoNotFit};
            }
            if (last && k > 1 && size > full) {
                throw Refusal{lead + L", the last piece, holds " + std::to_wstring(size) + L" bytes, more than the " +
                                  std::to_wstring(full) + L" of each other piece.",
                              PiecesDoNotFit};
            }
            total += size;
        }
        return total;
    }

    FileJoiner& plan_;
    FileIO_Factory& files_;
    const bool verifyOnly_;
    static constexpr PathRules rules_ = PathRules::Native();
    JoinScriptContent content_;
    std::wstring scriptFolder_, scriptName_, folder_;
    std::string expected_;  // the checksum file's digest, "" without one
};

std::wstring FileJoiner::PiecePath(std::size_t number) const { return pieceBase_ + L"_" + std::to_wstring(number); }

int FileJoiner::Join(const wchar_t* scriptPath, const wchar_t* outputFolder, bool verifyOnly) {
    return RunOnPlatform([&](FileIO_Factory& files, Hash_Factory& hashes) {
        return JoinWith(files, hashes, scriptPath, outputFolder, verifyOnly);
    });
}

namespace {
// Reads every piece into destination, feeding the checksum; returns
// Success to go on, else the run's result.
int CopyPieces(FileIO_Factory& files, const FileJoiner& plan, CopyDestination destination, std::uint64_t total,
               Checksum& checksum) {
    RunProgress shown(total);
    CopyPlan copy;
    copy.sourceCount = plan.pieceCount;
    copy.sourceAt = [&](std::size_t index) { return plan.PiecePath(index + 1); };
    copy.destinations.push_back(std::move(destination));
    copy.bytesNeeded = checksum.Started();
    const std::vector<std::size_t> changed =
        CopyStream(files, std::move(copy), [&](const unsigned char* data, std::uint32_t count) {
            shown.Count(count);
            checksum.Add(data, count);
        });
    std::wcout << std::endl;  // ends the line of dots
    if (g_divideProgress.cancelRequested) return Canceled;
    for (std::size_t k : changed) {
        WriteLine(L"The piece " + Q(plan.PiecePath(k + 1)) + L" changed while it was read; the data read may not match it.");
    }
    return changed.empty() ? Success : GeneralError;
}

// After a whole copy: the verification, and the data's name by its outcome.
int Conclude(const FileJoiner& plan, bool verifyOnly, const std::string& expected, Checksum& checksum,
             TemporaryFile& temporary) {
    if (expected.empty()) {
        temporary.Keep();
        const int result = Publish(plan.temporaryPath, plan.destinationPath);
        if (result == Success) WriteLine(L"Joined: " + Q(plan.destinationPath));
        WriteLine(L"No checksum file (" + Q(plan.checksumPath) + L"): nothing was verified.");
        return result == Success ? JoinedUnverified : result;
    }
    const std::string digest = checksum.Finish();
    if (digest.empty()) {
        WriteLine(L"MD5 could not be computed; nothing was verified.");
        return GeneralError;
    }
    const std::wstring wideDigest(digest.begin(), digest.end());
    if (digest == expected) {
        WriteLine(L"MD5 verified: " + wideDigest + L" (" + Q(plan.checksumPath) + L")");
        if (verifyOnly) return Success;
        temporary.Keep();
        const int result = Publish(plan.temporaryPath, plan.destinationPath);
        if (result == Success) WriteLine(L"Joined: " + Q(plan.destinationPath));
        return result;
    }
    WriteLine(L"MD5 mismatch: the pieces give " + wideDigest + L", " + Q(plan.checksumPath) + L" holds " +
              std::wstring(expected.begin(), expected.end()) + L".");
    if (verifyOnly) return ChecksumMismatch;
    temporary.Keep();
    try {
        RenameWithoutReplacing(plan.temporaryPath, plan.mismatchPath);
        WriteLine(L"The joined data is kept as " + Q(plan.mismatchPath) + L", not under its own name.");
    } catch (const FileError&) {
        WriteLine(L"The joined data is kept as " + Q(plan.temporaryPath) + L", not under its own name.");
    }
    return ChecksumMismatch;
}
}  // namespace

int FileJoiner::JoinWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* scriptPath,
                         const wchar_t* outputFolder, bool verifyOnly) {
    return RunReportingFailures([&] {
        try {
            g_divideProgress.cancelRequested = false;
            JoinStages run(*this, files, verifyOnly);
            run.ReadScript(scriptPath);
            run.PlanPaths(scriptPath, outputFolder);
            run.RefuseRebuildingOverOwnFiles();
            run.ReadChecksumFile();
            const std::uint64_t total = run.CheckPieces();
            run.CheckNamesAreFree();

            TemporaryFile temporary(temporaryPath);
            Checksum checksum(hashes, run.HasChecksum());
            const int copied = CopyPieces(files, *this, run.CreateDestination(temporary), total, checksum);
            if (copied != Success) return copied;
            return Conclude(*this, verifyOnly, run.Expected(), checksum, temporary);
        } catch (const Refusal& refusal) {
            WriteLine(refusal.message);
            return refusal.result;
        }
    });
}
