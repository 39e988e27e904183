#pragma once
// The PAR2 recovery files of a divide run, computed from the bytes as the
// copy reads them: the index "<stem>.par2" (the critical packets: Main, the
// description and slice checksums of every piece, Creator) and recoveryCount
// volumes, each one piece's worth of recovery slices followed by the
// critical packets, so that any one of them repairs without the index.
// Each piece is a file of the set (recovery/Par2Layout.h gives the slices).
//
// A run uses one object in this order:
//  1. Start, before the copy: hashes the first 16 KiB of each piece's range
//     of the input (by offset, through the input the copy reads), which
//     gives every piece's file id, so the set's file order and each input
//     slice's constant; and makes the scratch file the recovery data is
//     summed in (nameless: nothing is left after a cancel or a failure).
//  2. During the copy, for every chunk in stream order (a chunk never
//     crosses a piece's end):
//     - AddOnCaller on the calling thread: the input's MD5 and the piece's
//       MD5s (whole, first 16 KiB, each slice) in one interleaved pass;
//     - AddOnCopier on the copier thread: each slice's CRC32 and the chunk
//       multiplied into every recovery slice in the scratch file, in bands
//       of 256 KiB, 16 recovery slices at a time (memory stays about 4 MiB
//       whatever the piece size or the count of volumes).
//     The two threads touch disjoint members.
//  3. After the copy (both threads joined), unless it was canceled or failed
//     or the input changed: MatchesStart (the pieces' first 16 KiB hashed as
//     in Start, every piece whole), then Write.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileio/FileIO_IF.h"
#include "hash/Md5.h"
#include "recovery/Par2Packets.h"

class RecoveryFiles {
public:
    // A set over the pieces named pieceNames (bare, piece 1 first) of
    // pieceLengths bytes (each > 0, the first the longest) in slices of
    // sliceSize (SliceSizeForPiece of the first, a multiple of 4), with
    // recoveryCount volumes (> 0) of the first piece's count of slices. The
    // input slices must be at most kLargestInputSliceCount (planning
    // refuses more).
    RecoveryFiles(const std::vector<std::wstring>& pieceNames, std::vector<std::uint64_t> pieceLengths,
                  std::uint64_t sliceSize, std::uint32_t recoveryCount);
    ~RecoveryFiles();
    RecoveryFiles(const RecoveryFiles&) = delete;
    RecoveryFiles& operator=(const RecoveryFiles&) = delete;

    // Step 1, as above: reads input by offset (its position is kept) and
    // creates the scratch file in folder. Throws FileError.
    void Start(FileIO_IF& input, FileIO_Factory& files, const std::wstring& folder);

    // Step 2 on the calling thread: the next count bytes of the stream.
    void AddOnCaller(const unsigned char* data, std::uint32_t count);
    // Step 2 on the copier thread: the next count bytes of piece (from 0);
    // count is even unless the chunk ends the piece (a copy's chunks of
    // 1 MiB are). Throws FileError when the scratch file fails.
    void AddOnCopier(std::size_t piece, const unsigned char* data, std::uint32_t count);

    // The MD5 of everything given to AddOnCaller, as 32 lower-case hex digits.
    std::string InputDigest() const;
    // True when every piece was given whole and its first 16 KiB hashed as
    // Start read them: the data the constants were chosen for.
    bool MatchesStart() const;

    // Step 3: creates indexPath and then each of volumePaths (CreateBinary,
    // never over an existing file), writes them and hands each to finish
    // (which flushes and closes it, checking the close); then closes the
    // scratch file, whose data is dropped unwritten. Throws FileError.
    void Write(FileIO_Factory& files, const std::wstring& indexPath, const std::vector<std::wstring>& volumePaths,
               const std::function<void(FileIO_IF&)>& finish);

    // The Creator packet's text: "Sundrix <version>".
    static std::string Creator();
    // The set's slice size and the recovery slices each volume holds.
    std::uint64_t SliceSize() const { return sliceSize_; }
    std::uint32_t SlicesPerVolume() const { return slicesPerVolume_; }

private:
    // Adds the bytes of input slice (in set order) at offset within it to
    // every recovery slice in the scratch file.
    void AddToRecoverySlices(std::uint32_t inputSlice, std::uint64_t offset, const unsigned char* data,
                             std::uint32_t count);
    // Reads bytes of the scratch file at offset, zeros past what was written.
    void ReadScratch(unsigned char* buffer, std::uint32_t bytes, std::uint64_t offset);
    // The critical packets of the set, from the pieces' checksums.
    std::string CriticalPacketsOfSet(std::vector<Par2File>& sorted, Par2Hash& setId) const;

    std::vector<std::string> names_;  // UTF-8
    std::vector<std::uint64_t> lengths_;
    std::uint64_t sliceSize_;
    std::uint32_t slicesPerPiece_;
    std::uint32_t slicesPerVolume_;
    std::uint32_t recoverySlices_;
    std::vector<Par2Hash> preRead_;         // each piece's first 16 KiB, from Start
    std::vector<std::uint32_t> firstSlice_;  // each piece's first input slice in set order
    std::unique_ptr<FileIO_IF> scratch_;    // recovery slice e at e * sliceSize_

    // The calling thread's.
    Md5 input_;
    std::size_t callerPiece_ = 0;
    std::uint64_t callerOffset_ = 0;  // within callerPiece_
    std::unique_ptr<Par2FileChecksums> pieceSums_;
    std::vector<Par2File> files_;  // the pieces done, their CRC32s still 0

    // The copier thread's.
    std::size_t copierPiece_ = 0;
    std::uint64_t copierOffset_ = 0;  // within copierPiece_
    std::uint32_t sliceCrc_ = 0;
    std::vector<std::vector<std::uint32_t>> crcs_;  // per piece, per slice
    std::uint64_t written_ = 0;  // bytes of every recovery slice written to the scratch file so far
    std::vector<unsigned char> buffers_;  // the bands of a group of recovery slices, and a padded source
};
