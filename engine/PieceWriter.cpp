// The piece writer: one divide run from request to result code.
//
// A run plans its outputs (Prepare, CheckOutputs), writes the join script
// first, so that it names every planned piece whatever happens later, then
// copies the input into the pieces and finally writes the checksum file.
//
// The copy loop reads the input in chunks of at most 1 MiB that never cross
// a piece boundary, so every piece is exact for any divide size. Each chunk
// is counted in g_divideProgress, fed to the hash and written to the piece
// from the same buffer. The cancel flag is tested before every piece and
// every read, so a cancel takes effect within one chunk; the bytes read so
// far are still hashed into the checksum file, and the result is Canceled.
//
// Ownership: every file, hash and factory object is held by a unique_ptr of
// this function, so each is deleted (files closed) on every way out. Every
// failure is caught at the end and turned into one result code; outputs
// already written stay on disk, nothing is ever removed.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "engine/DivideProgress.h"
#include "engine/Errors.h"
#include "engine/FileDivider.h"
#include "engine/JoinScript.h"
#include "engine/NarrowCast.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "fileio/FileIO_IF.h"
#include "fileio/NativePath.h"
#include "fileio/PlatformFileIO.h"
#include "fileio/TextConversion.h"
#include "hash/Hash_IF.h"
#include "hash/PlatformHash.h"

namespace {
constexpr std::uint32_t kChunkSize = 1048576;
constexpr std::size_t kDigestTextSize = 33;  // 32 hex digits and a zero
constexpr int kProgressDots = 50;

// Writes all of data or throws: a file that stores fewer bytes than it was
// given without failing would leave a short piece, so it counts as failed.
void WriteAll(FileIO_IF& file, const void* data, std::uint32_t count) {
    if (file.Write(data, count) != static_cast<std::int32_t>(count)) throw FileError("File write error.", 8);
}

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
            }

            const std::uint64_t inputSize = std::filesystem::file_size(ToNativePath(inputPath));
            progress.bytesTotal = inputSize;
            progress.bytesProcessed = 0;

            Checksum checksum(hashes, makeChecksum);
            {
                std::unique_ptr<FileIO_IF> input(files.Create(ReadBinary, inputPath));
                const std::uint64_t progressStep = inputSize / kProgressDots;
                std::uint64_t progressThreshold = 0;
                for (std::size_t i = 0; i < piecePaths.size() && !progress.cancelRequested; ++i) {
                    std::unique_ptr<FileIO_IF> piece(files.Create(CreateBinary, piecePaths[i].c_str()));
                    std::vector<unsigned char> buffer(kChunkSize);
                    std::uint64_t written = 0;
                    while (!progress.cancelRequested && !input->Eof() && written < divideSize) {
                        const auto chunk = narrow_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSize, divideSize - written));
                        const auto count = static_cast<std::uint32_t>(input->Read(buffer.data(), chunk));
                        if (progress.bytesProcessed.fetch_add(count) + count > progressThreshold) {
                            progressThreshold += progressStep;
                            std::wcout << L'.' << std::flush;
                        }
                        checksum.Add(buffer.data(), count);
                        WriteAll(*piece, buffer.data(), count);
                        written += count;
                    }
                }
            }

            if (checksum.Started()) {
                const std::string digest = checksum.Finish();
                if (digest.empty()) {
                    WriteLine(L"MD5 could not be computed; no checksum file was written.");
                    return GeneralError;
                }
                std::unique_ptr<FileIO_IF> file(files.Create(CreateText, checksumPath.c_str()));
                WriteAll(*file, digest.data(), narrow_cast<std::uint32_t>(digest.size()));
            }
            return progress.cancelRequested ? Canceled : Success;
        } catch (const FileError& e) {
            WriteLine(AnsiToWide(e.what()));
            return FileErrorToResult(e.code);
        } catch (const std::filesystem::filesystem_error& e) {
            WriteLine(AnsiToWide(e.what()));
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
