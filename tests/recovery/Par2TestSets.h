#pragma once
// Test helpers: a PAR2 set written with the recovery layer for pieces held
// in memory (index and volumes as the divider lays them out), and the
// joiner's repair done the same way: read the set, check every slice against
// its checksums, rebuild the rest band by band.
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileio/TextConversion.h"
#include "recovery/Par2Layout.h"
#include "recovery/Par2PacketReader.h"
#include "recovery/Par2Packets.h"
#include "recovery/ReedSolomon.h"

struct TestPiece {
    std::string name;  // UTF-8
    std::string bytes;
};

using TestFiles = std::map<std::string, std::string>;  // UTF-8 name -> content

// The bytes [offset, offset + count) of a file, zeros past its end.
inline std::string BandOf(const std::string& file, std::uint64_t offset, std::size_t count) {
    std::string band(count, '\0');
    if (offset < file.size()) file.copy(&band[0], std::min<std::uint64_t>(count, file.size() - offset), offset);
    return band;
}

inline unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(&text[0]); }
inline const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// "<stem>.par2" and volumeCount volumes of slicesPerVolume recovery slices,
// for pieces cut in slices of sliceSize.
inline TestFiles MakeSet(const std::wstring& stem, const std::vector<TestPiece>& pieces, std::uint64_t sliceSize,
                         std::uint32_t volumeCount, std::uint32_t slicesPerVolume) {
    std::vector<Par2File> files;
    std::map<std::string, const std::string*> contents;
    for (const TestPiece& piece : pieces) {
        contents[piece.name] = &piece.bytes;
        Par2FileChecksums checksums(sliceSize);
        checksums.Update(piece.bytes.data(), piece.bytes.size());
        files.push_back(checksums.Finish(piece.name));
    }
    const std::vector<Par2File> sorted = SortByFileId(files);
    const std::string critical = CriticalPackets(sliceSize, sorted, "Sundrix test");
    const Par2Hash setId = RecoverySetId(sliceSize, sorted);

    // The recovery data, one input slice at a time, in set order.
    std::vector<std::string> recovery(std::size_t{volumeCount} * slicesPerVolume, std::string(sliceSize, '\0'));
    std::uint32_t inputSlice = 0;
    for (const Par2File& file : sorted) {
        for (std::size_t j = 0; j < file.slices.size(); ++j, ++inputSlice) {
            const std::string band = BandOf(*contents.at(file.name), j * sliceSize, sliceSize);
            for (std::uint32_t e = 0; e < recovery.size(); ++e) {
                AddToRecovery(inputSlice, e, Bytes(band), Bytes(recovery[e]), sliceSize);
            }
        }
    }

    TestFiles set;
    set[WideToUtf8(IndexFileName(stem))] = critical;
    for (std::uint32_t v = 0; v < volumeCount; ++v) {
        std::string volume;
        for (std::uint32_t j = 0; j < slicesPerVolume; ++j) {
            const std::uint32_t exponent = v * slicesPerVolume + j;
            RecoveryPacketHash hash(setId, exponent);
            hash.Update(recovery[exponent].data(), recovery[exponent].size());
            volume += RecoveryPacketHeader(setId, exponent, sliceSize, hash.Digest()) + recovery[exponent];
        }
        set[WideToUtf8(RecoveryVolumeName(stem, v, slicesPerVolume, volumeCount))] = volume + critical;
    }
    return set;
}

// The sets in the files whose names end in ".par2"; scanned gets, at each
// file's number in the recovery slices, its content.
inline std::vector<Par2SetReading> ReadSets(const TestFiles& files, std::vector<const std::string*>& scanned) {
    Par2SetReader reader;
    for (const auto& [name, bytes] : files) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".par2") != 0) continue;
        const std::string* content = &bytes;
        reader.ScanFile(scanned.size(), bytes.size(), [content](std::uint64_t offset, unsigned char* buffer, std::size_t count) {
            std::memcpy(buffer, content->data() + offset, count);
        });
        scanned.push_back(content);
    }
    return reader.Sets();
}

// The critical packets of a set of one file named name, of fileLength bytes
// cut in slices of sliceSize (its checksums zero), then count recovery
// packets of that set (exponents from 0) whose data is filler, each
// packet's MD5 right: what a scan reads, not what repairs.
inline std::string ScanOnlySet(const std::string& name, std::uint64_t fileLength, std::uint64_t sliceSize,
                               std::uint32_t count, char filler = 'r') {
    Par2File file;
    file.name = name;
    file.length = fileLength;
    file.md5 = file.md5First16k = Par2Hash{};
    file.slices.resize(static_cast<std::size_t>(SliceCount(fileLength, sliceSize)));
    const std::vector<Par2File> files = {file};
    const Par2Hash setId = RecoverySetId(sliceSize, files);
    std::string bytes = CriticalPackets(sliceSize, files, "Sundrix test");
    const std::string data(static_cast<std::size_t>(sliceSize), filler);
    for (std::uint32_t exponent = 0; exponent < count; ++exponent) {
        RecoveryPacketHash hash(setId, exponent);
        hash.Update(data.data(), data.size());
        bytes += RecoveryPacketHeader(setId, exponent, sliceSize, hash.Digest()) + data;
    }
    return bytes;
}

// One file scanned alone, with the bytes it read.
struct TestScan {
    Par2FileScan scan;
    std::uint64_t read = 0;
    std::vector<Par2SetReading> sets;
};

// Scans bytes as file 0; a read outside them throws std::out_of_range.
inline TestScan ScanBytes(const std::string& bytes) {
    TestScan result;
    Par2SetReader reader;
    result.scan = reader.ScanFile(0, bytes.size(), [&](std::uint64_t offset, unsigned char* buffer, std::size_t count) {
        if (offset > bytes.size() || count > bytes.size() - offset) throw std::out_of_range("a read past the end");
        result.read += count;
        std::memcpy(buffer, bytes.data() + offset, count);
    });
    result.sets = reader.Sets();
    return result;
}

struct TestRepair {
    std::string fault;  // "" when the pieces were rebuilt
    TestFiles rebuilt;  // the pieces that were missing or damaged
};

// Reads the PAR2 files among files (the others are pieces), takes the set of
// the pieces pieceNames and rebuilds those missing or damaged, in bands of
// bandSize bytes (even).
inline TestRepair RepairPieces(const TestFiles& files, const std::vector<std::string>& pieceNames,
                               std::size_t bandSize) {
    std::vector<const std::string*> scanned;
    const std::vector<Par2SetReading> readings = ReadSets(files, scanned);
    TestRepair repair;
    const Par2Set* set = nullptr;
    for (const Par2SetReading& reading : readings) {
        repair.fault = SetMismatch(reading, pieceNames);
        if (repair.fault.empty()) {
            set = &reading.set;
            break;
        }
    }
    if (set == nullptr) {
        if (readings.empty()) repair.fault = "no set";
        return repair;
    }

    // Which slices are missing or damaged, by their checksums.
    const std::uint64_t sliceSize = set->sliceSize;
    std::vector<std::uint32_t> missing;
    std::vector<std::pair<const std::string*, std::uint64_t>> present;  // by input slice: the piece and the offset
    for (std::size_t k = 0; k < set->files.size(); ++k) {
        const Par2File& file = set->files[k];
        const auto piece = files.find(file.name);
        for (std::size_t j = 0; j < file.slices.size(); ++j) {
            const std::uint32_t slice = set->FirstSliceOf(k) + static_cast<std::uint32_t>(j);
            bool whole = piece != files.end() && piece->second.size() == file.length;
            if (whole) {
                const std::string band = BandOf(piece->second, j * sliceSize, static_cast<std::size_t>(sliceSize));
                Par2FileChecksums check(sliceSize);
                check.Update(band.data(), std::min<std::uint64_t>(sliceSize, file.length - j * sliceSize));
                whole = check.Finish("").slices.front() == file.slices[j];
            }
            if (whole) {
                present.emplace_back(&piece->second, j * sliceSize);
            } else {
                missing.push_back(slice);
                present.emplace_back(nullptr, 0);
            }
        }
    }
    std::vector<std::uint32_t> exponents;
    for (const Par2RecoverySlice& slice : set->recovery) exponents.push_back(slice.exponent);
    RepairSolution solution;
    repair.fault = solution.Solve(missing, exponents);
    if (!repair.fault.empty()) return repair;

    // Band by band: the chosen recovery slices, minus every present slice,
    // give the missing ones.
    std::vector<std::string> rebuiltSlices(missing.size());
    for (std::uint64_t offset = 0; offset < sliceSize; offset += bandSize) {
        const std::size_t band = static_cast<std::size_t>(std::min<std::uint64_t>(bandSize, sliceSize - offset));
        std::vector<std::string> buffers;
        std::vector<const unsigned char*> pointers;
        for (std::uint32_t exponent : solution.Exponents()) {
            const auto slice = std::find_if(set->recovery.begin(), set->recovery.end(),
                                            [&](const Par2RecoverySlice& s) { return s.exponent == exponent; });
            buffers.push_back(scanned[slice->file]->substr(slice->dataOffset + offset, band));
        }
        for (std::uint32_t i = 0; i < present.size(); ++i) {
            if (present[i].first == nullptr) continue;
            const std::string data = BandOf(*present[i].first, present[i].second + offset, band);
            for (std::size_t a = 0; a < buffers.size(); ++a) {
                AddToRecovery(i, solution.Exponents()[a], Bytes(data), Bytes(buffers[a]), band);
            }
        }
        for (const std::string& buffer : buffers) pointers.push_back(Bytes(buffer));
        for (std::size_t k = 0; k < missing.size(); ++k) {
            std::string out(band, '\0');
            solution.RebuildBand(k, pointers.data(), band, Bytes(out));
            rebuiltSlices[k] += out;
        }
    }

    // The rebuilt slices back into their pieces, cut to each piece's length.
    for (std::size_t k = 0; k < set->files.size(); ++k) {
        const Par2File& file = set->files[k];
        const std::uint32_t first = set->FirstSliceOf(k);
        std::string bytes;
        bool rebuilt = false;
        for (std::uint32_t j = 0; j < file.slices.size(); ++j) {
            const auto at = std::find(missing.begin(), missing.end(), first + j);
            if (at != missing.end()) {
                rebuilt = true;
                bytes += rebuiltSlices[at - missing.begin()];
            } else {
                bytes += BandOf(*present[first + j].first, j * sliceSize, static_cast<std::size_t>(sliceSize));
            }
        }
        if (rebuilt) repair.rebuilt[file.name] = bytes.substr(0, static_cast<std::size_t>(file.length));
    }
    return repair;
}
