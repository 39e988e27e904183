#include "engine/join/JoinRecovery.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/MachineMemory.h"
#include "engine/DivideProgress.h"
#include "engine/FileNameRules.h"
#include "engine/PieceSums.h"
#include "engine/ResultCode.h"
#include "engine/RunProgress.h"
#include "engine/join/JoinConclusion.h"
#include "engine/join/JoinFiles.h"
#include "engine/join/PieceVerifier.h"
#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"
#include "recovery/Galois16.h"
#include "recovery/Par2Layout.h"

namespace fs = std::filesystem;
using Slice = JoinRebuild::Slice;

namespace {
const auto Q = QuotedForMessage;
constexpr std::size_t kBand = 1 << 20;  // bytes of a slice worked on at a time

// The bytes of a piece that is not there: its rebuilt slices, of sliceSize
// each in memory, or without them zeros (its range a hole to rebuild).
class AbsentPiece : public FileIO_IF {
public:
    explicit AbsentPiece(std::uint64_t size, std::vector<const unsigned char*> slices = {}, std::uint64_t sliceSize = 0)
        : size_(size), slices_(std::move(slices)), sliceSize_(sliceSize) {}
    std::int32_t Read(void* buffer, std::uint32_t count) override {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {count, size_ - position_, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())}));
        auto* bytes = static_cast<unsigned char*>(buffer);
        if (slices_.empty()) std::memset(bytes, 0, n);
        for (std::uint32_t done = 0; done < n && !slices_.empty();) {
            const std::uint64_t at = position_ + done, inSlice = at % sliceSize_;
            const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - done, sliceSize_ - inSlice));
            std::memcpy(bytes + done, slices_[at / sliceSize_] + inSlice, step);
            done += step;
        }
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
    std::vector<const unsigned char*> slices_;
    std::uint64_t sliceSize_;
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

// A nameless scratch file for a verification's rebuilt slices: in the
// plan's folder, else (a read-only medium) in the system's temporary folder,
// whose path goes into folder.
std::unique_ptr<FileIO_IF> CreateScratchFor(FileIO_Factory& files, const JoinPlan& plan, std::wstring& folder) {
    folder = plan.folder;
    try {
        return std::unique_ptr<FileIO_IF>(files.CreateScratch(plan.folder.empty() ? L"." : plan.folder.c_str()));
    } catch (const FileError&) {
    }
    std::error_code ignored;
    folder = FromNativePath(fs::temp_directory_path(ignored));
    try {
        return std::unique_ptr<FileIO_IF>(files.CreateScratch(folder.c_str()));
    } catch (const FileError& error) {
        throw JoinRefusal{L"No scratch file for the rebuilt slices could be made in " + Q(plan.folder) + L" or " +
                              Q(folder) + L": " + AnsiToWide(error.what()),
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

// The pieces' check on a copier against the set, from piece first on; the
// unusable ones are not judged.
class Par2PieceChecker {
public:
    Par2PieceChecker(const FoundRecoverySet& recovery, const std::vector<bool>& unusable, std::size_t first = 0)
        : recovery_(recovery), unusable_(unusable), current_(recovery.set.sliceSize), piece_(first) {}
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
    const std::vector<bool> unusable_;
    Par2FileChecksums current_;
    std::size_t piece_;
};
// The checks of the pieces that the copy of the rest reads, from piece first
// on: those marked bySums against their lines of the sums file, those
// marked bySet against the set; fed in order from one thread.
class RestChecks {
public:
    RestChecks(Hash_Factory& hashes, const JoinPlan& plan, std::uint64_t fullSize, std::uint64_t total,
               const FoundRecoverySet& recovery, std::size_t first, std::vector<bool> bySums, const std::vector<bool>& bySet)
        : bySums_(std::move(bySums)), bySet_(bySet), verifier_(hashes, plan.sums, fullSize, total, false, first, plan.pieceCount),
          set_(recovery, Not(bySet), first), count_(plan.pieceCount) {}
    void Add(std::size_t piece, const unsigned char* data, std::uint32_t count) {
        if (bySums_[piece]) verifier_.Add(piece, data, count);
        if (bySet_[piece]) set_.Add(piece, data, count);
    }
    // Once fed: adds the pieces that do not match to wrong; false when a
    // SHA-256 could not be computed.
    bool Finish(std::vector<std::size_t>& wrong) {
        if (verifier_.Wanted() && !verifier_.Finish()) return false;
        set_.Finish(count_);
        for (std::size_t k : verifier_.Damaged()) {
            if (bySums_[k]) wrong.push_back(k);  // those not fed to it count as ended early
        }
        wrong.insert(wrong.end(), set_.damaged.begin(), set_.damaged.end());
        return true;
    }

private:
    static std::vector<bool> Not(std::vector<bool> marks) {
        marks.flip();
        return marks;
    }
    const std::vector<bool> bySums_, bySet_;
    PieceVerifier verifier_;
    Par2PieceChecker set_;
    std::size_t count_;
};

// The volumes of a set, each opened again when first read and trusted only
// while it is the file scanned. At most kOpenVolumes stay open; any beyond
// are opened for each read.
class Volumes {
public:
    Volumes(FileIO_Factory& files, const FoundRecoverySet& recovery) : files_(files), recovery_(recovery) {}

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
    static JoinRefusal Replaced(const std::wstring& path) {
        return JoinRefusal{L"The recovery file " + Q(path) + L" was replaced or changed after it was checked. Start again.",
                           UnreadableScript};
    }

private:
    static constexpr std::size_t kOpenVolumes = 64;
    FileIO_Factory& files_;
    const FoundRecoverySet& recovery_;
    std::vector<std::pair<std::size_t, std::unique_ptr<FileIO_IF>>> volumes_;
};

// The chosen recovery slices of a solution, read band by band in order, each
// packet's MD5 checked once its last band is in: data that is not what the
// packet's MD5 covered (the volume was written to since the scan) rebuilds
// nothing right.
class RecoveryBands {
public:
    RecoveryBands(FileIO_Factory& files, const FoundRecoverySet& recovery, const RepairSolution& solution)
        : recovery_(recovery), volumes_(files, recovery) {
        const Par2Set& set = recovery.set;
        for (std::uint32_t exponent : solution.Exponents()) {
            const auto slice = std::find_if(set.recovery.begin(), set.recovery.end(),
                                            [&](const Par2RecoverySlice& s) { return s.exponent == exponent; });
            sources_.push_back(&*slice);
            unsigned char header[kRecoveryPacketHeaderSize];
            volumes_.Volume(slice->file).ReadAt(header, sizeof header, slice->dataOffset - kRecoveryPacketHeaderSize);
            Par2Hash expected;
            std::memcpy(expected.data(), header + 16, 16);
            expected_.push_back(expected);
            hashes_.emplace_back(set.id, exponent);
        }
    }
    // Band [at, at + bytes) of chosen slice a into buffer.
    void Read(std::size_t a, std::uint64_t at, std::size_t bytes, unsigned char* buffer) {
        volumes_.Volume(sources_[a]->file).ReadAt(buffer, static_cast<std::uint32_t>(bytes), sources_[a]->dataOffset + at);
        hashes_[a].Update(buffer, bytes);
    }
    // Once every band was read.
    void CheckHashes() const {
        for (std::size_t a = 0; a < sources_.size(); ++a) {
            if (hashes_[a].Digest() != expected_[a]) throw Volumes::Replaced(recovery_.paths[sources_[a]->file]);
        }
    }

private:
    const FoundRecoverySet& recovery_;
    Volumes volumes_;
    std::vector<const Par2RecoverySlice*> sources_;
    std::vector<RecoveryPacketHash> hashes_;
    std::vector<Par2Hash> expected_;
};

// Adds slice input's share (the bytes at offset at within it) to the sums of
// the exponents of solution, one per destination. A byte left odd at either
// end counts as a word whose other byte is zero: the sum is linear.
void AddShare(std::uint32_t input, const std::vector<std::uint32_t>& exponents, const unsigned char* data,
              std::size_t count, std::uint64_t at, unsigned char* const* destinations) {
    const std::size_t r = exponents.size();
    std::vector<std::uint16_t> factors(r);
    for (std::size_t a = 0; a < r; ++a) factors[a] = RecoveryCoefficient(input, exponents[a]);
    std::vector<unsigned char*> at0(r);
    const auto addWord = [&](std::uint64_t offset, unsigned char low, unsigned char high) {
        const unsigned char word[2] = {low, high};
        for (std::size_t a = 0; a < r; ++a) at0[a] = destinations[a] + offset;
        Galois16::MultiplyAddRegions(factors.data(), r, word, at0.data(), 2);
    };
    if (count > 0 && at % 2 == 1) {
        addWord(at - 1, 0, data[0]);
        ++data, --count, ++at;
    }
    const std::size_t even = count & ~std::size_t{1};
    if (even > 0) {
        for (std::size_t a = 0; a < r; ++a) at0[a] = destinations[a] + at;
        Galois16::MultiplyAddRegionsOnAllCores(factors.data(), r, data, at0.data(), even);
    }
    if (count % 2 == 1) addWord(at + even, data[even], 0);
}
// The bytes of a band for r slices of sliceSize: at most kBand and the
// slice, less where r bands of that size would pass the budget, so that
// thousands of slices rebuilt do not take a MiB each (at least 4 KiB).
std::size_t BandFor(std::uint64_t sliceSize, std::size_t r, std::uint64_t budget) {
    const std::uint64_t share = std::max<std::uint64_t>(4096, budget / (2 * std::max<std::size_t>(r, 1)) / 4 * 4);
    return static_cast<std::size_t>(std::min<std::uint64_t>({kBand, sliceSize, share}));
}
}  // namespace

std::uint64_t RebuildMemoryBudget() {
    return std::max<std::uint64_t>(MachineMemory::Total() / 4, 64ull << 20);
}

// The rebuilt slices of a verification: in memory (the copy's sums turned
// into them, or buffers of their own), else in a nameless scratch file,
// hole k at k slices in.
class JoinRebuild::Kept {
public:
    Kept(FileIO_Factory& files, const JoinPlan& plan, std::uint64_t sliceSize)
        : scratch_(CreateScratchFor(files, plan, folder_)), sliceSize_(sliceSize) {}
    Kept(std::size_t holes, std::uint64_t sliceSize) : sliceSize_(sliceSize) {
        for (std::size_t k = 0; k < holes; ++k) {
            owned_.emplace_back(new unsigned char[sliceSize]);
            memory_.push_back(owned_.back().get());
        }
    }
    void Put(std::size_t hole, std::uint64_t at, const unsigned char* data, std::uint32_t count) {
        if (scratch_) {
            try {
                scratch_->WriteAt(data, count, hole * sliceSize_ + at);
            } catch (const FileError& error) {
                RethrowNamingWriteFailure(L"the rebuilt slices to a scratch file in " + Q(folder_), folder_, error);
            }
        } else {
            std::memcpy(memory_[hole] + at, data, count);
        }
    }
    void Get(std::size_t hole, std::uint64_t at, unsigned char* data, std::uint32_t count) {
        if (scratch_) {
            scratch_->ReadAt(data, count, hole * sliceSize_ + at);
        } else {
            std::memcpy(data, memory_[hole] + at, count);
        }
    }

private:
    std::vector<std::unique_ptr<unsigned char[]>> owned_;
    std::vector<unsigned char*> memory_;
    std::wstring folder_;  // the scratch file's
    std::unique_ptr<FileIO_IF> scratch_;
    std::uint64_t sliceSize_;
};

// What a copier notes of each piece it reads: its first 16 KiB's MD5 (in
// first16k_) and, without a sums file, its checksums in every set.
struct JoinRebuild::Checks {
    Md5 current16k;
    std::size_t piece = std::numeric_limits<std::size_t>::max();
    std::uint64_t offset = 0;  // in piece
    std::vector<Par2PieceChecker> sets;  // without a sums file
};

// The survey of the present pieces after the first lost one, on a thread of
// its own beside the join's copy: its copier checks each piece (as the
// copy's does), its thread sums the lost slices into the survey's buffers.
// Nothing is written and nothing printed; the progress is counted quietly.
class JoinRebuild::RestSurvey {
    JoinRebuild& rebuild_;

public:
    explicit RestSurvey(JoinRebuild& rebuild)
        : rebuild_(rebuild),
          verifier_(rebuild.hashes_, rebuild.plan_.sums, rebuild.fullSize_, rebuild.total_, false, rebuild.firstLost_,
                    rebuild.plan_.pieceCount) {
        for (std::size_t k = rebuild.firstLost_; k < rebuild.plan_.pieceCount; ++k) {
            if (!rebuild.lost_[k]) pieces_.push_back(k);
        }
        if (rebuild.plan_.sums.digests.empty()) {
            for (const FoundRecoverySet& recovery : rebuild.sets_) checks_.sets.emplace_back(recovery, rebuild.lost_, rebuild.firstLost_);
        }
    }
    ~RestSurvey() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    RestSurvey(const RestSurvey&) = delete;
    RestSurvey& operator=(const RestSurvey&) = delete;

    bool Started() const { return thread_.joinable(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    // Waits up to a while; true once the survey has ended. Then joined, its
    // failure thrown again.
    bool WaitAWhile() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return done_; })) return false;
        }
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
        return true;
    }

    PieceVerifier verifier_;
    Checks checks_;
    std::vector<std::size_t> changed_;  // pieces

private:
    struct Stopped {};
    void Run() {
        try {
            CopyPlan copy;
            copy.sourceCount = pieces_.size();
            copy.openSourceAt = [&](std::size_t index) {
                return PieceOpener(rebuild_.files_, rebuild_.plan_, rebuild_.survey_).Open(pieces_[index]);
            };
            copy.destinations.emplace_back();  // consumed, not stored
            copy.destinations.back().size = std::numeric_limits<std::uint64_t>::max();
            copy.onCopier = [&](std::size_t source, std::size_t, const unsigned char* data, std::uint32_t count) {
                if (verifier_.Wanted()) verifier_.Add(pieces_[source], data, count);
                rebuild_.CheckPiece(checks_, pieces_[source], data, count, nullptr);
            };
            std::size_t index = 0;       // of the piece the next chunk is in
            std::uint64_t inPiece = 0;  // where in it; no chunk crosses a piece's end
            const std::vector<std::size_t> changed = CopyStream(rebuild_.files_, std::move(copy), [&](const unsigned char* data, std::uint32_t count) {
                if (stop_) throw Stopped{};
                const std::size_t piece = pieces_[index];
                rebuild_.Sum(rebuild_.surveySums_.data(), piece, inPiece, data, count);
                RunProgress::CountQuietly(count);
                inPiece += count;
                if (inPiece == rebuild_.LengthOf(piece)) {
                    ++index;
                    inPiece = 0;
                }
            });
            for (std::size_t k : changed) changed_.push_back(pieces_[k]);
            if (!stop_ && !g_divideProgress.cancelRequested) rebuild_.AddRecoverySlices();
        } catch (...) {
            failure_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        done_changed_.notify_all();
    }

    std::vector<std::size_t> pieces_;  // surveyed, in order
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::exception_ptr failure_;
};

JoinRebuild::JoinRebuild(FileIO_Factory& files, Hash_Factory& hashes, const JoinPlan& plan, const PieceSurvey& survey,
                         const std::vector<FoundRecoverySet>& sets, std::uint64_t memoryBudget)
    : files_(files), hashes_(hashes), plan_(plan), survey_(survey), sets_(sets),
      budget_(memoryBudget != 0 ? memoryBudget : RebuildMemoryBudget()) {
    const std::size_t count = plan.pieceCount;
    if (survey.extraPiece) {
        throw JoinRefusal{L"The piece " + Q(plan.PiecePath(count + 1)) + L" lies beside the pieces, but " +
                              Q(plan.planPath) + L" names only " + std::to_wstring(count) +
                              L": the plan names fewer pieces than the folder holds.",
                          UnreadableScript};
    }
    // The sizes come from the first set, whose files are exactly the pieces.
    const FoundRecoverySet& first = sets.front();
    fullSize_ = first.set.files[first.fileOfPiece[0]].length;
    lost_.assign(count, false);
    std::vector<std::size_t> lostPieces;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t length = first.set.files[first.fileOfPiece[k]].length;
        total_ += length;
        const std::wstring path = plan.PiecePath(k + 1);
        const PieceState state = survey.StateOf(k + 1);
        std::wstring fault;
        if (state == PieceState::Missing) {
            fault = L"The piece " + Q(path) + L" was not found.";
        } else if (state != PieceState::Present) {
            fault = survey.Reason(k + 1).empty() ? L"The piece " + Q(path) + L" can not be read." : survey.Reason(k + 1);
        } else if (survey.IdentityOf(k + 1).size != length) {
            fault = L"The piece " + Q(path) + L" holds " + std::to_wstring(survey.IdentityOf(k + 1).size) +
                    L" bytes, not " + std::to_wstring(length) + L".";
        }
        if (fault.empty()) continue;
        lost_[k] = true;
        faults_[k] = fault;
        lostPieces.push_back(k);
    }
    firstLost_ = static_cast<std::size_t>(std::find(lost_.begin(), lost_.end(), true) - lost_.begin());
    hashedUpTo_ = firstLost_ == count ? total_ : firstLost_ * fullSize_;

    checks_ = std::make_unique<Checks>();
    first16k_.resize(count);
    if (plan.sums.digests.empty()) {
        for (const FoundRecoverySet& recovery : sets) checks_->sets.emplace_back(recovery, lost_);
    }
    // The lost slices summed in the copy and the survey, with the first set
    // that can rebuild them, when their sums fit the budget: twice, for the
    // survey to sum beside the copy, else once, the survey following it.
    std::vector<Slice> lostSlices;
    for (std::size_t k : lostPieces) {
        for (const Slice& slice : SlicesOf(first, k)) lostSlices.push_back(slice);
    }
    for (std::size_t s = 0; s < sets.size() && !lostPieces.empty(); ++s) {
        std::vector<Slice> holes;
        for (std::size_t k : lostPieces) {
            for (const Slice& slice : SlicesOf(sets[s], k)) holes.push_back(slice);
        }
        const std::uint64_t bytes = holes.size() * sets[s].set.sliceSize;
        if (bytes > budget_) continue;
        std::vector<std::uint32_t> missing, exponents;
        for (const Slice& hole : holes) missing.push_back(hole.input);
        for (const Par2RecoverySlice& slice : sets[s].set.recovery) exponents.push_back(slice.exponent);
        RepairSolution solution;
        if (!solution.Solve(missing, exponents).empty()) continue;
        summedSet_ = s;
        summedHoles_ = std::move(holes);
        summedSolution_ = std::move(solution);
        const bool beside = firstLost_ > 0 && 2 * bytes <= budget_;
        for (std::size_t a = 0; a < (beside ? 2 : 1) * summedHoles_.size(); ++a) {
            sums_.emplace_back(new unsigned char[sets[s].set.sliceSize]());
            (a < summedHoles_.size() ? sumPointers_ : surveySums_).push_back(sums_.back().get());
        }
        if (!beside) surveySums_ = sumPointers_;
        surveyed_ = true;
        rest_ = std::make_unique<RestSurvey>(*this);
        lostSlices = summedHoles_;
        break;
    }
    std::uint64_t lostBytes = 0;
    for (std::size_t k : lostPieces) lostBytes += LengthOf(k);
    // A survey reads the present pieces of the rest and the recovery slices.
    const std::uint64_t copied =
        surveyed_ ? total_ - lostBytes + summedHoles_.size() * sets[summedSet_].set.sliceSize : total_;
    work_ = copied + (lostSlices.empty() ? 0 : WorkAfterCopy(sets[summedSet_], lostSlices, surveyed_));
}

JoinRebuild::~JoinRebuild() {
    rest_.reset();  // stopped and joined before what it works on goes
}

std::uint64_t JoinRebuild::LengthOf(std::size_t piece) const {
    const FoundRecoverySet& first = sets_.front();
    return first.set.files[first.fileOfPiece[piece]].length;
}

// The bytes read after the copy (and the survey) to rebuild holes of
// recovery: its recovery slices; then, summed, the rest of the pieces
// copied on; else the rest copied with zeros (a join whose rest was
// surveyed), every present slice read, and the check from the first
// rebuilt piece on (to the end for the MD5, else the rebuilt pieces).
std::uint64_t JoinRebuild::WorkAfterCopy(const FoundRecoverySet& recovery, const std::vector<Slice>& holes,
                                         bool summed) const {
    const std::uint64_t recoveryBytes = holes.size() * recovery.set.sliceSize;
    const std::uint64_t rest = total_ - firstLost_ * fullSize_;
    if (summed) return rest;
    std::uint64_t holeBytes = 0, rebuiltBytes = 0;
    for (std::size_t h = 0; h < holes.size(); ++h) {
        holeBytes += holes[h].length;
        if (h == 0 || holes[h].piece != holes[h - 1].piece) rebuiltBytes += LengthOf(holes[h].piece);
    }
    const std::uint64_t check = plan_.expectedMd5.empty() ? rebuiltBytes : total_ - holes.front().piece * fullSize_;
    return (surveyed_ && output_ ? rest : 0) + recoveryBytes + (total_ - holeBytes) + check;
}

std::vector<Slice> JoinRebuild::SlicesOf(const FoundRecoverySet& recovery, std::size_t piece) const {
    const Par2Set& set = recovery.set;
    const std::size_t file = recovery.fileOfPiece[piece];
    const std::uint64_t length = set.files[file].length;
    std::vector<Slice> slices;
    const std::uint32_t first = set.FirstSliceOf(file);
    for (std::uint64_t j = 0; j * set.sliceSize < length; ++j) {
        slices.push_back({first + static_cast<std::uint32_t>(j), piece, piece * fullSize_ + j * set.sliceSize,
                          std::min(set.sliceSize, length - j * set.sliceSize)});
    }
    return slices;
}

CopySource JoinRebuild::Open(std::size_t index, const PieceOpener& pieces) const {
    if (lost_[index]) return {std::make_unique<AbsentPiece>(LengthOf(index)), LengthOf(index)};
    return pieces.Open(index);
}

std::unique_ptr<FileIO_IF> JoinRebuild::KeepOutput(std::unique_ptr<FileIO_IF> output) {
    output_ = std::move(output);
    inOutput_ = CopiedPieces();
    return std::make_unique<Borrowed>(*output_);
}

void JoinRebuild::OnCopier(std::size_t piece, const unsigned char* data, std::uint32_t count) {
    CheckPiece(*checks_, piece, data, count, surveyed_ ? sumPointers_.data() : nullptr);
}

// A copier's notes of a chunk of piece, and its share of the lost slices
// added to sums (when not null).
void JoinRebuild::CheckPiece(Checks& checks, std::size_t piece, const unsigned char* data, std::uint32_t count,
                             unsigned char* const* sums) {
    if (piece != checks.piece) {
        checks.piece = piece;
        checks.offset = 0;
        checks.current16k = Md5();
    }
    if (lost_[piece]) return;
    for (Par2PieceChecker& set : checks.sets) set.Add(piece, data, count);
    const std::uint64_t prefix = std::min(LengthOf(piece), kFirst16k);
    if (checks.offset < prefix) {
        const std::uint64_t n = std::min<std::uint64_t>(count, prefix - checks.offset);
        checks.current16k.Update(data, static_cast<std::size_t>(n));
        if (checks.offset + n == prefix) first16k_[piece] = checks.current16k.Digest();
    }
    if (sums != nullptr) Sum(sums, piece, checks.offset, data, count);
    checks.offset += count;
}

void JoinRebuild::OnChunk(const unsigned char* data, std::uint32_t count) {
    while (count > 0 && hashed_ < hashedUpTo_) {
        if (hashed_ % fullSize_ == 0 && md5AtPiece_.size() == hashed_ / fullSize_) md5AtPiece_.push_back(md5_);
        const auto step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({count, fullSize_ - hashed_ % fullSize_, hashedUpTo_ - hashed_}));
        md5_.Update(data, step);
        hashed_ += step;
        data += step;
        count -= step;
    }
}

// Adds the share of a chunk of present piece, inPiece bytes in, to every
// lost slice's sum in sums.
void JoinRebuild::Sum(unsigned char* const* sums, std::size_t piece, std::uint64_t inPiece, const unsigned char* data,
                      std::uint32_t count) {
    const FoundRecoverySet& summed = sets_[summedSet_];
    const std::uint64_t sliceSize = summed.set.sliceSize;
    const std::uint32_t firstSlice = summed.set.FirstSliceOf(summed.fileOfPiece[piece]);
    while (count > 0) {
        const std::uint64_t inSlice = inPiece % sliceSize;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, sliceSize - inSlice));
        AddShare(firstSlice + static_cast<std::uint32_t>(inPiece / sliceSize), summedSolution_.Exponents(), data, n,
                 inSlice, sums);
        data += n;
        count -= n;
        inPiece += n;
    }
}

void JoinRebuild::StartSurvey() {
    if (surveyed_ && surveySums_ != sumPointers_) rest_->Start();
}

std::vector<std::size_t> JoinRebuild::FinishSurvey(RunProgress& shown, bool& hashFailed) {
    hashFailed = false;
    if (!surveyed_) return {};
    if (!rest_->Started()) rest_->Start();  // its sums are the copy's
    while (!rest_->WaitAWhile()) shown.Count(0);
    hashFailed = rest_->verifier_.Wanted() && !rest_->verifier_.Finish();
    return rest_->changed_;
}

// The set that agrees with most pieces found whole (first on ties): by their
// checksums in it, or, with a sums file, by each piece that matches its
// SHA-256 having the first 16 KiB the set names.
std::size_t JoinRebuild::ChooseSet(const std::vector<std::size_t>& sumsDamaged) const {
    std::size_t best = 0, bestAgreeing = 0;
    for (std::size_t s = 0; s < sets_.size(); ++s) {
        std::size_t agreeing = 0;
        for (std::size_t k = 0; k < plan_.pieceCount; ++k) {
            if (lost_[k]) continue;
            const bool whole = checks_->sets.empty()
                                   ? !std::binary_search(sumsDamaged.begin(), sumsDamaged.end(), k) &&
                                         sets_[s].set.files[sets_[s].fileOfPiece[k]].md5First16k == first16k_[k]
                                   : !std::binary_search(checks_->sets[s].damaged.begin(),
                                                         checks_->sets[s].damaged.end(), k);
            agreeing += whole ? 1 : 0;
        }
        if (s == 0 || agreeing > bestAgreeing) {
            best = s;
            bestAgreeing = agreeing;
        }
    }
    return best;
}

// The bytes of piece (present) at at, as the copy found them: from the
// output, or from the piece again.
void JoinRebuild::ReadAsCopied(std::size_t piece, std::uint64_t at, unsigned char* buffer, std::uint32_t count) {
    if (InOutput(piece)) {
        output_->ReadAt(buffer, count, piece * fullSize_ + at);
        return;
    }
    CopySource opened = PieceOpener(files_, plan_, survey_).Open(piece);
    opened.file->ReadAt(buffer, count, at);
}

// The slices of a damaged piece that differ from the set; all of them when
// none does (a set that describes the damaged bytes rebuilds nothing).
std::vector<Slice> JoinRebuild::DamagedSlices(const FoundRecoverySet& recovery, std::size_t piece) {
    const Par2File& expected = recovery.set.files[recovery.fileOfPiece[piece]];
    const std::vector<Slice> slices = SlicesOf(recovery, piece);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBand]);
    std::vector<Slice> damaged;
    CopySource opened;
    if (!InOutput(piece)) opened = PieceOpener(files_, plan_, survey_).Open(piece);
    for (std::size_t j = 0; j < slices.size(); ++j) {
        Par2FileChecksums checksums(recovery.set.sliceSize);
        for (std::uint64_t at = 0; at < slices[j].length; at += kBand) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBand, slices[j].length - at));
            if (InOutput(piece)) {
                output_->ReadAt(buffer.get(), n, slices[j].offset + at);
            } else {
                opened.file->ReadAt(buffer.get(), n, slices[j].offset - piece * fullSize_ + at);
            }
            checksums.Update(buffer.get(), n);
        }
        const Par2File seen = checksums.Finish(expected.name);
        if (j >= expected.slices.size() || !(seen.slices.at(0) == expected.slices[j])) damaged.push_back(slices[j]);
    }
    return damaged.empty() ? slices : damaged;
}

// On the survey's thread, once its pieces are summed: the recovery slices
// that rebuild the summed holes are added to its sums band by band (their
// share does not depend on the pieces), so that after the copy only the
// solving is left.
void JoinRebuild::AddRecoverySlices() {
    const FoundRecoverySet& recovery = sets_[summedSet_];
    const std::uint64_t sliceSize = recovery.set.sliceSize;
    const std::size_t r = summedHoles_.size();
    const std::size_t band = BandFor(sliceSize, r, budget_);
    RecoveryBands bands(files_, recovery, summedSolution_);
    std::unique_ptr<unsigned char[]> source(new unsigned char[band]);
    const std::uint16_t one = 1;
    for (std::uint64_t at = 0; at < sliceSize; at += band) {
        if (g_divideProgress.cancelRequested) return;
        const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(band, sliceSize - at));
        for (std::size_t a = 0; a < r; ++a) {
            bands.Read(a, at, bytes, source.get());
            unsigned char* sum = surveySums_[a] + at;
            Galois16::MultiplyAddRegions(&one, 1, source.get(), &sum, bytes);
        }
        RunProgress::CountQuietly(bytes * r);
    }
    bands.CheckHashes();
}

// The holes are the slices summed in the copy and the survey (which added
// the recovery slices): the survey's sums (when of their own) are added in
// band by band, after which each band of the sums is solved into the
// rebuilt slices' band, kept in the sums' place.
void JoinRebuild::RebuildSummed(const FoundRecoverySet& recovery, const RepairSolution& solution) {
    const std::uint64_t sliceSize = recovery.set.sliceSize;
    const std::size_t r = holes_.size();
    const std::size_t band = BandFor(sliceSize, r, budget_);
    std::vector<std::unique_ptr<unsigned char[]>> outs;
    std::vector<unsigned char*> outPointers, sources(r);
    for (std::size_t k = 0; k < r; ++k) {
        outs.emplace_back(new unsigned char[band]);
        outPointers.push_back(outs.back().get());
    }
    const std::uint16_t one = 1;
    for (std::uint64_t at = 0; at < sliceSize; at += band) {
        if (g_divideProgress.cancelRequested) return;
        const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(band, sliceSize - at));
        for (std::size_t a = 0; a < r; ++a) {
            sources[a] = sumPointers_[a] + at;
            if (surveySums_[a] != sumPointers_[a]) Galois16::MultiplyAddRegions(&one, 1, surveySums_[a] + at, &sources[a], bytes);
        }
        solution.RebuildBands(sources.data(), bytes, outPointers.data());
        for (std::size_t k = 0; k < r; ++k) std::memcpy(sumPointers_[k] + at, outPointers[k], bytes);
    }
}

// After RebuildSummed: the rest of the pieces, from the first lost one, is
// copied on into the output in order (the rebuilt pieces from memory) while
// the MD5 resumes over it on this thread and the copier checks each rebuilt
// piece against the set and its sums line. A present piece passed its
// checks in the survey; read a second time it is covered by the MD5, or,
// without one, checked again against its sums line (else the set), so that
// one changed in between is caught either way.
int JoinRebuild::CopyRebuiltRest(JoinOutput& output, bool verifyOnly, const FoundRecoverySet& recovery,
                                 RunProgress& shown) {
    const std::size_t count = plan_.pieceCount;
    const bool haveSums = !plan_.sums.digests.empty();
    const bool wantMd5 = !plan_.expectedMd5.empty();
    // The rebuilt pieces are checked from memory on a thread of their own
    // while the rest is copied (their checksums in the set take two MD5s,
    // which would hold up the copier); the copier checks the present pieces
    // where no MD5 covers them.
    std::vector<bool> rebuilt(count, false), rebuiltBySums(count, false), presentBySums(count, false),
        presentBySet(count, false);
    for (std::size_t k = firstLost_; k < count; ++k) {
        rebuilt[k] = lost_[k];
        rebuiltBySums[k] = haveSums && lost_[k];
        presentBySums[k] = haveSums && !lost_[k] && !wantMd5;
        presentBySet[k] = !haveSums && !lost_[k] && !wantMd5;
    }
    RestChecks rebuiltChecks(hashes_, plan_, fullSize_, total_, recovery, firstLost_, rebuiltBySums, rebuilt);
    RestChecks presentChecks(hashes_, plan_, fullSize_, total_, recovery, firstLost_, presentBySums, presentBySet);
    std::exception_ptr checkFailure;
    std::thread checker([&] {
        try {
            for (std::size_t h = 0; h < holes_.size() && !g_divideProgress.cancelRequested; ++h) {
                for (std::uint64_t at = 0; at < holes_[h].length; at += kBand) {
                    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBand, holes_[h].length - at));
                    rebuiltChecks.Add(holes_[h].piece, sumPointers_[h] + at, n);
                }
            }
        } catch (...) {
            checkFailure = std::current_exception();
        }
    });
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();  // when the copy threw
        }
    } joined{checker};
    CopyPlan copy;
    copy.sourceCount = count - firstLost_;
    copy.openSourceAt = [&](std::size_t index) -> CopySource {
        const std::size_t k = firstLost_ + index;
        if (!lost_[k]) return PieceOpener(files_, plan_, survey_).Open(k);
        std::vector<const unsigned char*> slices;
        for (std::size_t h = 0; h < holes_.size(); ++h) {
            if (holes_[h].piece == k) slices.push_back(sumPointers_[h]);
        }
        return {std::make_unique<AbsentPiece>(LengthOf(k), std::move(slices), recovery.set.sliceSize), LengthOf(k)};
    };
    copy.destinations.emplace_back();
    if (output_) copy.destinations.back().file = std::make_unique<Borrowed>(*output_);
    copy.destinations.back().size = std::numeric_limits<std::uint64_t>::max();
    copy.bytesNeeded = wantMd5;
    copy.waits = copyWaits;
    copy.onCopier = [&](std::size_t source, std::size_t, const unsigned char* data, std::uint32_t n) {
        presentChecks.Add(firstLost_ + source, data, n);
    };
    const std::vector<std::size_t> changed = CopyStream(files_, std::move(copy), [&](const unsigned char* data, std::uint32_t n) {
        shown.Count(n);
        if (wantMd5) md5_.Update(data, n);
    });
    checker.join();
    if (checkFailure) std::rethrow_exception(checkFailure);
    shown.EndLine();
    if (g_divideProgress.cancelRequested) return Canceled;
    std::vector<std::size_t> wrong;
    for (std::size_t k : changed) wrong.push_back(firstLost_ + k);
    if (!rebuiltChecks.Finish(wrong) || !presentChecks.Finish(wrong)) {
        WriteJoinLine(L"SHA-256 could not be computed; the pieces were not checked.");
        return GeneralError;
    }
    return ReportRebuilt(output, verifyOnly, recovery, std::move(wrong), HexOf(md5_.Digest()));
}

// After a survey whose sums do not rebuild the holes: the rest of a join is
// copied into the output as the single copy would have, zeros for the lost
// pieces.
void JoinRebuild::CopyRestWithZeros(RunProgress& shown) {
    const PieceOpener pieces(files_, plan_, survey_);
    CopyPlan copy;
    copy.sourceCount = plan_.pieceCount - firstLost_;
    copy.openSourceAt = [&](std::size_t index) { return Open(firstLost_ + index, pieces); };
    copy.destinations.emplace_back();
    copy.destinations.back().file = std::make_unique<Borrowed>(*output_);
    copy.destinations.back().size = std::numeric_limits<std::uint64_t>::max();
    copy.bytesNeeded = false;
    const std::vector<std::size_t> changed = CopyStream(files_, std::move(copy), [&](const unsigned char*, std::uint32_t n) {
        shown.Count(n);
    });
    inOutput_ = plan_.pieceCount;
    if (!changed.empty()) {
        shown.EndLine();
        throw JoinRefusal{L"The piece " + Q(plan_.PiecePath(firstLost_ + changed.front() + 1)) +
                              L" changed while it was read; the data read may not match it.",
                          GeneralError};
    }
}

// The holes are not (all) the slices summed: every present slice is read
// band by band as the copy left it, its share taken from the chosen
// recovery slices, and the rest solved into the holes' bands.
void JoinRebuild::RebuildFromCopy(const FoundRecoverySet& recovery, const RepairSolution& solution, RunProgress& shown) {
    const Par2Set& set = recovery.set;
    const std::uint64_t sliceSize = set.sliceSize;
    const std::size_t r = holes_.size();
    const std::size_t band = BandFor(sliceSize, r, budget_);
    if (!output_) {
        if (r * sliceSize <= budget_) {
            kept_ = std::make_unique<Kept>(r, sliceSize);
        } else {
            kept_ = std::make_unique<Kept>(files_, plan_, sliceSize);
        }
    }
    RecoveryBands bands(files_, recovery, solution);
    std::vector<std::unique_ptr<unsigned char[]>> buffers, outs;
    std::vector<unsigned char*> pointers, outPointers;
    for (std::size_t a = 0; a < r; ++a) {
        buffers.emplace_back(new unsigned char[band]);
        pointers.push_back(buffers.back().get());
        outs.emplace_back(new unsigned char[band]);
        outPointers.push_back(outs.back().get());
    }
    std::unique_ptr<unsigned char[]> source(new unsigned char[band]);
    std::vector<bool> isHole(set.FirstSliceOf(set.files.size()), false);
    for (const Slice& hole : holes_) isHole[hole.input] = true;
    std::vector<Slice> present;
    for (std::size_t k = 0; k < plan_.pieceCount; ++k) {
        for (const Slice& slice : SlicesOf(recovery, k)) {
            if (!isHole[slice.input]) present.push_back(slice);
        }
    }
    for (std::uint64_t at = 0; at < sliceSize; at += band) {
        if (g_divideProgress.cancelRequested) return;
        const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(band, sliceSize - at));
        for (std::size_t a = 0; a < r; ++a) bands.Read(a, at, bytes, pointers[a]);
        shown.Count(bytes * r);
        for (const Slice& slice : present) {
            if (at >= slice.length) continue;
            const auto valid = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, slice.length - at));
            ReadAsCopied(slice.piece, slice.offset - slice.piece * fullSize_ + at, source.get(), valid);
            AddShare(slice.input, solution.Exponents(), source.get(), valid, 0, pointers.data());
            shown.Count(valid);
        }
        solution.RebuildBands(pointers.data(), bytes, outPointers.data());
        for (std::size_t k = 0; k < r; ++k) {
            if (at >= holes_[k].length) continue;
            const auto valid = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, holes_[k].length - at));
            if (output_) {
                output_->WriteAt(outPointers[k], valid, holes_[k].offset + at);
            } else {
                kept_->Put(k, at, outPointers[k], valid);
            }
        }
    }
    bands.CheckHashes();
}

void JoinRebuild::ReportLost(const std::vector<std::size_t>& pieces, bool haveSums) const {
    for (std::size_t k : pieces) {
        if (lost_[k]) {
            WriteJoinLine(faults_.at(k));
        } else if (haveSums) {
            ReportDamagedPiece(plan_, k);
        } else {
            WriteJoinLine(Q(plan_.PiecePath(k + 1)) + L" is damaged (it differs from its checksums in the recovery files).");
        }
    }
}

int JoinRebuild::Conclude(JoinOutput& output, bool verifyOnly, const std::vector<std::size_t>& copyDamaged,
                          RunProgress& shown) {
    const std::size_t count = plan_.pieceCount;
    const bool haveSums = !plan_.sums.digests.empty();
    const bool wantMd5 = !plan_.expectedMd5.empty();
    // The copy's notes and the survey's, of the pieces after it, as one.
    std::vector<std::size_t> sumsDamaged = copyDamaged;
    for (std::size_t s = 0; s < checks_->sets.size(); ++s) {
        checks_->sets[s].Finish(CopiedPieces());
        if (!rest_) continue;
        rest_->checks_.sets[s].Finish(count);
        const std::vector<std::size_t>& more = rest_->checks_.sets[s].damaged;
        checks_->sets[s].damaged.insert(checks_->sets[s].damaged.end(), more.begin(), more.end());
    }
    if (rest_) {
        for (std::size_t k : rest_->verifier_.Damaged()) {
            if (!lost_[k]) sumsDamaged.push_back(k);
        }
    }
    if (hashed_ % fullSize_ == 0 && md5AtPiece_.size() == hashed_ / fullSize_) md5AtPiece_.push_back(md5_);
    const std::size_t chosen = ChooseSet(sumsDamaged);
    const FoundRecoverySet& recovery = sets_[chosen];
    const std::vector<std::size_t>& damaged = haveSums ? sumsDamaged : checks_->sets[chosen].damaged;

    // Pieces all there that the receiver's own files vouch for are used as
    // found: a set that says otherwise describes other data.
    const bool allThere = std::find(lost_.begin(), lost_.end(), true) == lost_.end();
    const std::string asFound = wantMd5 && allThere ? HexOf(md5_.Digest()) : std::string();
    if (allThere && (damaged.empty() || (wantMd5 && asFound == plan_.expectedMd5))) {
        shown.SetTotal(g_divideProgress.bytesProcessed);  // nothing more to do
        shown.EndLine();
        bool setAgrees = damaged.empty();
        for (std::size_t k = 0; k < count && setAgrees; ++k) {
            setAgrees = recovery.set.files[recovery.fileOfPiece[k]].md5First16k == first16k_[k];
        }
        if (!setAgrees) {
            WriteJoinLine(L"The recovery files " + Q(recovery.indexPath) +
                          L" describe other data than the pieces beside them; they were not used.");
        }
        if (output_) output_->Close();  // flushed and closed, checked, before the data is published
        output_.reset();
        const PieceChecks checks = haveSums ? SumsChecks(plan_, sumsDamaged)
                                   : setAgrees ? RecoveryChecks(recovery.indexPath)
                                               : PieceChecks{};
        return ConcludeJoin(plan_, output, verifyOnly, asFound, checks);
    }

    // The holes: every slice of a lost piece, the differing ones of a damaged one.
    std::vector<std::size_t> broken;  // lost or damaged, in order
    for (std::size_t k = 0; k < count; ++k) {
        if (lost_[k] || std::binary_search(damaged.begin(), damaged.end(), k)) broken.push_back(k);
    }
    for (std::size_t k : broken) {
        const std::vector<Slice> slices = lost_[k] ? SlicesOf(recovery, k) : DamagedSlices(recovery, k);
        holes_.insert(holes_.end(), slices.begin(), slices.end());
    }
    const bool summed = !sums_.empty() && chosen == summedSet_ && holes_.size() == summedHoles_.size();
    RepairSolution solved;
    if (!summed) {
        std::vector<std::uint32_t> missing, exponents;
        for (const Slice& hole : holes_) missing.push_back(hole.input);
        for (const Par2RecoverySlice& slice : recovery.set.recovery) exponents.push_back(slice.exponent);
        const std::string why = solved.Solve(missing, exponents);
        if (!why.empty()) {
            shown.SetTotal(g_divideProgress.bytesProcessed);
            shown.EndLine();
            ReportLost(broken, haveSums);
            const std::size_t needed = missing.size() > exponents.size() ? missing.size() - exponents.size() : 0;
            std::wstring reason;
            Utf8ToWide(why, reason);
            WriteJoinLine(L"The recovery files can not rebuild " + std::to_wstring(broken.size()) +
                          (broken.size() == 1 ? L" piece: " : L" pieces: ") +
                          (needed > 0 ? StillNeeded(recovery.set, fullSize_, needed) : reason) +
                          (verifyOnly ? L"" : L" Nothing was joined."));
            return ChecksumMismatch;
        }
        sums_.clear();  // their memory is the rebuild's now
        sumPointers_.clear();
        surveySums_.clear();
        shown.SetTotal(g_divideProgress.bytesProcessed + WorkAfterCopy(recovery, holes_, false));
        if (surveyed_ && output_) CopyRestWithZeros(shown);
        if (!g_divideProgress.cancelRequested) RebuildFromCopy(recovery, solved, shown);
        if (g_divideProgress.cancelRequested) {
            shown.EndLine();
            return Canceled;
        }
        return CheckAndConclude(output, verifyOnly, recovery, shown);
    }
    shown.SetTotal(g_divideProgress.bytesProcessed + WorkAfterCopy(recovery, holes_, true));
    RebuildSummed(recovery, summedSolution_);
    if (g_divideProgress.cancelRequested) {
        shown.EndLine();
        return Canceled;
    }
    return CopyRebuiltRest(output, verifyOnly, recovery, shown);
}

// Checks each rebuilt piece against the set and its sums line and resumes
// the MD5 from the first of them, over the joined data.
int JoinRebuild::CheckAndConclude(JoinOutput& output, bool verifyOnly, const FoundRecoverySet& recovery,
                                  RunProgress& shown) {
    const std::size_t count = plan_.pieceCount;
    const bool haveSums = !plan_.sums.digests.empty();
    const bool wantMd5 = !plan_.expectedMd5.empty();
    std::vector<std::size_t> rebuilt;
    for (const Slice& hole : holes_) {
        if (rebuilt.empty() || rebuilt.back() != hole.piece) rebuilt.push_back(hole.piece);
    }
    std::vector<std::size_t> wrong;
    PieceSums rebuiltSums(hashes_, [&](std::size_t piece, const std::string& hex) {
        if (haveSums && std::binary_search(rebuilt.begin(), rebuilt.end(), piece) && plan_.sums.DigestText(piece) != hex) {
            wrong.push_back(piece);
        }
    });
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBand]);
    Md5 md5 = wantMd5 ? md5AtPiece_.at(rebuilt.front()) : Md5();
    std::size_t hole = 0;  // the first hole not before the piece read
    for (std::size_t k = rebuilt.front(); k < count; ++k) {
        const bool isRebuilt = std::binary_search(rebuilt.begin(), rebuilt.end(), k);
        if (!isRebuilt && !wantMd5) continue;
        if (g_divideProgress.cancelRequested) {
            shown.EndLine();
            return Canceled;
        }
        const Par2File& expected = recovery.set.files[recovery.fileOfPiece[k]];
        Par2FileChecksums checksums(recovery.set.sliceSize);
        CopySource piece;
        if (!output_ && !lost_[k]) piece = PieceOpener(files_, plan_, survey_).Open(k);
        for (std::uint64_t at = 0; at < expected.length; at += kBand) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBand, expected.length - at));
            const std::uint64_t offset = k * fullSize_ + at;
            if (output_) {
                output_->ReadAt(buffer.get(), n, offset);
            } else {
                // The pieces as found, the rebuilt slices over them.
                if (piece.file) {
                    piece.file->ReadAt(buffer.get(), n, at);
                } else {
                    std::memset(buffer.get(), 0, n);
                }
                while (hole < holes_.size() && holes_[hole].offset + holes_[hole].length <= offset) ++hole;
                for (std::size_t h = hole; h < holes_.size() && holes_[h].offset < offset + n; ++h) {
                    const std::uint64_t from = std::max(offset, holes_[h].offset);
                    const std::uint64_t to = std::min(offset + n, holes_[h].offset + holes_[h].length);
                    kept_->Get(h, from - holes_[h].offset, buffer.get() + (from - offset),
                               static_cast<std::uint32_t>(to - from));
                }
            }
            if (isRebuilt) {
                checksums.Update(buffer.get(), n);
                if (haveSums) rebuiltSums.Add(k, buffer.get(), n);
            }
            if (wantMd5) md5.Update(buffer.get(), n);
            shown.Count(n);
        }
        if (!isRebuilt) continue;
        if (haveSums) rebuiltSums.EndBefore(k + 1);
        if (!SameContent(checksums.Finish(expected.name), expected)) wrong.push_back(k);
    }
    shown.EndLine();
    if (haveSums && !rebuiltSums.FinishPieces(count)) {
        WriteJoinLine(L"SHA-256 could not be computed; the pieces were not checked.");
        return GeneralError;
    }
    return ReportRebuilt(output, verifyOnly, recovery, std::move(wrong), HexOf(md5.Digest()));
}

// The end of a rebuild, once its pieces were checked (wrong: those that do
// not match; a present one among them changed after it was checked): the
// failures named, else each rebuilt piece and the run's conclusion.
int JoinRebuild::ReportRebuilt(JoinOutput& output, bool verifyOnly, const FoundRecoverySet& recovery,
                               std::vector<std::size_t> wrong, const std::string& md5Hex) {
    const bool haveSums = !plan_.sums.digests.empty();
    std::vector<std::size_t> rebuilt;
    for (const Slice& hole : holes_) {
        if (rebuilt.empty() || rebuilt.back() != hole.piece) rebuilt.push_back(hole.piece);
    }
    std::sort(wrong.begin(), wrong.end());
    wrong.erase(std::unique(wrong.begin(), wrong.end()), wrong.end());
    bool changed = false;
    for (std::size_t k : wrong) {
        if (std::binary_search(rebuilt.begin(), rebuilt.end(), k)) {
            WriteJoinLine(L"The piece " + Q(plan_.PiecePath(k + 1)) +
                          L" was rebuilt from the recovery files, but does not match its checksums.");
        } else {
            changed = true;
            WriteJoinLine(L"The piece " + Q(plan_.PiecePath(k + 1)) + L" changed while it was read; the data read may not match it.");
        }
    }
    if (changed) return GeneralError;
    if (!wrong.empty()) return ChecksumMismatch;
    for (std::size_t k : rebuilt) WriteJoinLine(L"Rebuilt " + Q(plan_.PiecePath(k + 1)) + L" from the recovery files.");
    if (output_) output_->Close();  // flushed and closed, checked, before the data is published
    output_.reset();
    kept_.reset();
    const PieceChecks checks = haveSums ? SumsChecks(plan_) : RecoveryChecks(recovery.indexPath);
    return ConcludeJoin(plan_, output, verifyOnly, plan_.expectedMd5.empty() ? std::string() : md5Hex, checks);
}
