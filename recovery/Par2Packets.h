#pragma once
// The packets of a PAR2 recovery set, as bytes. Every packet is a 64-byte
// header (magic "PAR2\0PKT", u64 length of the whole packet, MD5 of what
// follows the MD5 field, recovery set id, 16-byte type) and a body whose
// length is a multiple of 4; integers are little-endian.
//
// What a writer needs, in the order it needs it:
//  - each file (piece) described by Par2File: its name (UTF-8, bare), length,
//    MD5, MD5 of its first 16 KiB, and per slice the MD5 and CRC32 of the
//    slice zero-padded to the slice size (Par2FileChecksums computes them
//    from the file's bytes in one pass);
//  - the files ordered by file id (SortByFileId): that order numbers the
//    input slices, and with them the constants of the recovery data
//    (ReedSolomon.h), so it must be known before the first byte of recovery
//    data is computed. A file's id needs only its name, length and the MD5
//    of its first 16 KiB: a divider that computes the recovery data in its
//    one pass reads the first 16 KiB of every piece's range of the input
//    before the pass (16 KiB per piece, hashed only), and in the pass checks
//    each piece's md5First16k against it, failing as for a changed input
//    when they differ. (par2cmdline takes the Main packet's order as given,
//    but the format requires this order and other clients may rely on it.);
//  - the critical packets (CriticalPackets): Main, then FileDesc and IFSC of
//    every file, then Creator; the same bytes go into the index file and
//    every volume;
//  - per recovery slice a RecvSlic packet: RecoveryPacketHeader followed by
//    the slice's data. Its MD5 covers the data, so it is computed by
//    RecoveryPacketHash once the data is final (read back from the volume).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hash/Md5.h"

using Par2Hash = std::array<unsigned char, 16>;  // an MD5, a file id or a recovery set id

constexpr std::size_t kPacketHeaderSize = 64;
constexpr std::size_t kRecoveryPacketHeaderSize = 68;  // the header and the exponent
constexpr std::uint64_t kFirst16k = 16384;             // the prefix a file id is computed from

extern const unsigned char kPacketMagic[8];
// The packet types, 16 bytes each.
extern const unsigned char kMainType[16];
extern const unsigned char kFileDescType[16];
extern const unsigned char kSliceChecksumType[16];  // IFSC
extern const unsigned char kRecoverySliceType[16];  // RecvSlic
extern const unsigned char kCreatorType[16];

struct Par2SliceChecksum {
    Par2Hash md5;  // of the slice zero-padded to the slice size
    std::uint32_t crc32 = 0;
    bool operator==(const Par2SliceChecksum& other) const { return md5 == other.md5 && crc32 == other.crc32; }
};

struct Par2File {
    std::string name;  // UTF-8, as the file is named beside the set
    std::uint64_t length = 0;
    Par2Hash md5;
    Par2Hash md5First16k;  // of the first 16 KiB, of the whole file if shorter
    std::vector<Par2SliceChecksum> slices;
};

// A file's id: MD5 of (MD5 of its first 16 KiB, u64 length, name bytes).
Par2Hash FileId(const Par2Hash& md5First16k, std::uint64_t length, const std::string& name);
Par2Hash FileId(const Par2File& file);
// Whether id a comes before b: ids compare as 128-bit little-endian numbers.
bool FileIdBefore(const Par2Hash& a, const Par2Hash& b);
// The files in the set's order (by file id). Never throws but std::bad_alloc.
std::vector<Par2File> SortByFileId(std::vector<Par2File> files);

// The recovery set id: MD5 of the Main packet's body for sliceSize and the
// ids of sortedFiles (in set order, all recoverable).
Par2Hash RecoverySetId(std::uint64_t sliceSize, const std::vector<Par2File>& sortedFiles);

// Whole packets (header and body) of the set setId.
std::string MainPacket(std::uint64_t sliceSize, const std::vector<Par2File>& sortedFiles);
std::string FileDescriptionPacket(const Par2Hash& setId, const Par2File& file);
std::string SliceChecksumPacket(const Par2Hash& setId, const Par2File& file);
std::string CreatorPacket(const Par2Hash& setId, const std::string& creator);
// Main, every file's FileDesc and IFSC, and Creator, for sortedFiles (in
// set order) cut in slices of sliceSize.
std::string CriticalPackets(std::uint64_t sliceSize, const std::vector<Par2File>& sortedFiles,
                            const std::string& creator);

// The MD5 of a RecvSlic packet, fed with its data in order, in any pieces.
class RecoveryPacketHash {
public:
    RecoveryPacketHash(const Par2Hash& setId, std::uint32_t exponent);
    void Update(const void* data, std::size_t count) { md5_.Update(data, count); }
    Par2Hash Digest() const { return md5_.Digest(); }

private:
    Md5 md5_;
};

// The first 68 bytes of the RecvSlic packet of exponent whose data is
// sliceSize bytes with the MD5 packetHash (RecoveryPacketHash).
std::string RecoveryPacketHeader(const Par2Hash& setId, std::uint32_t exponent, std::uint64_t sliceSize,
                                 const Par2Hash& packetHash);

// A file's checksums from its bytes given in order, in pieces of any size:
// its MD5, the MD5 of its first 16 KiB and, per slice of sliceSize (a
// positive multiple of 4), the slice's MD5 and CRC32, the last one zero-padded.
// A file of one slice shares one MD5 stream between the file and the slice.
class Par2FileChecksums {
public:
    // withCrcs false leaves every slice's CRC32 at 0, for a caller that
    // computes them elsewhere (on another thread) and fills them in.
    explicit Par2FileChecksums(std::uint64_t sliceSize, bool withCrcs = true)
        : sliceSize_(sliceSize), withCrcs_(withCrcs) {}
    void Update(const void* data, std::size_t count);
    // Update, also adding the same bytes to other (a whole input's MD5) in
    // the same pass, at little more than the cost of one stream.
    void UpdateAlongside(Md5& other, const void* data, std::size_t count);
    // The checksums of what was given, under name. The object is spent.
    Par2File Finish(const std::string& name);

private:
    void Add(const void* data, std::size_t count, Md5* other);
    void FinishSlice();

    std::uint64_t sliceSize_;
    bool withCrcs_;
    std::uint64_t length_ = 0;
    Md5 file_;
    Par2Hash first16k_{};
    bool haveFirst16k_ = false;
    Md5 slice_;  // the current slice, when the file is more than one slice
    std::uint64_t sliceFilled_ = 0;
    std::uint32_t sliceCrc_ = 0;
    std::vector<Par2SliceChecksum> slices_;
};
