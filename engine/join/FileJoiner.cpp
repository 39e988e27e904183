// The joiner: one join or verification from plan to result code, in stages
// that each own what they hold:
//
//   plan       (JoinPlan)       the join script or sums file, found from what
//                               the user gave and read (only what the divider
//                               writes is accepted), then the checksum file
//                               and sums file beside it;
//   output     (JoinOutput)     the names written under, checked free;
//   preflight  (JoinPreflight)  every piece opened once without following
//                               links, its identity and size noted, then
//                               judged: all present, no piece past the last,
//                               sizes as the divider cuts (a truncated copy is
//                               caught in a moment instead of after hashing
//                               gigabytes);
//   copy       (CopyStream)     the divider's copy turned round, one source
//                               per piece, opened when its turn comes and
//                               read only when it is the file the preflight
//                               saw; the MD5 on this thread, each piece's
//                               SHA-256 on the copier (PieceVerifier);
//   conclusion (JoinConclusion) the outcome said, and the data published,
//                               kept as a mismatch or removed (JoinOutput).
//
//   rebuild    (JoinRecovery)   present when PAR2 recovery files beside the
//                               plan match its pieces: it judges the pieces
//                               by the set instead of the preflight's rules
//                               and sums, on the copier, the present slices'
//                               share of the lost ones, the copy ending at
//                               the first lost piece while a survey of its
//                               own reads and sums the rest beside it (or
//                               gives the copy zeros for a lost piece); after
//                               the copy it rebuilds the slices lost or
//                               damaged, copies on the rest, checks them and
//                               resumes the MD5 over them, then hands the
//                               outcome to the same conclusion. The line of
//                               dots goes on to its end.
//
// All the checks come before anything is created.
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
// The run never holds a name per piece (the plan gives their number), so a
// plan of millions of pieces takes little memory: the sums file costs 32
// bytes per piece, the preflight 24 per piece present.
#include "engine/join/FileJoiner.h"

#include <iostream>
#include <limits>

#include "engine/Checksum.h"
#include "engine/CopyPipeline.h"
#include "engine/DivideProgress.h"
#include "engine/FileNameRules.h"
#include "engine/ResultCode.h"
#include "engine/RunGuard.h"
#include "engine/RunProgress.h"
#include "engine/join/JoinConclusion.h"
#include "engine/join/JoinFiles.h"
#include "engine/join/JoinOutput.h"
#include "engine/join/JoinPreflight.h"
#include "engine/join/JoinRecovery.h"
#include "engine/join/PieceVerifier.h"
#include "hash/Hash_IF.h"

namespace {
const auto Q = QuotedForMessage;

// A join's end at its first damaged piece; returns the run's result.
int StopAtDamagedPiece(const JoinPlan& plan, std::size_t index) {
    ReportDamagedPiece(plan, index);
    WriteJoinLine(L"Nothing was joined. Verifying (--verify) lists every damaged piece.");
    return ChecksumMismatch;
}

// Reads every piece (with a rebuild, those it copies; its survey of the
// rest beside) into destination (none when only verifying), feeding hash
// on this thread and the pieces' checks (and the rebuild, when there is
// one) on the copier; returns Success to go on, else the run's result. The
// line of dots is ended, unless a rebuild goes on with it.
int CopyPieces(const PieceOpener& pieces, const JoinPlan& plan, std::unique_ptr<FileIO_IF> destination,
               RunProgress& shown, bool bytesNeeded, const ChunkConsumer& hash, PieceVerifier& verifier,
               JoinRebuild* rebuild, CopyWaits* waits, FileIO_Factory& files) {
    CopyPlan copy;
    copy.sourceCount = rebuild ? rebuild->CopiedPieces() : plan.pieceCount;
    copy.openSourceAt = [&](std::size_t index) { return rebuild ? rebuild->Open(index, pieces) : pieces.Open(index); };
    CopyDestination stored;
    stored.file = std::move(destination);
    stored.size = std::numeric_limits<std::uint64_t>::max();
    copy.destinations.push_back(std::move(stored));
    copy.bytesNeeded = bytesNeeded;
    copy.waits = waits;
    if (verifier.Wanted() || rebuild) {
        copy.onCopier = [&](std::size_t source, std::size_t, const unsigned char* data, std::uint32_t count) {
            if (verifier.Wanted()) verifier.Add(source, data, count);
            if (rebuild) rebuild->OnCopier(source, data, count);
        };
    }
    std::vector<std::size_t> changed;
    bool hashFailed = false;  // in the rebuild's survey
    try {
        if (rebuild) rebuild->StartSurvey();
        changed = CopyStream(files, std::move(copy), [&](const unsigned char* data, std::uint32_t count) {
            shown.Count(count);
            hash(data, count);
        });
        if (rebuild) {
            const std::vector<std::size_t> more = rebuild->FinishSurvey(shown, hashFailed);
            changed.insert(changed.end(), more.begin(), more.end());
        }
    } catch (const DamagedPiece& damaged) {
        shown.EndLine();
        return StopAtDamagedPiece(plan, damaged.index);
    } catch (const JoinRefusal&) {
        shown.EndLine();
        throw;
    }
    const bool goesOn = rebuild && !g_divideProgress.cancelRequested && changed.empty() && !hashFailed;
    if (!goesOn) shown.EndLine();
    if (g_divideProgress.cancelRequested) return Canceled;
    for (std::size_t k : changed) {
        WriteJoinLine(L"The piece " + Q(plan.PiecePath(k + 1)) + L" changed while it was read; the data read may not match it.");
    }
    if (!changed.empty()) return GeneralError;
    if ((verifier.Wanted() && !verifier.Finish()) || hashFailed) {
        shown.EndLine();
        WriteJoinLine(L"SHA-256 could not be computed; the pieces were not checked.");
        return GeneralError;
    }
    if (verifier.StopsAtDamage() && !verifier.Damaged().empty()) return StopAtDamagedPiece(plan, verifier.Damaged().front());
    return Success;
}
}  // namespace

int FileJoiner::Join(const wchar_t* path, const wchar_t* outputFolder, bool verifyOnly) {
    return RunOnPlatform([&](FileIO_Factory& files, Hash_Factory& hashes) {
        return JoinWith(files, hashes, path, outputFolder, verifyOnly);
    });
}

int FileJoiner::JoinWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* path,
                         const wchar_t* outputFolder, bool verifyOnly) {
    return RunReportingFailures([&] {
        try {
            g_divideProgress.cancelRequested = false;
            JoinPlan plan = ReadJoinPlan(files, path);
            planPath = plan.planPath;
            pieceCount = plan.pieceCount;
            checksumPath = plan.checksumPath;
            sumsPath = plan.sumsPath;

            JoinOutput output(files, plan, outputFolder, verifyOnly);
            destinationPath = output.DestinationPath();
            temporaryPath = output.TemporaryPath();
            mismatchPath = output.MismatchPath();
            output.RefuseRebuildingOverOwnFiles();

            ReadPlanDigests(files, plan);
            const std::vector<FoundRecoverySet> recovery = FindRecoverySets(files, plan);
            if (verifyOnly && plan.expectedMd5.empty() && plan.sums.digests.empty() && recovery.empty()) {
                throw JoinRefusal{L"Neither the checksum file " + Q(plan.checksumPath) + L" nor the sums file " +
                                      Q(plan.sumsPath) + L" was found: there is nothing to verify against.",
                                  InputNotFound};
            }
            const PieceSurvey survey = SurveyPieces(files, plan);
            std::unique_ptr<JoinRebuild> rebuild;
            std::uint64_t fullSize = 0;
            std::uint64_t total = 0;
            if (!recovery.empty()) {
                rebuild = std::make_unique<JoinRebuild>(files, hashes, plan, survey, recovery, rebuildMemory);
                rebuild->copyWaits = copyWaits;
                fullSize = rebuild->FullSize();
                total = rebuild->Total();
            } else {
                total = RefuseUnusablePieces(plan, survey, fullSize);
            }
            output.RefuseTakenNames();

            // A verification stores nothing; a join that may rebuild keeps
            // its output open to read back and write into.
            std::unique_ptr<FileIO_IF> destination;
            if (!verifyOnly) destination = rebuild ? rebuild->KeepOutput(output.Create(true)) : output.Create(false);
            Checksum checksum(hashes, !plan.expectedMd5.empty() && !rebuild);
            PieceVerifier verifier(hashes, plan.sums, fullSize, total, !verifyOnly && !rebuild, 0,
                                   rebuild ? rebuild->CopiedPieces() : plan.pieceCount);
            RunProgress shown(rebuild ? rebuild->Work() : total);
            const int copied = CopyPieces(PieceOpener(files, plan, survey), plan, std::move(destination), shown,
                                          checksum.Started() || rebuild, [&](const unsigned char* data, std::uint32_t count) {
                                              if (rebuild) {
                                                  rebuild->OnChunk(data, count);
                                              } else {
                                                  checksum.Add(data, count);
                                              }
                                          },
                                          verifier, rebuild.get(), copyWaits, files);
            if (copied != Success) return copied;
            if (rebuild) {
                try {
                    return rebuild->Conclude(output, verifyOnly, verifier.Damaged(), shown);
                } catch (...) {
                    shown.EndLine();  // a message follows
                    throw;
                }
            }
            const std::string digest = plan.expectedMd5.empty() ? std::string() : checksum.Finish();
            return ConcludeJoin(plan, output, verifyOnly, digest, SumsChecks(plan, verifier.Damaged()));
        } catch (const JoinRefusal& refusal) {
            WriteJoinLine(refusal.message);
            return refusal.result;
        }
    });
}
