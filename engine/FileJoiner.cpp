// The joiner: one join or verification from script to result code.
//
// The script may come from anyone, so the run first reads it whole and
// accepts only what the divider writes (ReadJoinScript), then checks that
// every piece is a file and that their sizes fit the way the divider cuts
// (every piece but the last the same size, the last no larger, none empty):
// a truncated copy is caught in a moment instead of after hashing gigabytes.
// All of this happens before anything is created.
//
// The copy is the divider's (CopyStream), turned round: one source per
// piece, one destination. That destination is a temporary name in the
// output folder, created exclusively; only a whole file that matches the
// checksum file (or has none to match) gets the destination's name, by a
// rename that never replaces. A file that fails the verification is kept
// under a name that says so; a run that fails on the way removes its
// temporary file. So the destination's name never holds a partial or wrong
// file, and nothing that existed is ever replaced.
//
// Two joins to one destination: only one can create the temporary name.
// The other is refused before writing; if the first published its file
// between the other's checks and its create, the other finds the
// destination when it looks again, right after its create, and gives up.
//
// A piece that another program writes to while we read it (possible on
// POSIX only; Windows keeps writers out) may have given bytes of no state of
// it: the run names it and fails, and its temporary file is removed.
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
#include "engine/JoinScriptReader.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "engine/RunProgress.h"
#include "fileio/FileIO_IF.h"
#include "fileio/NativePath.h"
#include "fileio/PlatformFileIO.h"
#include "fileio/Rename.h"
#include "fileio/TextConversion.h"
#include "hash/Hash_IF.h"
#include "hash/PlatformHash.h"

namespace fs = std::filesystem;

namespace {
// Far more than the script of any real file; a larger one is not read.
constexpr std::uint64_t kLargestScript = 64 * 1048576;
constexpr std::uint32_t kReadSize = 65536;

void WriteLine(const std::wstring& text) { std::wcout << text << std::endl; }

// A check that ends the run before anything was written: its message and
// result code.
struct Refusal {
    std::wstring message;
    int result;
};

// What is at path: a regular file, or a refusal (InputNotFound) naming what.
void RequireFile(const std::wstring& what, const std::wstring& path) {
    const fs::file_status status = fs::status(ToNativePath(path));
    if (!fs::exists(status)) throw Refusal{what + L" " + path + L" was not found.", InputNotFound};
    if (!fs::is_regular_file(status)) throw Refusal{what + L" " + path + L" is not a file.", InputNotFound};
}

// Every byte of a small file (the script, the checksum file).
std::string ReadSmallFile(FileIO_Factory& files, const std::wstring& path) {
    std::unique_ptr<FileIO_IF> file(files.Create(ReadBinary, path.c_str()));
    std::string bytes;
    std::string buffer(kReadSize, '\0');
    while (!file->Eof()) {
        const std::int32_t count = file->Read(buffer.data(), kReadSize);
        if (count <= 0) throw FileError(DescriptorText::ReadFailed, 8);  // nothing before the end
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
        if (bytes.size() > kLargestScript) {
            throw Refusal{path + L" is larger than any file Sundrix writes beside its pieces.", UnreadableScript};
        }
    }
    return bytes;
}

// Refuses pieces that the divider cannot have made: every piece but the
// last as large as the largest of them, the last no larger, none empty.
// Returns their total size.
std::uint64_t CheckSizes(const std::vector<std::wstring>& piecePaths) {
    std::vector<std::uint64_t> sizes;
    std::uint64_t full = 0;
    for (std::size_t k = 0; k < piecePaths.size(); ++k) {
        sizes.push_back(fs::file_size(ToNativePath(piecePaths[k])));
        if (k + 1 < piecePaths.size()) full = std::max(full, sizes.back());
    }
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const std::wstring lead = L"The pieces do not fit together: " + piecePaths[k];
        const bool last = k + 1 == sizes.size();
        if (sizes[k] == 0) throw Refusal{lead + L" is empty.", PiecesDoNotFit};
        if (!last && sizes[k] != full) {
            throw Refusal{lead + L" holds " + std::to_wstring(sizes[k]) + L" bytes, not " + std::to_wstring(full) + L".",
                          PiecesDoNotFit};
        }
        if (last && k > 0 && sizes[k] > full) {
            throw Refusal{lead + L", the last piece, holds " + std::to_wstring(sizes[k]) + L" bytes, more than the " +
                              std::to_wstring(full) + L" of each other piece.",
                          PiecesDoNotFit};
        }
        total += sizes[k];
    }
    return total;
}

// The temporary file of a run, once created: removed when the run leaves
// without having kept it.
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
        WriteLine(L"The joined file is kept as " + temporary + L".");
        return FileErrorToResult(e.code);
    }
}
}  // namespace

int FileJoiner::Join(const wchar_t* scriptPath, const wchar_t* outputFolder, bool verifyOnly) {
    try {
        PlatformFileIO_Factory files;
        PlatformHash_Factory hashes;
        return JoinWith(files, hashes, scriptPath, outputFolder, verifyOnly);
    } catch (...) {
        return GeneralError;  // the factories themselves could not be made
    }
}

int FileJoiner::JoinWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* scriptPath,
                         const wchar_t* outputFolder, bool verifyOnly) {
    DivideProgress& progress = g_divideProgress;
    constexpr PathRules rules = PathRules::Native();
    try {
        try {
            progress.cancelRequested = false;
            const std::wstring script(scriptPath);
            RequireFile(L"The join script", script);
            const JoinScriptReading reading = ReadJoinScript(ReadSmallFile(files, script));
            if (!reading.accepted) throw Refusal{reading.refusal, UnreadableScript};

            const std::wstring scriptFolder = rules.RemoveFileName(script);
            for (const std::wstring& piece : reading.content.pieces) piecePaths.push_back(rules.Join(scriptFolder, piece));
            checksumPath = rules.ReplaceExtension(script, L"md5");
            const std::wstring folder =
                outputFolder != nullptr && *outputFolder != L'\0' ? std::wstring(outputFolder) : scriptFolder;
            if (!verifyOnly) {
                const std::wstring& destination = reading.content.destination;
                destinationPath = rules.Join(folder, destination);
                temporaryPath = rules.Join(folder, L"." + destination + L".sundrix-part");
                mismatchPath = destinationPath + L".md5-mismatch";
            }

            const bool checksumExists = fs::exists(ToNativePath(checksumPath));
            std::string expected;
            if (checksumExists) {
                RequireFile(L"The checksum file", checksumPath);
                expected = ReadChecksumText(ReadSmallFile(files, checksumPath));
                if (expected.empty()) {
                    throw Refusal{L"The checksum file " + checksumPath + L" does not hold an MD5 (32 hexadecimal digits).",
                                  UnreadableScript};
                }
            }
            for (const std::wstring& piece : piecePaths) RequireFile(L"The piece", piece);
            if (verifyOnly && !checksumExists) {
                throw Refusal{L"The checksum file " + checksumPath + L" was not found: there is nothing to verify against.",
                              InputNotFound};
            }
            const std::uint64_t total = CheckSizes(piecePaths);

            TemporaryFile temporary(temporaryPath);
            CopyDestination destination;
            destination.size = std::numeric_limits<std::uint64_t>::max();
            const auto refuseExistingDestination = [&] {
                if (fs::exists(ToNativePath(destinationPath))) {
                    throw Refusal{L"The file " + destinationPath + L" exists already.", OutputExists};
                }
            };
            if (!verifyOnly) {
                refuseExistingDestination();
                if (fs::exists(ToNativePath(temporaryPath))) {
                    throw Refusal{temporaryPath + L" exists: another join is writing it, or one was interrupted. "
                                                  L"Remove it and start again.",
                                  OutputExists};
                }
                if (folder != scriptFolder && rules.HasNameThatWindowsTrims(folder)) {
                    throw Refusal{L"The output folder " + folder + L" has a name that ends in a dot or a blank, "
                                                                   L"which Windows drops.",
                                  FilesystemError};
                }
                try {
                    const fs::path nativeFolder = ToNativePath(folder);
                    if (!folder.empty() && !fs::is_directory(nativeFolder)) fs::create_directories(nativeFolder);
                } catch (const fs::filesystem_error& e) {
                    throw Refusal{FileSystemMessageToWide(e.what()), FilesystemError};
                }
                destination.file.reset(files.Create(CreateBinary, temporaryPath.c_str()));
                temporary.Created();
                refuseExistingDestination();  // published by another join since the check above
            }

            RunProgress shown(total);
            Checksum checksum(hashes, checksumExists);
            CopyPlan plan;
            plan.sources = piecePaths;
            plan.destinations.push_back(std::move(destination));
            plan.bytesNeeded = checksum.Started();
            const std::vector<std::size_t> changed =
                CopyStream(files, std::move(plan), [&](const unsigned char* data, std::uint32_t count) {
                    shown.Count(count);
                    checksum.Add(data, count);
                });
            std::wcout << std::endl;  // ends the line of dots
            if (progress.cancelRequested) return Canceled;
            for (std::size_t k : changed) {
                WriteLine(L"The piece " + piecePaths[k] + L" changed while it was read; the data read may not match it.");
            }
            if (!changed.empty()) return GeneralError;

            if (!checksumExists) {
                temporary.Keep();
                const int result = Publish(temporaryPath, destinationPath);
                if (result == Success) WriteLine(L"Joined: " + destinationPath);
                WriteLine(L"No checksum file (" + checksumPath + L"): nothing was verified.");
                return result;
            }
            const std::string digest = checksum.Finish();
            if (digest.empty()) {
                WriteLine(L"MD5 could not be computed; nothing was verified.");
                return GeneralError;
            }
            const std::wstring wideDigest(digest.begin(), digest.end());
            if (digest == expected) {
                WriteLine(L"MD5 verified: " + wideDigest + L" (" + checksumPath + L")");
                if (verifyOnly) return Success;
                temporary.Keep();
                const int result = Publish(temporaryPath, destinationPath);
                if (result == Success) WriteLine(L"Joined: " + destinationPath);
                return result;
            }
            WriteLine(L"MD5 mismatch: the pieces give " + wideDigest + L", " + checksumPath + L" holds " +
                      std::wstring(expected.begin(), expected.end()) + L".");
            if (verifyOnly) return ChecksumMismatch;
            temporary.Keep();
            try {
                RenameWithoutReplacing(temporaryPath, mismatchPath);
                WriteLine(L"The joined data is kept as " + mismatchPath + L", not under its own name.");
            } catch (const FileError&) {
                WriteLine(L"The joined data is kept as " + temporaryPath + L", not under its own name.");
            }
            return ChecksumMismatch;
        } catch (const Refusal& refusal) {
            WriteLine(refusal.message);
            return refusal.result;
        } catch (const FileError& e) {
            WriteLine(AnsiToWide(e.what()));
            return FileErrorToResult(e.code);
        } catch (const fs::filesystem_error& e) {
            WriteLine(FileSystemMessageToWide(e.what()));
            return GeneralError;
        }
    } catch (...) {
        // Memory exhaustion, or a message that could not be converted in a
        // handler above.
        return GeneralError;
    }
}
