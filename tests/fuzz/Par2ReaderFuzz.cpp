// The PAR2 packet reader, two ways on every input.
//  - As a PAR2 file from anyone: the scan reads at most twice its size plus
//    16 MiB, every recovery slice it keeps lies within the file, and every
//    set it calls whole is consistent (its id is its Main packet's, each
//    file's id its description's, slice checksums fit the lengths, at most
//    32768 input slices) and matches its own files' names.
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
    std::uint64_t read = 0;
    Par2SetReader reader;
    reader.ScanFile(7, bytes.size(), [&](std::uint64_t offset, unsigned char* buffer, std::size_t count) {
        FUZZ_CHECK(offset <= bytes.size() && count <= bytes.size() - offset);
        read += count;
        std::memcpy(buffer, bytes.data() + offset, count);
    });
    FUZZ_CHECK(read <= 2 * bytes.size() + (16u << 20));
    for (const Par2SetReading& reading : reader.Sets()) {
        const Par2Set& set = reading.set;
        for (const Par2RecoverySlice& slice : set.recovery) {
            FUZZ_CHECK(slice.file == 7 && slice.dataOffset >= kRecoveryPacketHeaderSize);
            FUZZ_CHECK(slice.dataOffset + set.sliceSize <= bytes.size());
        }
        if (!reading.fault.empty()) continue;
        FUZZ_CHECK(set.sliceSize > 0 && set.sliceSize % 4 == 0);
        FUZZ_CHECK(RecoverySetId(set.sliceSize, set.files) == set.id);
        FUZZ_CHECK(set.FirstSliceOf(set.files.size()) <= kLargestInputSliceCount);
        std::vector<std::string> names;
        for (const Par2File& file : set.files) {
            FUZZ_CHECK(file.slices.size() == SliceCount(file.length, set.sliceSize));
            names.push_back(file.name);
        }
        FUZZ_CHECK(SetMismatch(reading, names).empty());
    }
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
    CheckOwnSet(bytes);
    return 0;
}
