// The divide run: one run from request to result code (FileDivider::Divide).
//
// A run plans its outputs (Prepare, which also opens the input, and
// CheckOutputs), then writes, in this order: the join script, so that it
// names every planned piece whatever happens later; the pieces, copied from
// the input opened in planning; the sums file (the SHA-256 of each piece);
// and last the checksum file, the file that vouches for the others. A
// status 0 means all of them are on the disk: each file's write-back starts
// as it is closed, overlapping the hashing, and once the sums file is
// written one flush of the output's file system waits for them all
// (fileio/Flush.h; flushes in the background along the way leave it little
// to wait for); only then is the checksum file written and flushed, and the
// folder with it. A power cut can so leave a checksum file only beside
// pieces that are whole.
//
// The copy (CopyStream, one source and a destination per piece) reads the
// input in chunks of at most 1 MiB that never cross a piece boundary, so
// every piece is exact for any divide size.
// Reading and writing run on a helper thread; this thread counts each chunk
// in g_divideProgress, prints the progress dots and feeds the MD5 from the
// copier's buffer. Where the file system can, the piece itself is made by
// the kernel from the input's own blocks, not from that buffer: the pieces
// always hold the input's bytes, and the digests are of the bytes we read.
// Without a checksum the bytes need not pass through us at all. The cancel
// flag is tested before every piece and every read, so a cancel takes
// effect within one chunk; a canceled run writes no checksum file, and its
// result is Canceled. The SHA-256 of each piece is taken on the copier
// thread, from the buffer it has just read, so the MD5 here never waits for
// it; the sums file is written only beside a checksum file, never after a
// change of the input or a failed digest.
//
// Nothing keeps others from writing to the input while we read it on POSIX
// (Windows opens it with a share mode that keeps writers out). The input is
// opened once, in planning, and its size taken from that open file; the
// copy reads exactly that many bytes and then finds its end there. When it
// ends elsewhere (it grew or shrank), or its stamps after the last read
// differ from those at its opening, the pieces may match no state of the
// file, nor the bytes we hashed: where the kernel copies a piece, it reads
// the input again after us, so a write in between lands in the piece but
// not in the digests. Such a run writes neither checksum file nor sums file
// (as after a cancel), says so and fails.
//
// With recovery files (engine/divide/RecoveryFiles.h) every chunk is read: before
// the copy the first 16 KiB of each piece's range are read from the open
// input (the set's file order), in the copy this thread hashes the input
// and the piece together (its MD5 is then the checksum file's) and the
// copier adds each chunk to the recovery data, in memory when it fits the
// budget (engine/divide/RecoveryMemory.h), or else in a second pass over
// the pieces after the copy. The index and the volumes are written after
// the pieces and before the sums file, only when the run was not canceled,
// did not fail and read the input unchanged (each piece beginning as it did
// before the copy), each under a temporary name (engine/divide/
// WholeFiles.h) and closed once its write-back has started; they take
// their names after the flush of the file system, before the checksum file.
// Their writing (and the second pass) is part of the run's progress, and a
// cancel there publishes none of them.
//
// Ownership: every file, hash and factory object has one owner that deletes
// it (closing files) on every way out; each stage below owns what it opens.
// Every failure is caught at the end and turned into one result code
// (RunReportingFailures); outputs already written stay on disk, nothing is
// ever removed.
#include <algorithm>
#include <iostream>
#include <memory>

#include "base/Errors.h"
#include "base/NarrowCast.h"
#include "engine/Checksum.h"
#include "engine/CopyPipeline.h"
#include "engine/DivideProgress.h"
#include "engine/FileDivider.h"
#include "engine/FileNameRules.h"
#include "engine/JoinScript.h"
#include "engine/PathRules.h"
#include "engine/PieceSums.h"
#include "engine/ResultCode.h"
#include "engine/RunGuard.h"
#include "engine/RunProgress.h"
#include "engine/divide/RecoveryFiles.h"
#include "engine/divide/RecoveryMemory.h"
#include "engine/divide/WholeFiles.h"
#include "fileio/FileIO_IF.h"
#include "fileio/Flush.h"
#include "hash/Hash_IF.h"
#include "recovery/Par2Layout.h"

namespace {
void WriteLine(const std::wstring& text) { std::wcout << text << std::endl; }

std::vector<std::wstring> FileNames(const std::vector<std::wstring>& paths) {
    std::vector<std::wstring> names;
    for (const std::wstring& path : paths) names.push_back(PathRules::Native().FileName(path));
    return names;
}

// How WriteNewFile leaves a file: its write-back started, for a flush of
// the file system to finish (fileio/Flush.h), or on the disk.
enum class Flushed { Later, Now };

// Creates path (never over an existing file) in mode, holding bytes, flushes
// it as asked and closes it, checking the close.
void WriteNewFile(FileIO_Factory& files, FileIO_Mode mode, const std::wstring& path, const std::string& bytes,
                  Flushed flushed = Flushed::Later) {
    std::unique_ptr<FileIO_IF> file(files.Create(mode, path.c_str()));
    WriteAll(*file, bytes.data(), narrow_cast<std::uint32_t>(bytes.size()));
    if (flushed == Flushed::Now) {
        file->Flush();
    } else {
        file->StartFlush();
    }
    file->Close();
}

// The folder that holds the outputs.
std::wstring OutputFolder(const FileDivider& job) {
    const std::wstring folder = PathRules::Native().RemoveFileName(job.joinScriptPath);
    return folder.empty() ? L"." : folder;
}

// The stages of one run, in order; each owns what it opens.
// Writes the join script, naming every planned piece; says first when the
// input's name is one Windows refuses (on POSIX a name may hold what Windows
// refuses: the pieces are still right, and Sundrix_Join rebuilds them here).
void WriteJoinScript(FileIO_Factory& files, const FileDivider& job, const wchar_t* inputPath) {
    constexpr PathRules rules = PathRules::Native();
    const std::wstring name = rules.FileName(inputPath);
    std::wstring fault = WindowsFileNameFault(name);
    if (fault.empty()) fault = WindowsReservedCharacterFault(name);
    if (fault.empty()) fault = NotUtf8Fault(name);
    if (!fault.empty()) {
        WriteLine(L"The join script will not work on Windows: " + QuotedForMessage(name) +
                  L" is not a name Windows takes (" + fault + L"). Join the pieces with Sundrix_Join here.");
    }
    JoinScript script(name.c_str());
    for (const std::wstring& piece : job.piecePaths) script.AddPiece(rules.FileName(piece).c_str());
    WriteNewFile(files, CreateText, job.joinScriptPath, script.ToUtf8());
}

// The recovery files of the run, started (the first 16 KiB of each piece's
// range read from the input the copy reads, the memory taken), or null when
// none were asked for.
std::unique_ptr<RecoveryFiles> StartRecoveryFiles(const FileDivider& job, std::uint64_t divideSize) {
    if (job.recoveryCount == 0) return nullptr;
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t offset = 0; offset < job.inputSize; offset += divideSize) {
        lengths.push_back(std::min(divideSize, job.inputSize - offset));
    }
    auto recovery = std::make_unique<RecoveryFiles>(FileNames(job.piecePaths), std::move(lengths),
                                                    SliceSizeForPiece(divideSize), job.recoveryCount,
                                                    RecoveryMemoryBudget());
    recovery->Start(*job.input);
    return recovery;
}

// Copies the input opened in planning into the pieces, showing progress,
// feeding the input's MD5 (checksum, or the recovery files' own pass, on
// this thread), the sums when the checksum file is wanted and the recovery
// data (on the copier), and starting each piece's write-back as it is
// closed, with the background flush told of each chunk and piece. Returns
// true when the input changed while it was read.
bool CopyPieces(FileIO_Factory& files, FileDivider& job, std::uint64_t divideSize, RunProgress& shown,
                Checksum& checksum, bool sumsWanted, PieceSums& sums, RecoveryFiles* recovery, BackgroundFlush& along) {
    CopyPlan plan;
    plan.openSources.push_back({std::move(job.input), job.inputSize});
    plan.startFlushes = true;
    plan.flushAlong = &along;
    for (const std::wstring& piece : job.piecePaths) plan.destinations.push_back({piece, nullptr, divideSize});
    plan.bytesNeeded = checksum.Started() || recovery != nullptr;
    plan.waits = job.copyWaits;
    if (recovery != nullptr) plan.chunksInFlight = 16;  // four threads or more on as few cores
    if (sumsWanted || recovery != nullptr) {
        plan.onCopier = [&sums, sumsWanted, recovery](std::size_t, std::size_t piece, const unsigned char* data,
                                                      std::uint32_t count) {
            if (sumsWanted) sums.Add(piece, data, count);
            if (recovery != nullptr) recovery->AddOnCopier(piece, data, count);
        };
    }
    return !CopyStream(files, std::move(plan), [&](const unsigned char* data, std::uint32_t count) {
                shown.Count(count);
                if (recovery != nullptr) {
                    recovery->AddOnCaller(data, count);
                } else {
                    checksum.Add(data, count);
                }
            }).empty();
}

// Writes the recovery index and volumes under their temporary names, each
// closed (checked) once its write-back has started, as the pieces are,
// counting the work in shown. Returns false when a cancel stopped it.
bool WriteRecoveryFiles(FileIO_Factory& files, const FileDivider& job, RecoveryFiles& recovery, WholeFiles& outputs,
                        RunProgress& shown, BackgroundFlush& along) {
    return recovery.Write(
        files, job.piecePaths, outputs, job.recoveryIndexPath, job.recoveryVolumePaths,
        [&shown](std::uint64_t count) { shown.Count(count); },
        [&along](FileIO_IF& file) {
            along.Wrote(file.Size());
            file.StartFlush();
            along.Finished(file);
            file.Close();
        });
}

// The input's MD5 and the sums file's text, when both could be computed;
// otherwise says so and returns false.
bool FinishDigests(const FileDivider& job, Checksum& checksum, PieceSums& sums, const RecoveryFiles* recovery,
                   std::string& digest, std::string& sumsText) {
    digest = recovery != nullptr ? recovery->InputDigest() : checksum.Finish();
    sumsText = sums.Finish(FileNames(job.piecePaths));
    if (!digest.empty() && !sumsText.empty()) return true;
    WriteLine(std::wstring(digest.empty() ? L"MD5" : L"SHA-256") +
              L" could not be computed; no checksum file and no sums file were written.");
    return false;
}

// After the copy: the recovery files, then the sums file (when wanted), one
// flush of everything, the recovery files' names, then the checksum file,
// when they may be written, all on the disk before a Success, and the run's
// result.
int Conclude(FileIO_Factory& files, const FileDivider& job, FileSystemFlush& written, BackgroundFlush& along,
             RunProgress& shown, bool inputChanged, Checksum& checksum, bool checksumWanted, PieceSums& sums,
             RecoveryFiles* recovery) {
    // A canceled run's digest covers only the bytes read, and the join
    // script still names every planned piece: a checksum file would vouch
    // for the truncated file that script builds. After a change of the input
    // the digest may miss bytes that the pieces hold. The flag is read once,
    // so the file and the result always agree.
    const bool canceled = g_divideProgress.cancelRequested;
    // A piece that does not begin as it did before the copy got the
    // constants of another file order: its recovery data would repair
    // nothing.
    if (inputChanged || (!canceled && recovery != nullptr && !recovery->MatchesStart())) {
        WriteLine(checksumWanted ? L"The input file changed while it was read; the pieces may not match it, "
                                   L"and no checksum file was written."
                                 : L"The input file changed while it was read; the pieces may not match it.");
        return GeneralError;
    }
    if (canceled) return Canceled;
    WholeFiles recoveryOutputs(files);  // removes what it did not publish on every way out
    if (recovery != nullptr && !WriteRecoveryFiles(files, job, *recovery, recoveryOutputs, shown, along)) return Canceled;
    std::string digest, sumsText;
    const bool digests = checksumWanted && FinishDigests(job, checksum, sums, recovery, digest, sumsText);
    if (digests) WriteNewFile(files, CreateBinary, job.sumsPath, sumsText);
    written.Flush();
    recoveryOutputs.Publish();
    if (digests) WriteNewFile(files, CreateText, job.checksumPath, digest, Flushed::Now);
    FlushFolder(OutputFolder(job));
    return checksumWanted && !digests ? GeneralError : Success;
}
}  // namespace

int FileDivider::Divide(const wchar_t* inputPath, const wchar_t* outputFolder, std::uint64_t divideSize,
                        bool makeChecksum, std::uint32_t recoveryCount) {
    return RunOnPlatform([&](FileIO_Factory& files, Hash_Factory& hashes) {
        return DivideWith(files, hashes, inputPath, outputFolder, divideSize, makeChecksum, recoveryCount);
    });
}

int FileDivider::DivideWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* inputPath,
                            const wchar_t* outputFolder, std::uint64_t divideSize, bool makeChecksum,
                            std::uint32_t recoveryCount) {
    this->recoveryCount = recoveryCount;  // before planning, which may count on it
    const int result = RunReportingFailures([&] {
        g_divideProgress.cancelRequested = false;
        PrepareWith(files, inputPath, outputFolder, divideSize);
        CheckOutputs();
        // Opened before the first output is written: its flush reports every
        // failed write-back since.
        FileSystemFlush written(OutputFolder(*this));
        BackgroundFlush along(OutputFolder(*this));
        // Before the first output is written: it reads the input, which may
        // fail.
        const std::unique_ptr<RecoveryFiles> recovery = StartRecoveryFiles(*this, divideSize);
        WriteJoinScript(files, *this, inputPath);
        // With recovery files the input's MD5 comes from their pass over the
        // bytes, which hashes each piece alongside (the same digest).
        Checksum checksum(hashes, makeChecksum && recovery == nullptr);
        const bool checksumWanted = checksum.Started() || (makeChecksum && recovery != nullptr);
        PieceSums sums(hashes);
        // The whole run's work: the copy, then the recovery files.
        RunProgress shown(inputSize + (recovery ? recovery->WorkAfterCopy() : 0));
        const bool inputChanged =
            CopyPieces(files, *this, divideSize, shown, checksum, checksumWanted, sums, recovery.get(), along);
        return Conclude(files, *this, written, along, shown, inputChanged, checksum, checksumWanted, sums,
                        recovery.get());
    });
    input.reset();  // a run that failed before its copy still has it open
    return result;
}
