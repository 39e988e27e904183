#pragma once
// The rebuild stage of a join, present when PAR2 recovery sets beside the
// plan (RecoverySet.h) match its pieces. It takes part in the join's one
// copy (FileJoiner.cpp) and rebuilds the slices that are lost or damaged:
//
//   before the copy  the pieces are judged by the set's sizes: one missing,
//                    unreadable or of another size is lost, its range read
//                    as zeros. Its slices are solved for (RepairSolution)
//                    with the first set that can rebuild them;
//   in the copy      each piece is checked on the copier thread (its
//                    SHA-256 by PieceVerifier, else its checksums in every
//                    set) and the MD5 of its first 16 KiB noted. The whole
//                    MD5 runs on the calling thread up to the first lost
//                    piece, its state kept at each piece's start. When the
//                    lost slices' sums fit the memory budget, each present
//                    slice's share of them is summed into one buffer per
//                    lost slice (the region kernels on every core), and
//                    the copy stops at the first lost piece: the pieces
//                    after it are read meanwhile by a survey of their own
//                    (its own copier, checks and sums; with buffers of its
//                    own when twice the sums fit, else after the copy),
//                    nothing written, so that the MD5 of the first pieces
//                    and the reading of the rest overlap; the survey then
//                    adds in the recovery slices that rebuild them;
//   after the copy   the set that agrees with most pieces is taken. Pieces
//                    that the checksum file (the MD5 of all of them) or the
//                    sums file (each one's SHA-256) vouch for as found are
//                    used as found, whatever a set says. Otherwise the holes
//                    are the lost pieces' slices and, of a damaged piece, the
//                    slices that differ from the set. When they are the
//                    slices summed, the buffers become the rebuilt slices
//                    band by band; then the rest is copied on, the
//                    rebuilt pieces from memory, each output byte written
//                    once and in order, the MD5 resuming over it, and every
//                    piece of it checked again (a present one that differs
//                    now changed between the two readings). Else (a damaged
//                    piece, another set, too little memory) the rest is
//                    copied with zeros for the lost pieces, the present
//                    slices are read band by band as the copy left them,
//                    and the rebuilt pieces are checked against the set and
//                    the sums file while the MD5 resumes from the first of
//                    them to the end, over the joined data: the output, or,
//                    when only verifying, the pieces again with the rebuilt
//                    slices laid over them.
//
// Progress: the run's total counts every byte copied or surveyed, the
// recovery slices read and what is read after the copy, so that the dots go
// on to the end; it is set again once the holes are known.
//
// Where the rebuilt slices are kept: summed ones in their sums until the
// rest is copied; else a join writes them into its output, a verification
// keeps them in memory within the budget, else in a nameless scratch file
// of their size (never the whole file).
//
// Memory: at most the budget (RebuildMemoryBudget: a quarter of the
// machine's memory) for the slices summed (twice, while the survey sums
// beside the copy) or kept, else r + 2 bands of 1 MiB (r the slices
// rebuilt). Open files: the output, one piece at a time per reader (two
// while the survey runs), and the volumes that hold the chosen recovery
// slices.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/CopyPipeline.h"
#include "engine/join/JoinOutput.h"
#include "engine/join/JoinPlan.h"
#include "engine/join/JoinPreflight.h"
#include "engine/join/RecoverySet.h"
#include "fileio/FileIO_IF.h"
#include "hash/Hash_IF.h"
#include "hash/Md5.h"
#include "recovery/ReedSolomon.h"

class RunProgress;

// The bytes of rebuilt or summed slices this machine keeps in memory.
std::uint64_t RebuildMemoryBudget();

class JoinRebuild {
public:
    // Judges the pieces of survey by sets (not empty, from FindRecoverySets)
    // and prepares the sums of the lost slices; memoryBudget 0 means
    // RebuildMemoryBudget(). Throws JoinRefusal.
    JoinRebuild(FileIO_Factory& files, Hash_Factory& hashes, const JoinPlan& plan, const PieceSurvey& survey,
                const std::vector<FoundRecoverySet>& sets, std::uint64_t memoryBudget);
    ~JoinRebuild();
    JoinRebuild(const JoinRebuild&) = delete;
    JoinRebuild& operator=(const JoinRebuild&) = delete;

    std::uint64_t FullSize() const { return fullSize_; }
    std::uint64_t Total() const { return total_; }
    // The bytes the whole run is expected to work through, for its progress.
    std::uint64_t Work() const { return work_; }
    // Optional: where the copy of the rest adds how long its threads waited
    // (the benchmark).
    CopyWaits* copyWaits = nullptr;

    // The copy's parts: the pieces it reads (all, or those before the first
    // lost one when the rest is surveyed); piece index (from 0) opened, or
    // zeros when lost; the join's output kept for the rebuild, the copy
    // getting a view of it; each chunk on the copier thread; each chunk on
    // the calling thread, in stream order.
    std::size_t CopiedPieces() const { return surveyed_ ? firstLost_ : lost_.size(); }
    CopySource Open(std::size_t index, const PieceOpener& pieces) const;
    std::unique_ptr<FileIO_IF> KeepOutput(std::unique_ptr<FileIO_IF> output);
    void OnCopier(std::size_t piece, const unsigned char* data, std::uint32_t count);
    void OnChunk(const unsigned char* data, std::uint32_t count);

    // The survey of the pieces after the copy's: started before the copy,
    // waited for after it (the dots going on meanwhile). FinishSurvey
    // returns the pieces that changed while read, throws what the survey
    // threw, and says in hashFailed whether a SHA-256 could not be computed.
    // Nothing to do when the rest is not surveyed.
    void StartSurvey();
    std::vector<std::size_t> FinishSurvey(RunProgress& shown, bool& hashFailed);

    // After a copy that went well (sumsDamaged: the pieces the sums file's
    // check found damaged): rebuilds what is needed, checks it and
    // concludes the run, counting its work in shown and ending its line of
    // dots before any message. Returns its result. Throws JoinRefusal or
    // FileError.
    int Conclude(JoinOutput& output, bool verifyOnly, const std::vector<std::size_t>& sumsDamaged, RunProgress& shown);

    struct Slice {
        std::uint32_t input;   // its number in the set
        std::size_t piece;     // from 0
        std::uint64_t offset;  // in the joined file
        std::uint64_t length;  // bytes of it within the piece
    };
    class Kept;

private:
    struct Checks;
    class RestSurvey;
    std::vector<Slice> SlicesOf(const FoundRecoverySet& recovery, std::size_t piece) const;
    std::uint64_t LengthOf(std::size_t piece) const;
    std::uint64_t WorkAfterCopy(const FoundRecoverySet& recovery, const std::vector<Slice>& holes, bool summed) const;
    std::size_t ChooseSet(const std::vector<std::size_t>& sumsDamaged) const;
    std::vector<Slice> DamagedSlices(const FoundRecoverySet& recovery, std::size_t piece);
    void ReadAsCopied(std::size_t piece, std::uint64_t at, unsigned char* buffer, std::uint32_t count);
    void CheckPiece(Checks& checks, std::size_t piece, const unsigned char* data, std::uint32_t count,
                    unsigned char* const* sums);
    void Sum(unsigned char* const* sums, std::size_t piece, std::uint64_t inPiece, const unsigned char* data,
             std::uint32_t count);
    void AddRecoverySlices();
    void RebuildSummed(const FoundRecoverySet& recovery, const RepairSolution& solution);
    int CopyRebuiltRest(JoinOutput& output, bool verifyOnly, const FoundRecoverySet& recovery, RunProgress& shown);
    void CopyRestWithZeros(RunProgress& shown);
    void RebuildFromCopy(const FoundRecoverySet& recovery, const RepairSolution& solution, RunProgress& shown);
    int CheckAndConclude(JoinOutput& output, bool verifyOnly, const FoundRecoverySet& recovery, RunProgress& shown);
    int ReportRebuilt(JoinOutput& output, bool verifyOnly, const FoundRecoverySet& recovery,
                      std::vector<std::size_t> wrong, const std::string& md5Hex);
    void ReportLost(const std::vector<std::size_t>& pieces, bool haveSums) const;

    FileIO_Factory& files_;
    Hash_Factory& hashes_;
    const JoinPlan& plan_;
    const PieceSurvey& survey_;
    const std::vector<FoundRecoverySet>& sets_;
    const std::uint64_t budget_;
    std::uint64_t fullSize_ = 0, total_ = 0, work_ = 0;
    std::vector<bool> lost_;                     // per piece
    std::size_t firstLost_ = 0;                  // the piece count when none is
    bool surveyed_ = false;                      // the pieces after the first lost one, by the survey
    std::map<std::size_t, std::wstring> faults_;  // why each lost piece is

    // The copy's sums of the lost slices, for sets_[summedSet_].
    std::size_t summedSet_ = 0;
    std::vector<Slice> summedHoles_;
    RepairSolution summedSolution_;
    std::vector<std::unique_ptr<unsigned char[]>> sums_;
    std::vector<unsigned char*> sumPointers_;
    std::vector<unsigned char*> surveySums_;  // the survey's: sumPointers_ again when it runs after the copy

    // What the copier (checks_) and the survey's copier note of each piece.
    std::vector<Par2Hash> first16k_;  // per piece, zeros for a lost one
    std::unique_ptr<Checks> checks_;
    std::unique_ptr<RestSurvey> rest_;

    // The calling thread's MD5 (up to the first lost piece).
    Md5 md5_;
    std::uint64_t hashed_ = 0, hashedUpTo_ = 0;
    std::vector<Md5> md5AtPiece_;

    std::unique_ptr<FileIO_IF> output_;  // a join's, kept open
    std::size_t inOutput_ = 0;           // the pieces copied into it
    bool InOutput(std::size_t piece) const { return output_ && piece < inOutput_; }
    std::vector<Slice> holes_;           // rebuilt, in order
    std::unique_ptr<Kept> kept_;         // the rebuilt slices, when not in the output
};
