#include "engine/join/JoinRecovery.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "engine/CopyPipeline.h"
#include "engine/DivideProgress.h"
#include "engine/FileNameRules.h"
#include "engine/PathRules.h"
#include "engine/PieceSums.h"
#include "engine/ResultCode.h"
#include "engine/RunProgress.h"
#include "engine/join/JoinConclusion.h"
#include "engine/join/JoinFiles.h"
#include "engine/join/PieceVerifier.h"
#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"
#include "hash/Md5.h"
#include "recovery/Galois16.h"
#include "recovery/Par2Layout.h"
#include "recovery/ReedSolomon.h"

namespace fs = std::filesystem;

namespace {
constexpr PathRules kRules = PathRules::Native();
const auto Q = QuotedForMessage;
constexpr std::size_t kBand = 1 << 20;  // bytes of a slice worked on at a time

// The bytes of a piece that is not there: zeros, its range a hole to rebuild.
class ZeroPiece : public FileIO_IF {
public:
    explicit ZeroPiece(std::uint64_t size) : size_(size) {}
    std::int32_t Read(void* buffer, std::uint32_t count) override {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {count, size_ - position_, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())}));
        std::memset(buffer, 0, n);
        position_ += n;
        return static_cast<std::int32_t>(n);
    }
    std::int32_t Write(const void*, std::uint32_t) override { throw FileError(DescriptorText::WriteFailed, 8); }
    bool CopyFrom(FileIO_IF&, std::uint64_t, std::uint32_t) override { return false; }
    void ReadAt(void*, std::uint32_t, std::uint64_t) override { throw FileError(DescriptorText::ReadFailed, 8); }
    void WriteAt(const void*, std::uint32_t, std::uint64_t) override { throw FileError(DescriptorText::WriteFailed, 8); }
    bool Eof() override { return position_ >= size_; }
    std::uint64_t Size() override { return size_; }
    bool Unchanged() override { return true; }
    FileIdentity Identity() override { return {0, 0, size_}; }
    void GrantUsualAccess() override {}
    void Flush() override {}
    void StartFlush() override {}
    void Close() override {}

private:
    std::uint64_t size_, position_ = 0;
};

std::string HexOf(const Par2Hash& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Whether the checksums computed from a piece's bytes are those of its file
// in the set.
bool SameContent(const Par2File& seen, const Par2File& expected) {
    return seen.length == expected.length && seen.md5 == expected.md5 && seen.slices == expected.slices;
}

struct Slice {
    std::uint32_t input;       // its number in the set
    std::size_t piece;         // from 0
    std::uint64_t offset;      // in the joined file
    std::uint64_t length;      // bytes of it within the piece
};

class Repair {
public:
    Repair(FileIO_Factory& files, const JoinPlan& plan, const FoundRecoverySet& recovery, std::uint64_t fullSize)
        : files_(files), plan_(plan), recovery_(recovery), fullSize_(fullSize) {}

    // The slices of piece index (from 0).
    std::vector<Slice> SlicesOf(std::size_t index) const {
        const Par2Set& set = recovery_.set;
        const std::size_t file = recovery_.fileOfPiece[index];
        const std::uint64_t length = set.files[file].length;
        std::vector<Slice> slices;
        const std::uint32_t first = set.FirstSliceOf(file);
        for (std::uint64_t j = 0; j * set.sliceSize < length; ++j) {
            slices.push_back({first + static_cast<std::uint32_t>(j), index, index * fullSize_ + j * set.sliceSize,
                              std::min(set.sliceSize, length - j * set.sliceSize)});
        }
        return slices;
    }

    // Solves for the slices of pieces (from 0, in order); "" or why not,
    // with neededSlices the count of recovery slices still wanting.
    std::string Solve(const std::vector<std::size_t>& pieces, std::size_t& neededSlices) {
        std::vector<std::uint32_t> missing;
        for (std::size_t index : pieces) {
            for (const Slice& slice : SlicesOf(index)) {
                missing.push_back(slice.input);
                holes_.push_back(slice);
            }
        }
        std::vector<std::uint32_t> exponents;
        for (const Par2RecoverySlice& slice : recovery_.set.recovery) exponents.push_back(slice.exponent);
        neededSlices = missing.size() > exponents.size() ? missing.size() - exponents.size() : 0;
        return solution_.Solve(missing, exponents);
    }

    // Rebuilds the holes in output band by band. Throws JoinRefusal or FileError.
    void Run(FileIO_IF& output) {
        const Par2Set& set = recovery_.set;
        const std::vector<std::uint32_t>& chosen = solution_.Exponents();
        const std::size_t r = chosen.size();
        // The chosen slices, each with the MD5 its packet declares.
        std::vector<const Par2RecoverySlice*> sources;
        std::vector<RecoveryPacketHash> packetHashes;
        std::vector<Par2Hash> expectedHashes;
        for (std::uint32_t exponent : chosen) {
            const auto slice = std::find_if(set.recovery.begin(), set.recovery.end(),
                                            [&](const Par2RecoverySlice& s) { return s.exponent == exponent; });
            sources.push_back(&*slice);
            unsigned char header[kRecoveryPacketHeaderSize];
            Volume(slice->file).ReadAt(header, sizeof header, slice->dataOffset - kRecoveryPacketHeaderSize);
            Par2Hash expected;
            std::memcpy(expected.data(), header + 16, 16);
            expectedHashes.push_back(expected);
            packetHashes.emplace_back(set.id, exponent);
        }
        std::vector<std::unique_ptr<unsigned char[]>> buffers;
        std::vector<unsigned char*> pointers;
        for (std::size_t a = 0; a < r; ++a) {
            buffers.emplace_back(new unsigned char[kBand]);
            pointers.push_back(buffers.back().get());
        }
        std::unique_ptr<unsigned char[]> band(new unsigned char[kBand]);
        // The slices that are there, each with its factors.
        std::vector<bool> isHole(set.FirstSliceOf(set.files.size()), false);
        for (const Slice& hole : holes_) isHole[hole.input] = true;
        std::vector<Slice> present;
        for (std::size_t index = 0; index < plan_.pieceCount; ++index) {
            for (const Slice& slice : SlicesOf(index)) {
                if (!isHole[slice.input]) present.push_back(slice);
            }
        }
        std::vector<std::uint16_t> factors(r);
        for (std::uint64_t at = 0; at < set.sliceSize; at += kBand) {
            if (g_divideProgress.cancelRequested) return;
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(kBand, set.sliceSize - at));
            for (std::size_t a = 0; a < r; ++a) {
                Volume(sources[a]->file).ReadAt(pointers[a], static_cast<std::uint32_t>(bytes), sources[a]->dataOffset + at);
                packetHashes[a].Update(pointers[a], bytes);
            }
            for (const Slice& slice : present) {
                if (at >= slice.length) continue;
                const std::size_t valid = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, slice.length - at));
                output.ReadAt(band.get(), static_cast<std::uint32_t>(valid), slice.offset + at);
                const std::size_t even = valid + (valid & 1);
                if (even != valid) band[valid] = 0;
                for (std::size_t a = 0; a < r; ++a) factors[a] = RecoveryCoefficient(slice.input, chosen[a]);
                Galois16::MultiplyAddRegions(factors.data(), r, band.get(), pointers.data(), even);
            }
            for (std::size_t k = 0; k < holes_.size(); ++k) {
                const Slice& hole = holes_[k];
                if (at >= hole.length) continue;
                solution_.RebuildBand(k, pointers.data(), bytes, band.get());
                const std::size_t valid = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, hole.length - at));
                output.WriteAt(band.get(), static_cast<std::uint32_t>(valid), hole.offset + at);
            }
        }
        // Data that is not what the packet's MD5 covered (the volume was
        // written to since the scan) rebuilt nothing right.
        for (std::size_t a = 0; a < r; ++a) {
            if (packetHashes[a].Digest() != expectedHashes[a]) throw Replaced(recovery_.paths[sources[a]->file]);
        }
    }

private:
    // Recovery file number open again, still the file scanned. At most
    // kOpenVolumes stay open; any beyond are opened for each read.
    FileIO_IF& Volume(std::size_t file) {
        for (const auto& open : volumes_) {
            if (open.first == file) return *open.second;
        }
        const std::wstring& path = recovery_.paths[file];
        std::unique_ptr<FileIO_IF> volume = OpenRegularOrRefuse(files_, L"The recovery file", path);
        if (volume->Identity() != recovery_.identities[file]) throw Replaced(path);
        if (volumes_.size() == kOpenVolumes) volumes_.pop_back();
        volumes_.emplace_back(file, std::move(volume));
        return *volumes_.back().second;
    }

    static constexpr std::size_t kOpenVolumes = 64;
    static JoinRefusal Replaced(const std::wstring& path) {
        return JoinRefusal{L"The recovery file " + Q(path) + L" was replaced or changed after it was checked. Start again.",
                           UnreadableScript};
    }

    FileIO_Factory& files_;
    const JoinPlan& plan_;
    const FoundRecoverySet& recovery_;
    const std::uint64_t fullSize_;
    std::vector<Slice> holes_;
    RepairSolution solution_;
    std::vector<std::pair<std::size_t, std::unique_ptr<FileIO_IF>>> volumes_;
};

// The output, written by the copy but kept open for the repair: its Close
// and flushes are left to the owner.
class Borrowed : public FileIO_IF {
public:
    explicit Borrowed(FileIO_IF& file) : file_(file) {}
    std::int32_t Read(void* b, std::uint32_t c) override { return file_.Read(b, c); }
    std::int32_t Write(const void* b, std::uint32_t c) override { return file_.Write(b, c); }
    bool CopyFrom(FileIO_IF& s, std::uint64_t o, std::uint32_t c) override { return file_.CopyFrom(s, o, c); }
    void ReadAt(void* b, std::uint32_t c, std::uint64_t o) override { file_.ReadAt(b, c, o); }
    void WriteAt(const void* b, std::uint32_t c, std::uint64_t o) override { file_.WriteAt(b, c, o); }
    bool Eof() override { return file_.Eof(); }
    std::uint64_t Size() override { return file_.Size(); }
    bool Unchanged() override { return file_.Unchanged(); }
    FileIdentity Identity() override { return file_.Identity(); }
    void GrantUsualAccess() override {}
    void Flush() override {}
    void StartFlush() override {}
    void Close() override {}

private:
    FileIO_IF& file_;
};

// A nameless scratch file for a verification's rebuilt pieces: in the
// plan's folder, else (a read-only medium) in the system's temporary folder.
std::unique_ptr<FileIO_IF> CreateScratchFor(FileIO_Factory& files, const JoinPlan& plan) {
    try {
        return std::unique_ptr<FileIO_IF>(files.CreateScratch(plan.folder.empty() ? L"." : plan.folder.c_str()));
    } catch (const FileError&) {
    }
    std::error_code ignored;
    const std::wstring temporary = FromNativePath(fs::temp_directory_path(ignored));
    try {
        return std::unique_ptr<FileIO_IF>(files.CreateScratch(temporary.c_str()));
    } catch (const FileError& error) {
        throw JoinRefusal{L"No scratch file for the rebuilt pieces could be made in " + Q(plan.folder) + L" or " +
                              Q(temporary) + L": " + AnsiToWide(error.what()),
                          CannotCreateFile};
    }
}

// What more a repair needs: recovery files where every volume holds one
// piece's slices (as the divider writes them), else recovery slices (other
// clients' volumes hold 1, 2, 4, ... of them).
std::wstring StillNeeded(const Par2Set& set, std::uint64_t fullSize, std::size_t slices) {
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, SliceCount(fullSize, set.sliceSize));
    std::map<std::size_t, std::uint64_t> perVolume;
    for (const Par2RecoverySlice& slice : set.recovery) ++perVolume[slice.file];
    const bool volumesOfPieces =
        !perVolume.empty() && std::all_of(perVolume.begin(), perVolume.end(), [&](const auto& v) { return v.second == perPiece; });
    if (volumesOfPieces) {
        const std::uint64_t files = (slices + perPiece - 1) / perPiece;
        return std::to_wstring(files) + (files == 1 ? L" more recovery file is needed." : L" more recovery files are needed.");
    }
    return std::to_wstring(slices) +
           (slices == 1 ? L" more recovery slice (block) is needed." : L" more recovery slices (blocks) are needed.");
}

// The pieces' check on the copier against the set, when there is no sums file.
class Par2PieceChecker {
public:
    Par2PieceChecker(const FoundRecoverySet& recovery, const std::vector<bool>& unusable)
        : recovery_(recovery), unusable_(unusable), current_(recovery.set.sliceSize) {}
    void Add(std::size_t index, const unsigned char* data, std::uint32_t count) {
        while (index > piece_) End();
        current_.Update(data, count);
    }
    void Finish(std::size_t count) {
        while (piece_ < count) End();
    }
    std::vector<std::size_t> damaged;

private:
    void End() {
        const Par2File& expected = recovery_.set.files[recovery_.fileOfPiece[piece_]];
        Par2File seen = current_.Finish(expected.name);
        if (!unusable_[piece_] && !SameContent(seen, expected)) damaged.push_back(piece_);
        current_ = Par2FileChecksums(recovery_.set.sliceSize);
        ++piece_;
    }
    const FoundRecoverySet& recovery_;
    const std::vector<bool>& unusable_;
    Par2FileChecksums current_;
    std::size_t piece_ = 0;
};
}  // namespace

int RecoveryJoin(FileIO_Factory& files, Hash_Factory& hashes, const JoinPlan& plan, const PieceSurvey& survey,
                 const FoundRecoverySet& recovery, JoinOutput& output, bool verifyOnly, CopyWaits* waits) {
    const Par2Set& set = recovery.set;
    const std::size_t count = plan.pieceCount;
    if (survey.extraPiece) {
        throw JoinRefusal{L"The piece " + Q(plan.PiecePath(count + 1)) + L" lies beside the pieces, but " +
                              Q(plan.planPath) + L" names only " + std::to_wstring(count) +
                              L": the plan names fewer pieces than the folder holds.",
                          UnreadableScript};
    }
    // The sizes come from the set, whose files are exactly the pieces.
    const std::uint64_t fullSize = set.files[recovery.fileOfPiece[0]].length;
    std::uint64_t total = 0;
    std::vector<bool> unusable(count, false);
    std::vector<std::wstring> faults(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t length = set.files[recovery.fileOfPiece[k]].length;
        total += length;
        const std::wstring path = plan.PiecePath(k + 1);
        const PieceState state = survey.StateOf(k + 1);
        if (state == PieceState::Missing) {
            faults[k] = L"The piece " + Q(path) + L" was not found.";
        } else if (state != PieceState::Present) {
            faults[k] = survey.Reason(k + 1).empty() ? L"The piece " + Q(path) + L" can not be read." : survey.Reason(k + 1);
        } else if (survey.IdentityOf(k + 1).size != length) {
            faults[k] = L"The piece " + Q(path) + L" holds " + std::to_wstring(survey.IdentityOf(k + 1).size) +
                        L" bytes, not " + std::to_wstring(length) + L".";
        }
        unusable[k] = !faults[k].empty();
    }
    output.RefuseTakenNames();

    // The copy: usable pieces checked on the copier, the whole MD5 here,
    // its state kept at each piece's start up to the first unusable piece
    // (the MD5 goes on from there once it is rebuilt).
    const bool wantMd5 = !plan.expectedMd5.empty();
    const bool haveSums = !plan.sums.digests.empty();
    const auto firstUnusable = static_cast<std::size_t>(std::find(unusable.begin(), unusable.end(), true) - unusable.begin());
    const std::uint64_t hashedUpTo = firstUnusable * fullSize;
    std::vector<Md5> md5AtPiece;
    Md5 md5;
    std::vector<std::size_t> damaged;
    // Copies every piece into stored (null: only checked), filling damaged,
    // with a line of dots unless it is a second pass; returns Success to go
    // on, else the run's result.
    bool secondPass = false;
    const auto copyPieces = [&](FileIO_IF* stored) {
        PieceVerifier verifier(hashes, plan.sums, fullSize, total, false);
        Par2PieceChecker par2Check(recovery, unusable);
        md5AtPiece.clear();
        md5 = Md5();
        std::uint64_t hashed = 0;
        std::optional<RunProgress> shown;
        if (!secondPass) shown.emplace(total);
        const auto endDots = [&] {
            if (!secondPass) std::wcout << std::endl;  // ends the line of dots
        };
        CopyPlan copy;
        copy.sourceCount = count;
        PieceOpener pieces(files, plan, survey);
        copy.openSourceAt = [&](std::size_t index) -> CopySource {
            const std::uint64_t length = set.files[recovery.fileOfPiece[index]].length;
            if (unusable[index]) return {std::make_unique<ZeroPiece>(length), length};
            return pieces.Open(index);
        };
        CopyDestination target;
        if (stored != nullptr) target.file = std::make_unique<Borrowed>(*stored);
        target.size = std::numeric_limits<std::uint64_t>::max();
        copy.destinations.push_back(std::move(target));
        copy.bytesNeeded = true;
        copy.waits = waits;
        copy.onCopier = [&](std::size_t source, std::size_t, const unsigned char* data, std::uint32_t n) {
            if (haveSums) {
                verifier.Add(source, data, n);
            } else {
                par2Check.Add(source, data, n);
            }
        };
        std::vector<std::size_t> changed;
        try {
            changed = CopyStream(files, std::move(copy), [&](const unsigned char* data, std::uint32_t n) {
                if (shown) shown->Count(n);
                if (!wantMd5) return;
                while (n > 0 && hashed < hashedUpTo) {
                    if (hashed % fullSize == 0 && md5AtPiece.size() == hashed / fullSize) md5AtPiece.push_back(md5);
                    const auto step = static_cast<std::uint32_t>(
                        std::min<std::uint64_t>({n, fullSize - hashed % fullSize, hashedUpTo - hashed}));
                    md5.Update(data, step);
                    hashed += step;
                    data += step;
                    n -= step;
                }
            });
        } catch (const JoinRefusal&) {
            endDots();
            throw;
        }
        endDots();
        if (g_divideProgress.cancelRequested) return static_cast<int>(Canceled);
        for (std::size_t k : changed) {
            WriteJoinLine(L"The piece " + Q(plan.PiecePath(k + 1)) + L" changed while it was read; the data read may not match it.");
        }
        if (!changed.empty()) return static_cast<int>(GeneralError);
        if (wantMd5 && hashed % fullSize == 0 && md5AtPiece.size() == hashed / fullSize) md5AtPiece.push_back(md5);
        if (haveSums) {
            if (!verifier.Finish()) {
                WriteJoinLine(L"SHA-256 could not be computed; the pieces were not checked.");
                return static_cast<int>(GeneralError);
            }
            damaged = verifier.Damaged();
        } else {
            par2Check.Finish(count);
            damaged = par2Check.damaged;
        }
        return static_cast<int>(Success);
    };

    // A verification keeps nothing: it copies into a nameless scratch file
    // only when there is something to rebuild (a damaged piece found by a
    // first pass that stores nothing costs a second pass).
    std::unique_ptr<FileIO_IF> destination;
    if (verifyOnly && firstUnusable == count) {
        const int checked = copyPieces(nullptr);
        if (checked != Success) return checked;
        if (damaged.empty()) {
            const PieceChecks checks = haveSums ? SumsChecks(plan) : RecoveryChecks(recovery.indexPath);
            return ConcludeJoin(plan, output, true, wantMd5 ? HexOf(md5.Digest()) : std::string(), checks);
        }
        secondPass = true;
    }
    destination = verifyOnly ? CreateScratchFor(files, plan) : output.Create(true);  // the rebuilding reads it back
    FileIO_IF& stored = *destination;
    const int copied = copyPieces(&stored);
    if (copied != Success) return copied;
    std::vector<std::size_t> lost;  // unusable or damaged, in order
    for (std::size_t k = 0; k < count; ++k) {
        const bool isDamaged = std::binary_search(damaged.begin(), damaged.end(), k);
        if (unusable[k] || isDamaged) lost.push_back(k);
    }

    if (!lost.empty()) {
        Repair repair(files, plan, recovery, fullSize);
        std::size_t neededSlices = 0;
        const std::string why = repair.Solve(lost, neededSlices);
        if (!why.empty()) {
            for (std::size_t k : lost) {
                if (unusable[k]) {
                    WriteJoinLine(faults[k]);
                } else if (haveSums) {
                    ReportDamagedPiece(plan, k);
                } else {
                    WriteJoinLine(Q(plan.PiecePath(k + 1)) + L" is damaged (it differs from its checksums in the "
                                                             L"recovery files).");
                }
            }
            const std::wstring tail = neededSlices > 0 ? StillNeeded(set, fullSize, neededSlices) : std::wstring();
            std::wstring reason;
            Utf8ToWide(why, reason);
            WriteJoinLine(L"The recovery files can not rebuild " + std::to_wstring(lost.size()) +
                          (lost.size() == 1 ? L" piece: " : L" pieces: ") + (tail.empty() ? reason : tail) +
                          (verifyOnly ? L"" : L" Nothing was joined."));
            return ChecksumMismatch;
        }
        repair.Run(stored);
        if (g_divideProgress.cancelRequested) return Canceled;

        // Each rebuilt piece read back and checked against the set and its
        // sums line.
        std::vector<std::size_t> wrong;
        PieceSums rebuiltSums(hashes, [&](std::size_t piece, const std::string& hex) {
            if (haveSums && std::binary_search(lost.begin(), lost.end(), piece) && plan.sums.DigestText(piece) != hex) {
                wrong.push_back(piece);
            }
        });
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBand]);
        for (std::size_t k : lost) {
            const Par2File& expected = set.files[recovery.fileOfPiece[k]];
            Par2FileChecksums checksums(set.sliceSize);
            for (std::uint64_t at = 0; at < expected.length; at += kBand) {
                const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBand, expected.length - at));
                stored.ReadAt(buffer.get(), n, k * fullSize + at);
                checksums.Update(buffer.get(), n);
                if (haveSums) rebuiltSums.Add(k, buffer.get(), n);
            }
            if (haveSums) rebuiltSums.EndBefore(k + 1);
            if (!SameContent(checksums.Finish(expected.name), expected)) wrong.push_back(k);
        }
        if (haveSums && !rebuiltSums.FinishPieces(count)) {
            WriteJoinLine(L"SHA-256 could not be computed; the pieces were not checked.");
            return GeneralError;
        }
        std::sort(wrong.begin(), wrong.end());
        wrong.erase(std::unique(wrong.begin(), wrong.end()), wrong.end());
        for (std::size_t k : wrong) {
            WriteJoinLine(L"The piece " + Q(plan.PiecePath(k + 1)) +
                          L" was rebuilt from the recovery files, but does not match its checksums.");
        }
        if (!wrong.empty()) return ChecksumMismatch;
        for (std::size_t k : lost) {
            WriteJoinLine(L"Rebuilt " + Q(plan.PiecePath(k + 1)) + L" from the recovery files.");
        }
        // The MD5 again from the first rebuilt piece on.
        if (wantMd5) {
            md5 = md5AtPiece.at(lost.front());
            for (std::uint64_t at = lost.front() * fullSize; at < total; at += kBand) {
                const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBand, total - at));
                stored.ReadAt(buffer.get(), n, at);
                md5.Update(buffer.get(), n);
            }
        }
    }
    destination->Close();  // flushed and closed, checked, before the data is published
    destination.reset();

    const PieceChecks checks = haveSums ? SumsChecks(plan) : RecoveryChecks(recovery.indexPath);
    const std::string digest = wantMd5 ? HexOf(md5.Digest()) : std::string();
    return ConcludeJoin(plan, output, verifyOnly, digest, checks);
}
