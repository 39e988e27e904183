#pragma once
// The rebuild stage of a join, present when PAR2 recovery sets beside the
// plan (RecoverySet.h) match its pieces. It takes part in the join's one
// copy (FileJoiner.cpp) and rebuilds the slices that are lost or damaged:
//
//   before the copy  the pieces are judged by the set's sizes: one missing,
//                    unreadable or of another size is lost, its range read
//                    as zeros. Its slices are solved for (RepairSolution)
//                    with the first set that can rebuild them;
//   in the copy      on the copier thread each piece is checked (its
//                    SHA-256 by PieceVerifier, else its checksums in every
//                    set) and the MD5 of its first 16 KiB noted. On the
//                    calling thread the whole MD5 runs up to the first lost
//                    piece, its state kept at each piece's start, and each
//                    present slice's share of the lost ones is summed into
//                    one buffer per lost slice (the region kernels on every
//                    core) when they fit the memory budget: past the first
//                    lost piece this thread has nothing else to do;
//   after the copy   the set that agrees with most pieces is taken. Pieces
//                    that the checksum file (the MD5 of all of them) or the
//                    sums file (each one's SHA-256) vouch for as found are
//                    used as found, whatever a set says. Otherwise the holes
//                    are the lost pieces' slices and, of a damaged piece, the
//                    slices that differ from the set. When they are the
//                    slices summed in the copy, the chosen recovery slices
//                    are added in from their volumes and the buffers become
//                    the rebuilt slices band by band; else (a damaged piece,
//                    another set, too little memory) the present slices are
//                    read band by band as the copy left them;
//   check            the rebuilt pieces are checked against the set and the
//                    sums file, and the MD5 resumes from the first of them to
//                    the end, over the joined data: the output, or, when only
//                    verifying, the pieces again with the rebuilt slices laid
//                    over them.
//
// Where the rebuilt slices are kept: a join writes them into its output; a
// verification keeps them in memory within the budget, else in a nameless
// scratch file of their size (never the whole file).
//
// Memory: at most the budget (RebuildMemoryBudget: a quarter of the
// machine's memory) for the slices summed or kept, else r + 2 bands of
// 1 MiB (r the slices rebuilt). Open files: the output, one piece at a time,
// and the volumes that hold the chosen recovery slices.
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

    // The copy's parts: piece index (from 0) opened, or zeros when lost;
    // the join's output kept for the rebuild, the copy getting a view of
    // it; each chunk on the copier thread; each chunk on the calling
    // thread, in stream order.
    CopySource Open(std::size_t index, const PieceOpener& pieces) const;
    std::unique_ptr<FileIO_IF> KeepOutput(std::unique_ptr<FileIO_IF> output);
    void OnCopier(std::size_t piece, const unsigned char* data, std::uint32_t count);
    void OnChunk(const unsigned char* data, std::uint32_t count);

    // After a copy that went well (sumsDamaged: the pieces the sums file's
    // check found damaged): rebuilds what is needed, checks it and
    // concludes the run. Returns its result. Throws JoinRefusal or FileError.
    int Conclude(JoinOutput& output, bool verifyOnly, const std::vector<std::size_t>& sumsDamaged);

    struct Slice {
        std::uint32_t input;   // its number in the set
        std::size_t piece;     // from 0
        std::uint64_t offset;  // in the joined file
        std::uint64_t length;  // bytes of it within the piece
    };
    class Kept;

private:
    std::vector<Slice> SlicesOf(const FoundRecoverySet& recovery, std::size_t piece) const;
    std::size_t ChooseSet(const std::vector<std::size_t>& sumsDamaged) const;
    std::vector<Slice> DamagedSlices(const FoundRecoverySet& recovery, std::size_t piece);
    void ReadAsCopied(std::size_t piece, std::uint64_t at, unsigned char* buffer, std::uint32_t count);
    void RebuildSummed(const FoundRecoverySet& recovery, const RepairSolution& solution);
    void RebuildFromCopy(const FoundRecoverySet& recovery, const RepairSolution& solution);
    int CheckAndConclude(JoinOutput& output, bool verifyOnly, const FoundRecoverySet& recovery);
    void ReportLost(const std::vector<std::size_t>& pieces, bool haveSums) const;

    FileIO_Factory& files_;
    Hash_Factory& hashes_;
    const JoinPlan& plan_;
    const PieceSurvey& survey_;
    const std::vector<FoundRecoverySet>& sets_;
    const std::uint64_t budget_;
    std::uint64_t fullSize_ = 0, total_ = 0;
    std::vector<bool> lost_;                     // per piece
    std::map<std::size_t, std::wstring> faults_;  // why each lost piece is

    // The copy's sums of the lost slices, for sets_[summedSet_].
    std::size_t summedSet_ = 0;
    std::vector<Slice> summedHoles_;
    RepairSolution summedSolution_;
    std::vector<std::unique_ptr<unsigned char[]>> sums_;
    std::vector<unsigned char*> sumPointers_;

    // The copier's notes.
    struct Checks;
    std::unique_ptr<Checks> checks_;

    // The calling thread's sums and MD5 (up to the first lost piece).
    void Sum(const unsigned char* data, std::uint32_t count);
    std::uint64_t streamAt_ = 0;
    Md5 md5_;
    std::uint64_t hashed_ = 0, hashedUpTo_ = 0;
    std::vector<Md5> md5AtPiece_;

    std::unique_ptr<FileIO_IF> output_;  // a join's, kept open
    std::vector<Slice> holes_;           // rebuilt, in order
    std::unique_ptr<Kept> kept_;         // the rebuilt slices, when not in the output
};
