// The PAR2 packet reader, three ways on every input.
//  - As a PAR2 file from anyone: the scan reads at most twice its size plus
//    16 MiB, every recovery slice it keeps lies within the file, and every
//    set it calls whole is consistent (its id is its Main packet's, each
//    file's id its description's, slice checksums fit the lengths, at most
//    32768 input slices, slices no larger than its largest file) and matches
//    its own files' names; every sentence about a set stays short.
//  - As the lengths a set states, and the name of its file: a volume of
//    its critical packets and many small recovery packets is read once,
//    every packet kept, and the set is used exactly when what it states fits.
//  - As pieces: the set the builder writes for them reads back exactly, and
//    with one piece lost the repair rebuilds it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "tests/recovery/Par2TestSets.h"

namespace {
void CheckAnyFile(const std::string& bytes) {
    const TestScan scanned = ScanBytes(bytes);
    FUZZ_CHECK(scanned.read <= 2 * bytes.size() + (16u << 20));
    FUZZ_CHECK(scanned.scan.recoverySlices <= scanned.scan.packets && scanned.scan.bytesInNoPacket <= bytes.size());
    for (const Par2SetReading& reading : scanned.sets) {
        const Par2Set& set = reading.set;
        for (const Par2RecoverySlice& slice : set.recovery) {
            FUZZ_CHECK(slice.file == 0 && slice.dataOffset >= kRecoveryPacketHeaderSize);
            FUZZ_CHECK(slice.dataOffset + set.sliceSize <= bytes.size());
        }
        FUZZ_CHECK(SetMismatch(reading, {"p"}).size() < 300);  // what a sender wrote is cut
        if (!reading.fault.empty()) continue;
        FUZZ_CHECK(set.sliceSize > 0 && set.sliceSize % 4 == 0);
        FUZZ_CHECK(RecoverySetId(set.sliceSize, set.files) == set.id);
        FUZZ_CHECK(set.FirstSliceOf(set.files.size()) <= kLargestInputSliceCount);
        std::uint64_t largest = 0;
        std::vector<std::string> names;
        for (const Par2File& file : set.files) {
            FUZZ_CHECK(file.slices.size() == SliceCount(file.length, set.sliceSize));
            largest = std::max(largest, file.length);
            names.push_back(file.name);
        }
        // No larger than its largest file rounded up to 4, or its recovery data is there.
        FUZZ_CHECK(set.sliceSize - 4 < largest || !set.recovery.empty());
        FUZZ_CHECK(SetMismatch(reading, names).empty());
    }
}

// A set of one file whose stated lengths (slice size, file length, count
// of slice checksums) come from the input, then many small recovery
// packets: the scan reads each byte once and keeps every packet, and the
// set is used exactly when what it states fits.
void CheckStatedLengths(const std::string& bytes) {
    if (bytes.size() < 20) return;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::uint64_t sliceSize = 0, length = 0;
    for (int i = 7; i >= 0; --i) sliceSize = sliceSize << 8 | in[i];
    for (int i = 15; i >= 8; --i) length = length << 8 | in[i];
    const std::size_t slices = in[16] | std::size_t{in[17]} << 8;
    const std::uint32_t count = in[18];
    const std::size_t dataSize = 4 * (1 + (in[19] >> 2) % 64);
    if (in[19] & 1) sliceSize = 4 * (1 + sliceSize % 4096);  // often a slice size and a length that can fit
    if (in[19] & 2) length = sliceSize * slices - length % 4;

    Par2File file;
    file.name = bytes.substr(20);
    file.length = length;
    file.md5 = file.md5First16k = Par2Hash{};
    file.slices.resize(slices);
    const std::vector<Par2File> files = {file};
    const Par2Hash setId = RecoverySetId(sliceSize, files);
    std::string volume = CriticalPackets(sliceSize, files, "fuzz");
    const std::string data(dataSize, 'r');
    for (std::uint32_t exponent = 0; exponent < count; ++exponent) {
        RecoveryPacketHash hash(setId, exponent);
        hash.Update(data.data(), data.size());
        volume += RecoveryPacketHeader(setId, exponent, dataSize, hash.Digest()) + data;
    }

    const TestScan scanned = ScanBytes(volume);
    FUZZ_CHECK(scanned.read == volume.size() && scanned.scan.Whole() && scanned.scan.recoverySlices == count);
    FUZZ_CHECK(scanned.sets.size() == 1);
    const Par2SetReading& reading = scanned.sets[0];
    const bool fits = sliceSize > 0 && sliceSize % 4 == 0 && slices <= kLargestInputSliceCount &&
                      slices == SliceCount(length, sliceSize) && (sliceSize - 4 < length || (count > 0 && dataSize == sliceSize)) &&
                      kPacketHeaderSize + 56 + (file.name.size() + 3) / 4 * 4 <= kLargestCriticalPacket &&
                      file.name.find('\0') == std::string::npos;
    FUZZ_CHECK(reading.fault.empty() == fits);
    FUZZ_CHECK(SetMismatch(reading, {"p"}).size() < 300);
    if (fits) FUZZ_CHECK(reading.set.recovery.size() == (dataSize == sliceSize ? count : 0));
}

void CheckOwnSet(const std::string& bytes) {
    if (bytes.size() < 3) return;
    // How many pieces, the slice size in 4-byte units, and what they hold.
    const std::size_t count = 1 + static_cast<unsigned char>(bytes[0]) % 8;
    const std::size_t sliceSize = 4 * (1 + static_cast<unsigned char>(bytes[1]) % 16);
    const std::string data = bytes.substr(2);
    const std::size_t pieceSize = data.size() / count + 1;
    std::vector<TestPiece> pieces;
    for (std::size_t at = 0; at < data.size(); at += pieceSize) {
        pieces.push_back({"p_" + std::to_string(pieces.size() + 1), data.substr(at, pieceSize)});
    }
    std::vector<std::string> names;
    for (const TestPiece& piece : pieces) names.push_back(piece.name);
    std::uint64_t slices = 0;
    for (const TestPiece& piece : pieces) slices += SliceCount(piece.bytes.size(), sliceSize);
    if (slices == 0 || slices > 256) return;

    TestFiles files = MakeSet(L"p", pieces, sliceSize, 1, 2);
    std::vector<const std::string*> scanned;
    const std::vector<Par2SetReading> sets = ReadSets(files, scanned);
    FUZZ_CHECK(sets.size() == 1 && SetMismatch(sets[0], names).empty());
    FUZZ_CHECK(sets[0].set.sliceSize == sliceSize && sets[0].set.recovery.size() == 2);
    for (const Par2File& file : sets[0].set.files) {
        const auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const TestPiece& p) { return p.name == file.name; });
        FUZZ_CHECK(piece != pieces.end() && file.length == piece->bytes.size());
    }

    for (const TestPiece& piece : pieces) files[piece.name] = piece.bytes;
    const TestPiece& lost = pieces[static_cast<unsigned char>(bytes[0]) % pieces.size()];
    if (SliceCount(lost.bytes.size(), sliceSize) > 2) return;
    files.erase(lost.name);
    const TestRepair repair = RepairPieces(files, names, 2 * (1 + static_cast<unsigned char>(bytes[1]) % 8));
    FUZZ_CHECK(repair.fault.empty());
    FUZZ_CHECK(lost.bytes.empty() ? repair.rebuilt.empty() : repair.rebuilt.at(lost.name) == lost.bytes);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = Bytes(data, size);
    CheckAnyFile(bytes);
    CheckStatedLengths(bytes);
    CheckOwnSet(bytes);
    return 0;
}
