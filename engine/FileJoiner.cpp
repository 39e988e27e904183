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
// The sums file beside the script (or given instead of it) holds the
// SHA-256 of each piece as the divider wrote it. The copier thread hashes
// each piece as it reads it and compares the digest as soon as the piece's
// last byte has passed, while the calling thread computes the MD5: a join
// stops at the first damaged piece (nothing is published), a verification
// goes on and names every one. As every byte is checked, a join that the
// sums file checks counts as verified even without a checksum file.
//
// A user may also give the sums file instead of the script (mail services
// strip batch files), or drop a piece onto the program: the plan is then
// the script or the sums file beside that piece.
//
// The run never holds a name per piece (the plan gives their number), so a
// plan of millions of pieces takes little memory; the sums file costs 32
// bytes per piece.
#include "engine/FileJoiner.h"

#include <algorithm>
#include <array>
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
#include "engine/SumsFileReader.h"
#include "fileio/FileIO_IF.h"
#include "fileio/Links.h"
#include "fileio/NativePath.h"
#include "fileio/Rename.h"
#include "fileio/TextConversion.h"
#include "hash/HashMessage.h"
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

// The whole file, or its first limit + 1 bytes when it is larger (for a
// reader that refuses what is larger than limit).
std::string ReadBounded(FileIO_IF& file, std::size_t limit) {
    std::string bytes;
    ReadParts(file, [&](const char* data, std::size_t count) {
        bytes.append(data, std::min(count, limit + 1 - bytes.size()));
        return bytes.size() <= limit;
    });
    return bytes;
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

    // The plan that path names: itself, or for a piece the join script
    // beside it, else the sums file beside it.
    void FindPlan(const std::wstring& path) {
        plan_.planPath = path;
        const JoinStart start = JoinStartFor(path);
        planIsSums_ = start == JoinStart::SumsFile;
        if (start != JoinStart::Piece) return;
        if (!NameTaken(path)) throw Refusal{L"The piece " + Q(path) + L" was not found.", InputNotFound};
        const std::wstring name = rules_.FileName(path);
        droppedDestination_ = name.substr(0, name.rfind(L'_'));
        const std::wstring stem = rules_.Join(rules_.RemoveFileName(path), droppedDestination_);
        const std::wstring script = rules_.ReplaceExtension(stem, L"bat");
        const std::wstring sums = rules_.ReplaceExtension(stem, L"sha256");
        if (NameTaken(script)) {
            plan_.planPath = script;
        } else if (NameTaken(sums)) {
            plan_.planPath = sums;
            planIsSums_ = true;
        } else {
            throw Refusal{Q(path) + L" is a piece, but neither its join script " + Q(script) + L" nor its sums file " +
                              Q(sums) + L" lies beside it: put one of them in the pieces' folder.",
                          InputNotFound};
        }
        WriteLine(L"Found " + Q(plan_.planPath) + L" beside the piece.");
    }

    // Reads the plan: a join script, holding no more of it than a line, or
    // a sums file, whose digests then check the pieces too.
    void ReadPlan() {
        const std::wstring& path = plan_.planPath;
        const std::wstring what = planIsSums_ ? L"The sums file" : L"The join script";
        RequireFile(what, path, true);  // the user names it: it may be a link
        const std::unique_ptr<FileIO_IF> file = OpenToRead(files_, what, path);
        if (planIsSums_) {
            SumsFileReading reading = ReadSumsFile(ReadBounded(*file, kLargestSumsFile));
            if (!reading.accepted) throw Refusal{Q(path) + L": " + reading.refusal, UnreadableScript};
            content_.destination = reading.content.destination;
            content_.pieceCount = reading.content.digests.size();
            sums_ = std::move(reading.content);
        } else {
            JoinScriptReader reader;
            ReadParts(*file, [&](const char* data, std::size_t count) {
                reader.Add(data, count);
                return !reader.Refused();
            });
            const JoinScriptReading reading = reader.Finish();
            if (!reading.accepted) throw Refusal{reading.refusal, UnreadableScript};
            content_ = reading.content;
        }
        if (!droppedDestination_.empty() && droppedDestination_ != content_.destination) {
            throw Refusal{Q(path) + L" names the pieces of " + Q(content_.destination) + L", not those of " +
                              Q(droppedDestination_) + L": put the join script or the sums file of " +
                              Q(droppedDestination_) + L" beside its pieces.",
                          InputNotFound};
        }
    }

    void PlanPaths(const wchar_t* outputFolder) {
        const std::wstring& destination = content_.destination;
        const std::wstring& script = plan_.planPath;
        scriptFolder_ = rules_.RemoveFileName(script);
        scriptName_ = rules_.FileName(script);
        plan_.pieceBase_ = rules_.Join(scriptFolder_, destination);
        plan_.pieceCount = content_.pieceCount;
        plan_.checksumPath = rules_.ReplaceExtension(script, L"md5");
        plan_.sumsPath = planIsSums_ ? script : rules_.ReplaceExtension(script, L"sha256");
        folder_ = outputFolder != nullptr && *outputFolder != L'\0' ? std::wstring(outputFolder) : scriptFolder_;
        if (verifyOnly_) return;
        plan_.destinationPath = rules_.Join(folder_, destination);
        plan_.temporaryPath = rules_.Join(folder_, TemporaryNameFor(destination));
        plan_.mismatchPath = plan_.destinationPath + L".md5-mismatch";
    }

    // A destination named like the plan, its checksum file or its sums
    // file (as Windows compares names) would be rebuilt over it in the
    // plan's folder: a running batch file rebuilt over itself goes on at
    // whatever the new bytes hold at its offset.
    void RefuseRebuildingOverOwnFiles() const {
        if (verifyOnly_) return;
        const std::wstring key = WindowsNameKey(content_.destination);
        const auto named = [&](const std::wstring& path) { return key == WindowsNameKey(rules_.FileName(path)); };
        std::wstring replaced;
        if (named(plan_.planPath)) {
            replaced = planIsSums_ ? L"the sums file itself" : L"the join script itself";
        } else if (named(plan_.checksumPath)) {
            replaced = L"the checksum file " + Q(plan_.checksumPath);
        } else if (named(plan_.sumsPath)) {
            replaced = L"the sums file " + Q(plan_.sumsPath);
        } else {
            return;
        }
        if (!SameFolder(folder_, scriptFolder_)) return;
        throw Refusal{L"The file to rebuild, " + Q(content_.destination) + L", would replace " + replaced +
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

    // The digests of the sums file beside a join script, if there is one:
    // it must name exactly the script's pieces.
    void ReadSumsFileBeside() {
        if (planIsSums_) return;  // the plan is the sums file
        const std::wstring& path = plan_.sumsPath;
        if (!NameTaken(path)) return;
        RequireFile(L"The sums file", path, false);
        const std::unique_ptr<FileIO_IF> file = OpenToRead(files_, L"The sums file", path);
        SumsFileReading reading = ReadSumsFile(ReadBounded(*file, kLargestSumsFile));
        if (!reading.accepted) throw Refusal{Q(path) + L": " + reading.refusal, UnreadableScript};
        if (reading.content.destination != content_.destination) {
            throw Refusal{L"The sums file " + Q(path) + L" names the pieces of " + Q(reading.content.destination) +
                              L", not those of " + Q(content_.destination) + L" that the join script names.",
                          UnreadableScript};
        }
        if (reading.content.digests.size() != content_.pieceCount) {
            throw Refusal{L"The sums file " + Q(path) + L" names " + std::to_wstring(reading.content.digests.size()) +
                              L" pieces, the join script " + std::to_wstring(content_.pieceCount) + L".",
                          UnreadableScript};
        }
        sums_ = std::move(reading.content);
    }

    bool HasChecksum() const { return !expected_.empty(); }
    const std::string& Expected() const { return expected_; }
    bool HasSums() const { return !sums_.digests.empty(); }
    const SumsFileContent& Sums() const { return sums_; }
    // The size of every piece but the last, once the sizes are checked.
    std::uint64_t FullPieceSize() const { return full_; }

    // Every piece a readable file of the script's folder whose size fits
    // the way the divider cuts; returns their total size.
    std::uint64_t CheckPieces() {
        const std::size_t count = plan_.pieceCount;
        for (std::size_t k = 1; k <= count; ++k) RequireFile(L"The piece", plan_.PiecePath(k), false);
        for (std::size_t k = 1; k <= count; ++k) OpenToRead(files_, L"The piece", plan_.PiecePath(k));
        if (verifyOnly_ && !HasChecksum() && !HasSums()) {
            throw Refusal{L"Neither the checksum file " + Q(plan_.checksumPath) + L" nor the sums file " +
                              Q(plan_.sumsPath) + L" was found: there is nothing to verify against.",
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
    std::uint64_t CheckSizes() {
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
        full_ = count > 1 ? full : total;
        return total;
    }

    FileJoiner& plan_;
    FileIO_Factory& files_;
    const bool verifyOnly_;
    static constexpr PathRules rules_ = PathRules::Native();
    JoinScriptContent content_;
    std::wstring scriptFolder_, scriptName_, folder_;
    std::string expected_;  // the checksum file's digest, "" without one
    bool planIsSums_ = false;
    std::wstring droppedDestination_;  // for a piece given: the destination it names
    SumsFileContent sums_;  // the sums file's digests, none without one
    std::uint64_t full_ = 0;
};

std::wstring FileJoiner::PiecePath(std::size_t number) const { return pieceBase_ + L"_" + std::to_wstring(number); }

JoinStart JoinStartFor(const std::wstring& path) {
    constexpr PathRules rules = PathRules::Native();
    const std::wstring name = rules.FileName(path);
    const std::size_t dot = rules.ExtensionPos(name);
    if (dot != std::wstring::npos) {
        std::wstring extension = name.substr(dot + 1);
        for (wchar_t& c : extension) c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        if (extension == L"sha256") return JoinStart::SumsFile;
    }
    // "<destination>_<number>", the number as the divider writes it.
    const std::size_t mark = name.rfind(L'_');
    if (mark == std::wstring::npos || mark == 0 || mark + 1 == name.size() || name[mark + 1] == L'0') {
        return JoinStart::Script;
    }
    for (std::size_t i = mark + 1; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return JoinStart::Script;
    }
    return JoinStart::Piece;
}

int FileJoiner::Join(const wchar_t* path, const wchar_t* outputFolder, bool verifyOnly) {
    return RunOnPlatform([&](FileIO_Factory& files, Hash_Factory& hashes) {
        return JoinWith(files, hashes, path, outputFolder, verifyOnly);
    });
}

namespace {
// Thrown on the copier thread to stop a join at its first damaged piece.
struct DamagedPiece {
    std::size_t index;  // from 0
};

// The SHA-256 of each piece, computed on the copier thread as the piece is
// read and compared with its line of the sums file as soon as the piece's
// last byte (by the size checked before the copy) has passed. Read on the
// calling thread once the copier has been joined.
class PieceCheck {
public:
    // sums without digests: nothing to check. stopAtDamage: throw DamagedPiece
    // at the first damaged piece instead of noting it.
    PieceCheck(Hash_Factory& hashes, const SumsFileContent& sums, std::uint64_t fullSize, std::uint64_t total,
               bool stopAtDamage)
        : hashes_(hashes), sums_(sums), digests_(sums.digests), fullSize_(fullSize), total_(total), stopAtDamage_(stopAtDamage) {}

    bool Wanted() const { return !digests_.empty(); }

    // On the copier thread: count bytes of piece index (from 0), in order.
    void Add(std::size_t index, const unsigned char* data, std::uint32_t count) {
        const HashMessageHold hold(messages_);
        // A piece that grew or shrank while read is not judged by its
        // digest: the copy names it as changed once it is closed.
        if (index < current_) {  // bytes past the size it had
            NoteResized(index);
            return;
        }
        while (current_ < index) {  // it ended early
            NoteResized(current_);
            EndPiece();
        }
        if (hash_ == nullptr) BeginPiece();
        usable_ = usable_ && hash_->Update(data, count);
        seen_ += count;
        if (seen_ >= SizeOf(current_)) EndPiece();
    }

    // After a whole copy: ends the pieces still open and writes the hash
    // layer's failure lines. Returns false when a digest could not be
    // computed.
    bool Finish() {
        {
            const HashMessageHold hold(messages_);
            while (current_ < digests_.size()) {  // ended early
                NoteResized(current_);
                EndPiece();
            }
        }
        for (const std::string& message : messages_) WriteHashMessage(message);
        // Sizes that changed unseen by the copy are damage too.
        damaged_.insert(damaged_.end(), resized_.begin(), resized_.end());
        std::sort(damaged_.begin(), damaged_.end());
        damaged_.erase(std::unique(damaged_.begin(), damaged_.end()), damaged_.end());
        return usable_;
    }

    bool StopsAtDamage() const { return stopAtDamage_; }
    // The damaged pieces (from 0), in order.
    const std::vector<std::size_t>& Damaged() const { return damaged_; }

private:
    std::uint64_t SizeOf(std::size_t index) const {
        return index + 1 < digests_.size() ? fullSize_ : total_ - fullSize_ * (digests_.size() - 1);
    }
    void BeginPiece() {
        hash_.reset(hashes_.Create(HashAlgorithm::Sha256));
        usable_ = usable_ && hash_->Init();
    }
    void EndPiece() {
        if (hash_ == nullptr) BeginPiece();
        char text[2 * DigestLength(HashAlgorithm::Sha256) + 1] = {};
        usable_ = usable_ && hash_->EndInput() && hash_->Finish() && hash_->GetHexString(text, sizeof text);
        hash_.reset();
        seen_ = 0;
        const std::size_t index = current_++;
        const bool resized = !resized_.empty() && resized_.back() == index;
        if (usable_ && !resized && sums_.DigestText(index) != text) {
            if (stopAtDamage_) throw DamagedPiece{index};
            damaged_.push_back(index);
        }
    }
    void NoteResized(std::size_t index) {
        if (resized_.empty() || resized_.back() != index) resized_.push_back(index);
    }

    Hash_Factory& hashes_;
    const SumsFileContent& sums_;
    const std::vector<std::array<std::uint8_t, 32>>& digests_;
    const std::uint64_t fullSize_, total_;
    const bool stopAtDamage_;
    std::unique_ptr<Hash_IF> hash_;  // of piece current_, once begun
    std::size_t current_ = 0;        // the piece being hashed; those before it are checked
    std::uint64_t seen_ = 0;         // its bytes so far
    bool usable_ = true;
    std::vector<std::size_t> damaged_;
    std::vector<std::size_t> resized_;   // pieces whose size differed from the one checked
    std::vector<std::string> messages_;  // the hash layer's failure lines, kept for the calling thread
};

void ReportDamaged(const FileJoiner& plan, std::size_t index) {
    WriteLine(Q(plan.PiecePath(index + 1)) + L" is damaged (its SHA-256 differs from when it was written): copy this "
                                             L"piece again.");
}

// A join's end at its first damaged piece; returns the run's result.
int StopAtDamagedPiece(const FileJoiner& plan, std::size_t index) {
    ReportDamaged(plan, index);
    WriteLine(L"Nothing was joined. Verifying (--verify) lists every damaged piece.");
    return ChecksumMismatch;
}

// Reads every piece into destination, feeding the checksum and the pieces'
// check; returns Success to go on, else the run's result.
int CopyPieces(FileIO_Factory& files, const FileJoiner& plan, CopyDestination destination, std::uint64_t total,
               Checksum& checksum, PieceCheck& pieces) {
    RunProgress shown(total);
    CopyPlan copy;
    copy.sourceCount = plan.pieceCount;
    copy.sourceAt = [&](std::size_t index) { return plan.PiecePath(index + 1); };
    copy.destinations.push_back(std::move(destination));
    copy.bytesNeeded = checksum.Started();
    if (pieces.Wanted()) {
        copy.onCopier = [&](std::size_t source, std::size_t, const unsigned char* data, std::uint32_t count) {
            pieces.Add(source, data, count);
        };
    }
    std::vector<std::size_t> changed;
    try {
        changed = CopyStream(files, std::move(copy), [&](const unsigned char* data, std::uint32_t count) {
            shown.Count(count);
            checksum.Add(data, count);
        });
    } catch (const DamagedPiece& damaged) {
        std::wcout << std::endl;  // ends the line of dots
        return StopAtDamagedPiece(plan, damaged.index);
    }
    std::wcout << std::endl;  // ends the line of dots
    if (g_divideProgress.cancelRequested) return Canceled;
    for (std::size_t k : changed) {
        WriteLine(L"The piece " + Q(plan.PiecePath(k + 1)) + L" changed while it was read; the data read may not match it.");
    }
    if (!changed.empty()) return GeneralError;
    if (pieces.Wanted() && !pieces.Finish()) {
        WriteLine(L"SHA-256 could not be computed; the pieces were not checked.");
        return GeneralError;
    }
    if (pieces.StopsAtDamage() && !pieces.Damaged().empty()) return StopAtDamagedPiece(plan, pieces.Damaged().front());
    return Success;
}

// Gives the verified data at the temporary name its own name; returns the
// run's result.
int PublishVerified(const FileJoiner& plan, TemporaryFile& temporary) {
    temporary.Keep();
    const int result = Publish(plan.temporaryPath, plan.destinationPath);
    if (result == Success) WriteLine(L"Joined: " + Q(plan.destinationPath));
    return result;
}

// After a whole copy: the verification, and the data's name by its outcome.
// A verification names every damaged piece first, then gives the MD5's
// outcome; a checksum file and a sums file that disagree are said to.
int Conclude(const FileJoiner& plan, bool verifyOnly, const std::string& expected, Checksum& checksum,
             const PieceCheck& pieces, TemporaryFile& temporary) {
    for (std::size_t index : pieces.Damaged()) ReportDamaged(plan, index);
    const bool piecesMatch = pieces.Wanted() && pieces.Damaged().empty();
    const std::wstring piecesMatchLine = L"SHA-256 verified: every piece matches its line in " + Q(plan.sumsPath) + L".";
    if (expected.empty()) {
        if (!pieces.Damaged().empty()) return ChecksumMismatch;
        if (piecesMatch) {
            WriteLine(piecesMatchLine);
            return verifyOnly ? Success : PublishVerified(plan, temporary);
        }
        const int result = PublishVerified(plan, temporary);
        WriteLine(L"No checksum file (" + Q(plan.checksumPath) + L"): nothing was verified.");
        return result == Success ? JoinedUnverified : result;
    }
    const std::string digest = checksum.Finish();
    if (digest.empty()) {
        WriteLine(L"MD5 could not be computed; nothing was verified.");
        return GeneralError;
    }
    const std::wstring wideDigest(digest.begin(), digest.end());
    const std::wstring disagree = L"The checksum file " + Q(plan.checksumPath) + L" and the sums file " +
                                  Q(plan.sumsPath) + L" disagree: ";
    if (digest == expected) {
        WriteLine(L"MD5 verified: " + wideDigest + L" (" + Q(plan.checksumPath) + L")");
        if (!pieces.Damaged().empty()) {
            WriteLine(disagree + L"the MD5 matches, but not every piece its SHA-256.");
            return ChecksumMismatch;
        }
        if (piecesMatch) WriteLine(piecesMatchLine);
        return verifyOnly ? Success : PublishVerified(plan, temporary);
    }
    WriteLine(L"MD5 mismatch: the pieces give " + wideDigest + L", " + Q(plan.checksumPath) + L" holds " +
              std::wstring(expected.begin(), expected.end()) + L".");
    if (piecesMatch) WriteLine(disagree + L"every piece matches its SHA-256, but the MD5 does not.");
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

int FileJoiner::JoinWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* path,
                         const wchar_t* outputFolder, bool verifyOnly) {
    return RunReportingFailures([&] {
        try {
            g_divideProgress.cancelRequested = false;
            JoinStages run(*this, files, verifyOnly);
            run.FindPlan(path);
            run.ReadPlan();
            run.PlanPaths(outputFolder);
            run.RefuseRebuildingOverOwnFiles();
            run.ReadChecksumFile();
            run.ReadSumsFileBeside();
            const std::uint64_t total = run.CheckPieces();
            run.CheckNamesAreFree();

            TemporaryFile temporary(temporaryPath);
            Checksum checksum(hashes, run.HasChecksum());
            PieceCheck pieces(hashes, run.Sums(), run.FullPieceSize(), total, !verifyOnly);
            const int copied = CopyPieces(files, *this, run.CreateDestination(temporary), total, checksum, pieces);
            if (copied != Success) return copied;
            return Conclude(*this, verifyOnly, run.Expected(), checksum, pieces, temporary);
        } catch (const Refusal& refusal) {
            WriteLine(refusal.message);
            return refusal.result;
        }
    });
}
