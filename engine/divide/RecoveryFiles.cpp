#include "engine/divide/RecoveryFiles.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <numeric>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "base/Errors.h"
#include "base/NarrowCast.h"
#include "base/WorkerPool.h"
#include "engine/DivideProgress.h"
#include "engine/ResultCode.h"
#include "fileio/TextConversion.h"
#include "hash/Crc32.h"
#include "hash/HexDigest.h"
#include "recovery/Galois16.h"
#include "recovery/Par2Layout.h"
#include "recovery/ReedSolomon.h"

#ifndef SUNDRIX_VERSION
#define SUNDRIX_VERSION "unknown"
#endif

namespace {
// The recovery slices multiplied at once from one stripe of the source, so
// that the stripe is loaded once for all of them.
constexpr std::uint32_t kGroup = 16;
// The multiply-add work (bytes times recovery slices) that pays for waking
// the other threads.
constexpr std::uint64_t kWorkPerThread = 1 << 20;
// The stripe of a source that one task multiplies into a group of recovery
// slices: the group's stripes (kGroup x kStripe) stay in a core's cache
// while several sources are added to them.
constexpr std::uint32_t kStripe = 32768;
// The copy's bytes are multiplied in batches of this size, so that each
// stripe of the recovery data is brought from memory once per batch, not
// once per chunk (1,025 pieces of 1 MiB with 1,025 volumes would otherwise
// move 2 TiB through memory).
constexpr std::uint32_t kStaged = 16 << 20;
// During the copy one thread multiplies a batch into this many recovery
// slices in less time than the MD5 takes over it: more threads would only
// take cores from the copy's own.
constexpr std::uint32_t kSlicesPerThread = 4;
// The recovery data is written and counted in steps of this size.
constexpr std::uint32_t kWriteStep = 8 << 20;
// The smallest band of a second pass: smaller reads of the pieces would cost
// more in seeks than the memory they save.
constexpr std::uint64_t kSmallestBand = 65536;
}  // namespace

RecoveryFiles::RecoveryFiles(const std::vector<std::wstring>& pieceNames, std::vector<std::uint64_t> pieceLengths,
                             std::uint64_t sliceSize, std::uint32_t recoveryCount, std::uint64_t memoryBudget)
    : lengths_(std::move(pieceLengths)),
      sliceSize_(sliceSize),
      slicesPerPiece_(narrow_cast<std::uint32_t>(SliceCount(lengths_.front(), sliceSize_))),
      slicesPerVolume_(slicesPerPiece_),
      recoverySlices_(recoveryCount * slicesPerPiece_),
      budget_(memoryBudget),
      crcs_(lengths_.size()) {
    for (const std::wstring& name : pieceNames) names_.push_back(WideToUtf8(name));
    // Two streams in one pass cost less in all than two apart, and on two
    // cores the copier and the multiply-add want the other.
    if (WorkerPool::UsableCores() >= 3) lanes_ = std::make_unique<Lanes>();
}

RecoveryFiles::~RecoveryFiles() = default;

// Zeroed here, on one thread, in huge pages where Linux has them: the
// multiply-add on every core would otherwise fault each 4 KiB page in from
// the zero page and copy it, the threads queuing on the page table's lock
// and flushing each other's address caches (a third of a split's time).
std::unique_ptr<unsigned char, RecoveryFiles::FreeMemory> RecoveryFiles::ZeroedMemory(std::size_t bytes) {
    void* memory = nullptr;
#ifdef __linux__
    constexpr std::size_t kHugePage = 2 << 20;
    if (posix_memalign(&memory, kHugePage, bytes) != 0) return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);  // a hint: 4 KiB pages where it is refused
#else
    memory = std::malloc(bytes);
    if (memory == nullptr) return nullptr;
#endif
    std::memset(memory, 0, bytes);
    return std::unique_ptr<unsigned char, FreeMemory>(static_cast<unsigned char*>(memory));
}

std::string RecoveryFiles::Creator() { return "Sundrix " SUNDRIX_VERSION; }

void RecoveryFiles::Start(FileIO_IF& input) {
    unsigned char first[kFirst16k];
    std::uint64_t offset = 0;
    std::vector<Par2Hash> ids;
    for (std::size_t piece = 0; piece < lengths_.size(); ++piece) {
        const auto count = static_cast<std::uint32_t>(std::min(kFirst16k, lengths_[piece]));
        input.ReadAt(first, count, offset);
        Md5 md5;
        md5.Update(first, count);
        preRead_.push_back(md5.Digest());
        ids.push_back(FileId(preRead_.back(), lengths_[piece], names_[piece]));
        offset += lengths_[piece];
    }
    // The set's order numbers the input slices, and with them the constants.
    std::vector<std::size_t> order(lengths_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return FileIdBefore(ids[a], ids[b]); });
    firstSlice_.assign(lengths_.size(), 0);
    std::uint32_t slices = 0;
    for (const std::size_t piece : order) {
        firstSlice_[piece] = slices;
        slices += narrow_cast<std::uint32_t>(SliceCount(lengths_[piece], sliceSize_));
    }
    // Where the memory can not be had, the second pass needs less.
    const std::uint64_t bytes = recoverySlices_ * sliceSize_;
    if (bytes <= budget_ && bytes <= SIZE_MAX) data_ = ZeroedMemory(static_cast<std::size_t>(bytes));
    inMemory_ = data_ != nullptr;
}

std::uint64_t RecoveryFiles::WorkAfterCopy() const {
    const std::uint64_t recoveryData = 2 * recoverySlices_ * sliceSize_;  // hashed, then written
    if (inMemory_) return recoveryData;
    return recoveryData + std::accumulate(lengths_.begin(), lengths_.end(), std::uint64_t{0});
}

void RecoveryFiles::AddOnCaller(const unsigned char* data, std::uint32_t count) {
    if (!lanes_) {
        AddToPieces(data, count, &input_);
        return;
    }
    lanes_->pieces.Start([this, data, count] { AddToPieces(data, count, nullptr); });
    lanes_->slices.Start([this, data, count] { AddToSlices(copierPiece_, data, count); });
    input_.Update(data, count);
    // Both are waited for before anything is thrown: the chunk is theirs
    // until then.
    std::exception_ptr failure;
    for (SideThread* lane : {&lanes_->pieces, &lanes_->slices}) {
        try {
            lane->Wait();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void RecoveryFiles::AddToPieces(const unsigned char* data, std::uint32_t count, Md5* input) {
    if (callerPiece_ == lengths_.size()) {  // more than planned: MatchesStart fails
        if (input != nullptr) input->Update(data, count);
        return;
    }
    if (!pieceSums_) pieceSums_.reset(new Par2FileChecksums(sliceSize_, false));
    const auto taken = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, lengths_[callerPiece_] - callerOffset_));
    if (input != nullptr) {
        pieceSums_->UpdateAlongside(*input, data, taken);
    } else {
        pieceSums_->Update(data, taken);
    }
    callerOffset_ += taken;
    if (callerOffset_ == lengths_[callerPiece_]) {
        files_.push_back(pieceSums_->Finish(names_[callerPiece_]));
        pieceSums_.reset();
        ++callerPiece_;
        callerOffset_ = 0;
    }
    if (taken < count) AddToPieces(data + taken, count - taken, input);
}

void RecoveryFiles::AddOnCopier(std::size_t piece, const unsigned char* data, std::uint32_t count) {
    if (!lanes_) AddToSlices(piece, data, count);
}

void RecoveryFiles::AddToSlices(std::size_t piece, const unsigned char* data, std::uint32_t count) {
    if (piece >= lengths_.size()) return;
    if (piece != copierPiece_) {  // the previous piece ended short: MatchesStart fails
        copierPiece_ = piece;
        copierOffset_ = 0;
        sliceCrc_ = 0;
    }
    std::vector<std::uint32_t>& crcs = crcs_[piece];
    const std::uint64_t length = lengths_[piece];
    while (count > 0 && copierOffset_ < length) {
        const std::uint64_t inSlice = copierOffset_ % sliceSize_;
        const auto step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({count, sliceSize_ - inSlice, length - copierOffset_}));
        sliceCrc_ = Crc32(sliceCrc_, data, step);
        if (inMemory_) {
            const std::uint32_t slice = firstSlice_[piece] + narrow_cast<std::uint32_t>(copierOffset_ / sliceSize_);
            if (recoverySlices_ <= kSlicesPerThread) {
                MultiplyAddNow(slice, data, step, inSlice);
            } else {
                Stage(slice, data, step, inSlice);
            }
        }
        copierOffset_ += step;
        data += step;
        count -= step;
        // A slice ends at its size or, zero-padded, at its piece's end.
        const std::uint64_t filled = inSlice + step;
        if (filled == sliceSize_ || copierOffset_ == length) {
            crcs.push_back(Crc32Zeros(sliceCrc_, sliceSize_ - filled));
            sliceCrc_ = 0;
        }
    }
    if (copierOffset_ == length) {
        ++copierPiece_;
        copierOffset_ = 0;
        if (inMemory_ && copierPiece_ == lengths_.size()) {
            MultiplyAddStaged();
            multiplier_.Wait();
        }
    }
}

void RecoveryFiles::MultiplyAddNow(std::uint32_t inputSlice, const unsigned char* data, std::uint32_t bytes,
                                   std::uint64_t at) {
    const std::uint32_t even = bytes - bytes % 2;
    const unsigned char last[2] = {bytes % 2 != 0 ? data[even] : std::uint8_t{0}, 0};  // an odd end, completed with a zero
    std::vector<Source> sources{{inputSlice, data, even, at}};
    if (bytes % 2 != 0) sources.push_back({inputSlice, last, 2, at + even});
    MultiplyAdd(sources, data_.get(), sliceSize_, 1);
}

void RecoveryFiles::Stage(std::uint32_t inputSlice, const unsigned char* data, std::uint32_t bytes, std::uint64_t at) {
    Batch* batch = &batches_[filling_];
    if (batch->used + bytes + 2 > kStaged) {
        MultiplyAddStaged();
        batch = &batches_[filling_];
    }
    if (batch->bytes.empty()) batch->bytes.resize(kStaged + 2);
    unsigned char* copy = batch->bytes.data() + batch->used;
    std::memcpy(copy, data, bytes);
    copy[bytes] = 0;  // an odd count ends its slice: its last word completed with a zero
    batch->sources.push_back({inputSlice, copy, bytes + bytes % 2, at});
    batch->used += bytes + bytes % 2;
}

void RecoveryFiles::MultiplyAddStaged() {
    multiplier_.Wait();
    Batch& batch = batches_[filling_];
    multiplier_.Start([this, &batch] {
        MultiplyAdd(batch.sources, data_.get(), sliceSize_, (recoverySlices_ + kSlicesPerThread - 1) / kSlicesPerThread);
        batch.sources.clear();
        batch.used = 0;
    });
    filling_ ^= 1;
}

void RecoveryFiles::MultiplyAdd(const std::vector<Source>& sources, unsigned char* regions, std::uint64_t span,
                                std::size_t threads) {
    if (sources.empty()) return;
    // Every source's factors for every recovery slice.
    std::vector<std::uint16_t> factors(sources.size() * recoverySlices_);
    std::uint32_t stripes = 0;
    std::uint64_t work = 0;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        for (std::uint32_t e = 0; e < recoverySlices_; ++e) {
            factors[k * recoverySlices_ + e] = RecoveryCoefficient(sources[k].inputSlice, e);
        }
        stripes = std::max(stripes, (sources[k].bytes + kStripe - 1) / kStripe);
        work += std::uint64_t{sources[k].bytes} * recoverySlices_;
    }
    // A task is one stripe of a group of recovery slices, to which every
    // source adds its own stripe: sources at the same offsets (pieces of one
    // slice) add to the same bytes while they are in the core's cache.
    const std::uint32_t groups = (recoverySlices_ + kGroup - 1) / kGroup;
    const auto task = [&](std::size_t t) {
        const auto group = static_cast<std::uint32_t>(t % groups);
        const std::uint64_t from = t / groups * std::uint64_t{kStripe};
        const std::uint32_t first = group * kGroup;
        const std::uint32_t n = std::min(kGroup, recoverySlices_ - first);
        unsigned char* destinations[kGroup];
        for (std::size_t k = 0; k < sources.size(); ++k) {
            const Source& source = sources[k];
            if (from >= source.bytes) continue;
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kStripe, source.bytes - from));
            for (std::uint32_t i = 0; i < n; ++i) destinations[i] = regions + (first + i) * span + source.at + from;
            Galois16::MultiplyAddRegions(&factors[k * recoverySlices_ + first], n, source.data + from, destinations,
                                         length);
        }
    };
    const std::size_t tasks = std::size_t{groups} * stripes;
    if (work < kWorkPerThread) {
        for (std::size_t t = 0; t < tasks; ++t) task(t);
    } else {
        WorkerPool::Shared().ForEach(tasks, task, threads);
    }
}

std::string RecoveryFiles::InputDigest() const {
    const Par2Hash digest = input_.Digest();
    char text[33];
    WriteHexDigest(std::vector<std::uint8_t>(digest.begin(), digest.end()), text, sizeof text);
    return std::string(text, 32);
}

bool RecoveryFiles::MatchesStart() const {
    if (files_.size() != lengths_.size()) return false;
    for (std::size_t piece = 0; piece < files_.size(); ++piece) {
        if (files_[piece].md5First16k != preRead_[piece] || crcs_[piece].size() != files_[piece].slices.size()) return false;
    }
    return true;
}

std::string RecoveryFiles::CriticalPacketsOfSet(Par2Hash& setId) const {
    std::vector<Par2File> files = files_;
    for (std::size_t piece = 0; piece < files.size(); ++piece) {
        for (std::size_t k = 0; k < files[piece].slices.size(); ++k) files[piece].slices[k].crc32 = crcs_[piece][k];
    }
    const std::vector<Par2File> sorted = SortByFileId(std::move(files));
    setId = RecoverySetId(sliceSize_, sorted);
    return CriticalPackets(sliceSize_, sorted, Creator());
}

bool RecoveryFiles::Write(FileIO_Factory& files, const std::vector<std::wstring>& piecePaths, WholeFiles& outputs,
                          const std::wstring& indexPath, const std::vector<std::wstring>& volumePaths,
                          const std::function<void(std::uint64_t)>& count,
                          const std::function<void(FileIO_IF&)>& finish) {
    multiplier_.Wait();  // done when the last piece was whole
    Par2Hash setId{};
    const std::string critical = CriticalPacketsOfSet(setId);
    {
        std::unique_ptr<FileIO_IF> index = outputs.Create(indexPath);
        WriteAll(*index, critical.data(), narrow_cast<std::uint32_t>(critical.size()));
        finish(*index);
    }
    if (!inMemory_) return WriteInBands(files, piecePaths, outputs, volumePaths, critical, setId, count, finish);
    const bool written = WriteFromMemory(outputs, volumePaths, critical, setId, count, finish);
    data_.reset();
    return written;
}

bool RecoveryFiles::WriteFromMemory(WholeFiles& outputs, const std::vector<std::wstring>& volumePaths,
                                    const std::string& critical, const Par2Hash& setId,
                                    const std::function<void(std::uint64_t)>& count,
                                    const std::function<void(FileIO_IF&)>& finish) {
    const DivideProgress& progress = g_divideProgress;
    // Each packet's MD5 covers its data: all hashed first, one slice per
    // thread, a round of them at a time between counts.
    std::vector<Par2Hash> hashes(recoverySlices_);
    WorkerPool& pool = WorkerPool::Shared();
    for (std::uint32_t first = 0; first < recoverySlices_;) {
        const auto round = static_cast<std::uint32_t>(std::min<std::size_t>(pool.Threads(), recoverySlices_ - first));
        pool.ForEach(round, [&](std::size_t k) {
            const std::uint32_t e = first + static_cast<std::uint32_t>(k);
            RecoveryPacketHash hash(setId, e);
            hash.Update(data_.get() + e * sliceSize_, static_cast<std::size_t>(sliceSize_));
            hashes[e] = hash.Digest();
        });
        first += round;
        count(round * sliceSize_);
        if (progress.cancelRequested) return false;
    }
    for (std::uint32_t volume = 0; volume < volumePaths.size(); ++volume) {
        std::unique_ptr<FileIO_IF> file = outputs.Create(volumePaths[volume]);
        for (std::uint32_t j = 0; j < slicesPerVolume_; ++j) {
            const std::uint32_t e = volume * slicesPerVolume_ + j;
            const std::string header = RecoveryPacketHeader(setId, e, sliceSize_, hashes[e]);
            WriteAll(*file, header.data(), narrow_cast<std::uint32_t>(header.size()));
            const unsigned char* slice = data_.get() + e * sliceSize_;
            for (std::uint64_t at = 0; at < sliceSize_; at += kWriteStep) {
                const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWriteStep, sliceSize_ - at));
                WriteAll(*file, slice + at, step);
                count(step);
                if (progress.cancelRequested) return false;
            }
        }
        WriteAll(*file, critical.data(), narrow_cast<std::uint32_t>(critical.size()));
        finish(*file);
    }
    return true;
}

bool RecoveryFiles::WriteInBands(FileIO_Factory& files, const std::vector<std::wstring>& piecePaths,
                                 WholeFiles& outputs, const std::vector<std::wstring>& volumePaths,
                                 const std::string& critical, const Par2Hash& setId,
                                 const std::function<void(std::uint64_t)>& count,
                                 const std::function<void(FileIO_IF&)>& finish) {
    const DivideProgress& progress = g_divideProgress;
    std::vector<std::unique_ptr<FileIO_IF>> volumes;
    for (const std::wstring& path : volumePaths) volumes.push_back(outputs.Create(path));
    // The band of every recovery slice in memory, within the budget.
    const std::uint64_t band =
        std::min(sliceSize_, std::max(kSmallestBand, budget_ / recoverySlices_ / 4096 * 4096));
    const std::unique_ptr<unsigned char, FreeMemory> bands = ZeroedMemory(static_cast<std::size_t>(recoverySlices_ * band));
    std::vector<unsigned char> source(static_cast<std::size_t>(band) + 2);
    if (!bands) throw std::bad_alloc();
    std::vector<RecoveryPacketHash> hashes;
    for (std::uint32_t e = 0; e < recoverySlices_; ++e) hashes.emplace_back(setId, e);
    // Each slice's CRC32 as read back: a piece that changed since the copy
    // would give recovery data that repairs nothing.
    std::vector<std::vector<std::uint32_t>> readCrcs(lengths_.size());
    for (std::size_t piece = 0; piece < lengths_.size(); ++piece) readCrcs[piece].assign(crcs_[piece].size(), 0);
    WorkerPool& pool = WorkerPool::Shared();
    for (std::uint64_t offset = 0; offset < sliceSize_; offset += band) {
        const auto bytes = static_cast<std::uint32_t>(std::min(band, sliceSize_ - offset));
        std::memset(bands.get(), 0, static_cast<std::size_t>(recoverySlices_ * band));
        for (std::size_t piece = 0; piece < lengths_.size(); ++piece) {
            std::unique_ptr<FileIO_IF> file(files.Create(ReadBinary, piecePaths[piece].c_str()));
            std::uint64_t read = 0;
            for (std::uint32_t k = 0; k < readCrcs[piece].size(); ++k) {
                const std::uint64_t sliceLength = std::min(sliceSize_, lengths_[piece] - k * sliceSize_);
                if (offset >= sliceLength) continue;
                const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, sliceLength - offset));
                file->ReadAt(source.data(), n, k * sliceSize_ + offset);
                readCrcs[piece][k] = Crc32(readCrcs[piece][k], source.data(), n);
                source[n] = 0;  // an odd count ends its slice: its last word completed with a zero
                MultiplyAdd({{firstSlice_[piece] + k, source.data(), n + n % 2, 0}}, bands.get(), band);
                read += n;
            }
            count(read);
            if (progress.cancelRequested) return false;
        }
        pool.ForEach(recoverySlices_, [&](std::size_t e) { hashes[e].Update(bands.get() + e * band, bytes); });
        count(std::uint64_t{bytes} * recoverySlices_);
        for (std::uint32_t e = 0; e < recoverySlices_; ++e) {
            volumes[e / slicesPerVolume_]->WriteAt(bands.get() + e * band, bytes,
                                                   RecoveryDataOffset(e % slicesPerVolume_, sliceSize_) + offset);
        }
        // Started now, so that the dirty pages do not pile up past the budget.
        for (const std::unique_ptr<FileIO_IF>& volume : volumes) volume->StartFlush();
        count(std::uint64_t{bytes} * recoverySlices_);
        if (progress.cancelRequested) return false;
    }
    for (std::size_t piece = 0; piece < lengths_.size(); ++piece) {
        for (std::uint32_t k = 0; k < readCrcs[piece].size(); ++k) {
            const std::uint64_t sliceLength = std::min(sliceSize_, lengths_[piece] - k * sliceSize_);
            if (Crc32Zeros(readCrcs[piece][k], sliceSize_ - sliceLength) != crcs_[piece][k]) {
                throw SundrixError("The piece " + names_[piece] +
                                       " changed after it was written; no recovery files were written.",
                                   GeneralError);
            }
        }
    }
    const std::uint64_t criticalAt = RecoveryDataOffset(slicesPerVolume_, sliceSize_) - kRecoveryPacketHeaderSize;
    for (std::uint32_t volume = 0; volume < volumes.size(); ++volume) {
        for (std::uint32_t j = 0; j < slicesPerVolume_; ++j) {
            const std::uint32_t e = volume * slicesPerVolume_ + j;
            const std::string header = RecoveryPacketHeader(setId, e, sliceSize_, hashes[e].Digest());
            volumes[volume]->WriteAt(header.data(), narrow_cast<std::uint32_t>(header.size()),
                                     RecoveryDataOffset(j, sliceSize_) - kRecoveryPacketHeaderSize);
        }
        volumes[volume]->WriteAt(critical.data(), narrow_cast<std::uint32_t>(critical.size()), criticalAt);
        finish(*volumes[volume]);
    }
    return true;
}
