// The piece writer: one divide run from request to result code.
//
// A run plans its outputs (Prepare, CheckOutputs), writes the join script
// first, so that it names every planned piece whatever happens later, then
// copies the input into the pieces and finally writes the checksum file.
//
// The copy (CopyPieces) reads the input in chunks of at most 1 MiB that
// never cross a piece boundary, so every piece is exact for any divide size.
// Reading and writing run on helper threads; this thread counts each chunk
// in g_divideProgress, prints the progress dots and feeds the hash, from the
// same buffer the writer writes. The cancel flag is tested before every
// piece and every read, so a cancel takes effect within one chunk; a canceled
// run writes no checksum file, and its result is Canceled.
//
// Nothing keeps others from writing to the input while we read it on POSIX
// (Windows opens it with a share mode that keeps writers out). When its
// stamps after the last read differ from those at its opening, the pieces
// may match no state of the file: the run still writes its checksum file
// (of the bytes read, which the pieces hold), then says so and fails.
//
// Ownership: every file, hash and factory object has one owner that deletes
// it (closing files) on every way out. Every failure is caught at the end
// and turned into one result code; outputs already written stay on disk,
// nothing is ever removed.
#include <filesystem>
#include <iostream>
#include <memory>

#include "engine/CopyPipeline.h"
#include "engine/DivideProgress.h"
#include "base/Errors.h"
#include "engine/FileDivider.h"
#include "engine/JoinScript.h"
#include "base/NarrowCast.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "fileio/FileIO_IF.h"
#include "fileio/NativePath.h"
#include "fileio/PlatformFileIO.h"
#include "fileio/TextConversion.h"
#include "hash/Hash_IF.h"
#include "hash/PlatformHash.h"

namespace {
constexpr std::size_t kDigestTextSize = 33;  // 32 hex digits and a zero
constexpr int kProgressDots = 50;

void WriteLine(const std::wstring& text) { std::wcout << text << std::endl; }

// The MD5 of everything read, when one was asked for and could be started.
// Once any step fails the digest is no longer the input's, so it is dropped.
class Checksum {
public:
    Checksum(Hash_Factory& hashes, bool wanted) : hash_(hashes.Create()), usable_(wanted && hash_->Init()) {}
    void Add(const void* data, std::uint32_t count) { usable_ = usable_ && hash_->Update(data, count); }
    bool Started() const { return started_; }
    // The digest text, or "" when no trustworthy digest exists.
    std::string Finish() {
        char text[kDigestTextSize] = {};
        usable_ = usable_ && hash_->EndInput() && hash_->Finish() && hash_->GetHexString(text, sizeof text);
        return usable_ ? std::string(text, kDigestTextSize - 1) : std::string();
    }

private:
    std::unique_ptr<Hash_IF> hash_;
    bool usable_;
    bool started_ = usable_;
};
}  // namespace

int FileDivider::Divide(const wchar_t* inputPath, const wchar_t* outputFolder, std::uint64_t divideSize,
                        bool makeChecksum) {
    try {
        PlatformFileIO_Factory files;
        PlatformHash_Factory hashes;
        return DivideWith(files, hashes, inputPath, outputFolder, divideSize, makeChecksum);
    } catch (...) {
        return GeneralError;  // the factories themselves could not be made
    }
}

int FileDivider::DivideWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* inputPath,
                            const wchar_t* outputFolder, std::uint64_t divideSize, bool makeChecksum) {
    DivideProgress& progress = g_divideProgress;
    try {
        try {
            progress.cancelRequested = false;
            Prepare(inputPath, outputFolder, divideSize);
            CheckOutputs();

            constexpr PathRules rules = PathRules::Native();
            JoinScript script(rules.FileName(inputPath).c_str());
            for (const std::wstring& piece : piecePaths) script.AddPiece(rules.FileName(piece).c_str());
            {
                const std::string bytes = script.ToUtf8();
                std::unique_ptr<FileIO_IF> file(files.Create(CreateText, joinScriptPath.c_str()));
                WriteAll(*file, bytes.data(), narrow_cast<std::uint32_t>(bytes.size()));
                file->Close();
            }

            const std::uint64_t inputSize = std::filesystem::file_size(ToNativePath(inputPath));
            progress.bytesTotal = inputSize;
            progress.bytesProcessed = 0;
            ++progress.runsCounted;

            Checksum checksum(hashes, makeChecksum);
            const std::uint64_t progressStep = inputSize / kProgressDots;
            std::uint64_t progressThreshold = 0;
            const bool inputUnchanged = CopyPieces(
                files, std::unique_ptr<FileIO_IF>(files.Create(ReadBinary, inputPath)), piecePaths, divideSize,
                [&](const unsigned char* data, std::uint32_t count) {
                    if (progress.bytesProcessed.fetch_add(count) + count > progressThreshold) {
                        progressThreshold += progressStep;
                        std::wcout << L'.' << std::flush;
                    }
                    checksum.Add(data, count);
                });

            // A canceled run's digest covers only the bytes read, and the join
            // script still names every planned piece: a checksum file would
            // vouch for the truncated file that script builds. The flag is
            // read once, so the file and the result always agree.
            const bool canceled = progress.cancelRequested;
            bool failed = false;
            if (!canceled && checksum.Started()) {
                const std::string digest = checksum.Finish();
                if (digest.empty()) {
                    WriteLine(L"MD5 could not be computed; no checksum file was written.");
                    failed = true;
                } else {
                    std::unique_ptr<FileIO_IF> file(files.Create(CreateText, checksumPath.c_str()));
                    WriteAll(*file, digest.data(), narrow_cast<std::uint32_t>(digest.size()));
                    file->Close();
                }
            }
            if (!inputUnchanged) {
                WriteLine(L"The input file changed while it was read; the pieces may not match it.");
                failed = true;
            }
            if (failed) return GeneralError;
            return canceled ? Canceled : Success;
        } catch (const FileError& e) {
            WriteLine(AnsiToWide(e.what()));
            return FileErrorToResult(e.code);
        } catch (const std::filesystem::filesystem_error& e) {
            WriteLine(FileSystemMessageToWide(e.what()));
            return GeneralError;
        } catch (const SundrixError& e) {
            return e.code;
        }
    } catch (...) {
        // Memory exhaustion, a failed narrow_cast, or a message that could
        // not be converted inside a handler above.
        return GeneralError;
    }
}
