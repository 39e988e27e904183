#pragma once
// The PAR2 recovery files of a divide run: the index "<stem>.par2" (the
// critical packets: Main, the description and slice checksums of every
// piece, Creator) and recoveryCount volumes, each one piece's worth of
// recovery slices followed by the critical packets, so that any one of them
// repairs without the index. Each piece is a file of the set
// (recovery/Par2Layout.h gives the slices). Every output byte is written
// once, and nothing is written but the outputs.
//
// Where the recovery data fits the memory budget (engine/divide/
// RecoveryMemory.h) it is summed in memory from the bytes the copy reads,
// and the input is read once. Past it, the copy only takes the checksums,
// and a second pass after it reads the pieces just written in bands, each
// band of every piece once, summing that band of every recovery slice in
// memory (budget / recovery slices bytes each) and writing it to the
// volumes, which are all open during that pass.
//
// A run uses one object in this order:
//  1. Start, before the copy: hashes the first 16 KiB of each piece's range
//     of the input (by offset, through the input the copy reads), which
//     gives every piece's file id, so the set's file order and each input
//     slice's constant; and takes the memory for the recovery data.
//  2. During the copy, for every chunk in stream order (a chunk never
//     crosses a piece's end), the work of two lanes:
//     - the piece's MD5s (whole, first 16 KiB, each slice), beside the
//       input's MD5;
//     - each slice's CRC32 and, in memory, the chunk multiplied into every
//       recovery slice: at once with four recovery slices or fewer, else
//       copied into a batch of 16 MiB. A full batch is multiplied on a
//       thread of its own (its work spread over enough of the cores,
//       base/WorkerPool.h, to keep pace), while the other batch is filled;
//       the last batch once the last piece is whole.
//     On two cores, AddOnCaller hashes the input and the piece in one
//     interleaved pass (less work in all than two apart) and AddOnCopier
//     takes the second lane on the copier thread. With more, AddOnCaller
//     runs both lanes on threads of their own (base/SideThread.h) while the
//     calling thread hashes the input alone, as in a split without
//     recovery, and AddOnCopier does nothing: the copier, which also takes
//     each piece's SHA-256, is not slowed.
//     Each lane's members are its own.
//  3. After the copy (both threads joined), unless it was canceled or failed
//     or the input changed: MatchesStart (the pieces' first 16 KiB hashed as
//     in Start, every piece whole), then Write, which counts its work as it
//     goes (WorkAfterCopy in all) and stops at a cancel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/SideThread.h"
#include "engine/divide/WholeFiles.h"
#include "fileio/FileIO_IF.h"
#include "hash/Md5.h"
#include "recovery/Par2Packets.h"

class RecoveryFiles {
public:
    // A set over the pieces named pieceNames (bare, piece 1 first) of
    // pieceLengths bytes (each > 0, the first the longest) in slices of
    // sliceSize (SliceSizeForPiece of the first, a multiple of 4), with
    // recoveryCount volumes (> 0) of the first piece's count of slices,
    // summed in memory when they take at most memoryBudget bytes. The
    // input slices must be at most kLargestInputSliceCount (planning
    // refuses more).
    RecoveryFiles(const std::vector<std::wstring>& pieceNames, std::vector<std::uint64_t> pieceLengths,
                  std::uint64_t sliceSize, std::uint32_t recoveryCount, std::uint64_t memoryBudget);
    ~RecoveryFiles();
    RecoveryFiles(const RecoveryFiles&) = delete;
    RecoveryFiles& operator=(const RecoveryFiles&) = delete;

    // Step 1, as above: reads input by offset (its position is kept).
    // Throws FileError, or std::bad_alloc when the memory can not be had.
    void Start(FileIO_IF& input);

    // Step 2 on the calling thread: the next count bytes of the stream.
    void AddOnCaller(const unsigned char* data, std::uint32_t count);
    // Step 2 on the copier thread: the next count bytes of piece (from 0).
    void AddOnCopier(std::size_t piece, const unsigned char* data, std::uint32_t count);

    // The MD5 of everything given to AddOnCaller, as 32 lower-case hex digits.
    std::string InputDigest() const;
    // True when every piece was given whole and its first 16 KiB hashed as
    // Start read them: the data the constants were chosen for.
    bool MatchesStart() const;

    // True when the recovery data is computed after the copy, from the pieces.
    bool SecondPass() const { return !inMemory_; }
    // The bytes Write counts: the recovery data hashed and written, and the
    // pieces read in a second pass.
    std::uint64_t WorkAfterCopy() const;

    // Step 3: creates indexPath and each of volumePaths through outputs,
    // writes them (reading the pieces at piecePaths in a second pass) and
    // hands each to finish (which starts its flush and closes it, checking
    // the close). Calls count with the bytes of each step of work done; a
    // cancel (g_divideProgress) is seen between steps and returns false,
    // the files unfinished. Throws FileError, and SundrixError when a piece
    // read back is not what the copy wrote.
    bool Write(FileIO_Factory& files, const std::vector<std::wstring>& piecePaths, WholeFiles& outputs,
               const std::wstring& indexPath, const std::vector<std::wstring>& volumePaths,
               const std::function<void(std::uint64_t)>& count, const std::function<void(FileIO_IF&)>& finish);

    // The Creator packet's text: "Sundrix <version>".
    static std::string Creator();
    // The set's slice size and the recovery slices each volume holds.
    std::uint64_t SliceSize() const { return sliceSize_; }
    std::uint32_t SlicesPerVolume() const { return slicesPerVolume_; }

private:
    struct FreeMemory {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    // bytes of zeros, or null when they can not be had.
    static std::unique_ptr<unsigned char, FreeMemory> ZeroedMemory(std::size_t bytes);

    // Bytes of one input slice at offset at within it; bytes is even (an
    // odd end of a slice completed with a zero).
    struct Source {
        std::uint32_t inputSlice;
        const unsigned char* data;
        std::uint32_t bytes;
        std::uint64_t at;
    };
    // regions[e * span + at + w] ^= coefficient(inputSlice, e) * data[w] for
    // every source, recovery slice e and byte w < bytes, spread over at most
    // threads of the cores (base/WorkerPool.h).
    void MultiplyAdd(const std::vector<Source>& sources, unsigned char* regions, std::uint64_t span,
                     std::size_t threads = SIZE_MAX);
    // The first lane: the bytes of the stream that belong to pieces, added
    // to their checksums (and to the input's MD5, when given).
    void AddToPieces(const unsigned char* data, std::uint32_t count, Md5* input);
    // The second lane: the next count bytes of piece, to its slices' CRC32s
    // and the recovery data.
    void AddToSlices(std::size_t piece, const unsigned char* data, std::uint32_t count);
    // Multiplies bytes of inputSlice at offset at into the memory at once,
    // on this thread: with a few recovery slices the work is small, and a
    // batch would gain nothing but a copy (chunks of large slices add to
    // different bytes).
    void MultiplyAddNow(std::uint32_t inputSlice, const unsigned char* data, std::uint32_t bytes, std::uint64_t at);
    // Copies bytes of inputSlice at offset at into the batch being filled,
    // which is multiplied into the memory once it is full.
    void Stage(std::uint32_t inputSlice, const unsigned char* data, std::uint32_t bytes, std::uint64_t at);
    // Starts the multiply-add of the batch being filled, once the other's
    // has ended, and fills the other next.
    void MultiplyAddStaged();
    // The recovery data in memory, written volume after volume.
    bool WriteFromMemory(WholeFiles& outputs, const std::vector<std::wstring>& volumePaths, const std::string& critical,
                         const Par2Hash& setId, const std::function<void(std::uint64_t)>& count,
                         const std::function<void(FileIO_IF&)>& finish);
    // The recovery data computed band by band from the pieces.
    bool WriteInBands(FileIO_Factory& files, const std::vector<std::wstring>& piecePaths, WholeFiles& outputs,
                      const std::vector<std::wstring>& volumePaths, const std::string& critical, const Par2Hash& setId,
                      const std::function<void(std::uint64_t)>& count, const std::function<void(FileIO_IF&)>& finish);
    // The critical packets of the set, from the pieces' checksums.
    std::string CriticalPacketsOfSet(Par2Hash& setId) const;

    std::vector<std::string> names_;  // UTF-8
    std::vector<std::uint64_t> lengths_;
    std::uint64_t sliceSize_;
    std::uint32_t slicesPerPiece_;
    std::uint32_t slicesPerVolume_;
    std::uint32_t recoverySlices_;
    std::uint64_t budget_;
    bool inMemory_ = false;
    std::vector<Par2Hash> preRead_;         // each piece's first 16 KiB, from Start
    std::vector<std::uint32_t> firstSlice_;  // each piece's first input slice in set order
    std::unique_ptr<unsigned char, FreeMemory> data_;  // in memory: recovery slice e at e * sliceSize_

    // The calling thread's; with lanes, the first lane's but for input_.
    Md5 input_;
    std::size_t callerPiece_ = 0;
    std::uint64_t callerOffset_ = 0;  // within callerPiece_
    std::unique_ptr<Par2FileChecksums> pieceSums_;
    std::vector<Par2File> files_;  // the pieces done, their CRC32s still 0

    // The second lane's.
    std::size_t copierPiece_ = 0;
    std::uint64_t copierOffset_ = 0;  // within copierPiece_
    std::uint32_t sliceCrc_ = 0;
    std::vector<std::vector<std::uint32_t>> crcs_;  // per piece, per slice
    // In memory: two batches, one filled while the other is multiplied.
    struct Batch {
        std::vector<unsigned char> bytes;  // of sources
        std::size_t used = 0;
        std::vector<Source> sources;
    };
    Batch batches_[2];
    std::size_t filling_ = 0;  // the batch being filled
    SideThread multiplier_;     // waited for before the batches and data_ go
    // With three cores or more, the threads of the two lanes.
    struct Lanes {
        SideThread pieces, slices;
    };
    std::unique_ptr<Lanes> lanes_;  // last: the lanes end before the multiplier
};
