#pragma once
// Reading PAR2 files that come from anyone. A file is scanned as
// par2cmdline scans it: at each position a packet is taken when its magic,
// length (at least 64, a multiple of 4, within the file) and MD5 are right,
// and the scan goes on after it; otherwise the scan moves one byte on and
// looks for the next magic, so garbage between packets is skipped.
//
// Packets are kept per recovery set id, the first copy of each kind (Main;
// FileDesc, IFSC per file id; RecvSlic per exponent; Creator). A Main packet
// counts only when the set id is the MD5 of its body, a FileDesc only when
// its file id is that of its content. A recovery packet's data is not
// copied: its MD5 is checked as the scan reads it through, and its place is
// kept (file, offset). The file is read forward through one window of
// 1 MiB, each byte once however small its packets; hashing packets that
// overlap, or reading again what the window let go, is work bounded per
// file by twice its size plus 16 MiB, so hostile overlapping packets cost
// no more than that (the scan then says it was cut short). Bounds on what is
// kept: critical packets of at most 1 MiB, slice checksums of at most 32768
// slices, 16 sets per reader, 32 MiB of kept content in all (a set of
// 32768 pieces takes about 15 MiB; Sets() copies it; a recovery packet
// costs 256 bytes, so 131072 of them fit).
//
// What a set states is checked against what is there before it is used:
// its slice size against its largest file (no larger than that rounded up
// to 4, unless recovery data of that size is there), its slice checksums
// against its files' lengths, a recovery packet's data against the slice
// size. No slice is then larger than the bytes present, nor work
// proportional to what a sender states rather than to what is there.
//
// A joiner's use: ScanFile the index and each volume beside the pieces
// (IsRecoveryVolumeName), each through a read-at on the file opened as the
// pieces are; keep every one of Sets() for which SetMismatch(reading, piece
// names) is "" (the pieces choose among them), and print a line for each
// other one and ignore it. Check
// each present piece with Par2FileChecksums against its Par2File (length
// and slices): a slice that differs, or every slice of a missing or
// wrongly sized piece, is missing (input slice FirstSliceOf(k) + j). Then
// rebuild as ReedSolomon.h says, with set.recovery for the exponents and
// the places of their data.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "recovery/Par2Packets.h"

// Fills buffer with the count bytes at offset of the file being scanned (all
// within its size), or throws.
using Par2ReadAt = std::function<void(std::uint64_t offset, unsigned char* buffer, std::size_t count)>;

constexpr std::uint64_t kLargestCriticalPacket = 1048576;
constexpr std::size_t kLargestSetCount = 16;
constexpr std::uint64_t kLargestKeptBytes = 32ull << 20;

struct Par2RecoverySlice {
    std::uint32_t exponent = 0;
    std::size_t file = 0;          // the caller's number of the file that holds it
    std::uint64_t dataOffset = 0;  // where its data starts in that file
};

// A set as its packets describe it.
struct Par2Set {
    Par2Hash id{};
    std::uint64_t sliceSize = 0;
    std::vector<Par2File> files;                // in set order, each with its slice checksums
    std::vector<Par2RecoverySlice> recovery;    // of data sliceSize bytes, by exponent
    std::string creator;

    // The number of the first input slice of files[index]; of all for files.size().
    std::uint32_t FirstSliceOf(std::size_t index) const;
};

struct Par2SetReading {
    Par2Set set;
    std::string fault;  // "" when the set is whole, else what it lacks
};

struct Par2FileScan {
    std::size_t packets = 0;          // packets taken
    std::size_t recoverySlices = 0;   // of them, recovery packets
    std::uint64_t bytesInNoPacket = 0;  // garbage, damaged packets, a packet cut by the file's end
    bool cutShort = false;            // the bound on work stopped the scan

    bool Whole() const { return bytesInNoPacket == 0 && !cutShort; }
};

class Par2SetReader {
public:
    // Scans the fileSize bytes that readAt gives; file is given back in the
    // recovery slices found there. Throws what readAt throws, and
    // std::bad_alloc.
    Par2FileScan ScanFile(std::size_t file, std::uint64_t fileSize, const Par2ReadAt& readAt);
    // Every set seen, in the order its first packet came.
    std::vector<Par2SetReading> Sets() const;

private:
    struct Parts {
        bool haveMain = false;
        std::uint64_t sliceSize = 0;
        std::vector<Par2Hash> fileIds;
        std::map<Par2Hash, Par2File> descriptions;
        std::map<Par2Hash, std::vector<Par2SliceChecksum>> checksums;
        std::map<std::uint32_t, std::pair<Par2RecoverySlice, std::uint64_t>> recovery;  // and data length
        bool haveCreator = false;
        std::string creator;
    };
    // Keeps a checked packet (body as ReadPacket gives it) when it is new and
    // well formed; says whether it did.
    bool Take(std::size_t file, std::uint64_t offset, const unsigned char* header, const std::string& body,
              std::uint64_t length);
    Parts* PartsOf(const Par2Hash& setId);

    std::vector<std::pair<Par2Hash, Parts>> sets_;
    std::uint64_t kept_ = 0;
};

// "" when set is whole and its files are exactly the pieces pieceNames
// (UTF-8, each once), else a sentence saying how it differs (naming a file
// of the set that is no piece). Every name a sender wrote is cut to about
// 100 bytes in the sentences here.
std::string SetMismatch(const Par2SetReading& reading, const std::vector<std::string>& pieceNames);
