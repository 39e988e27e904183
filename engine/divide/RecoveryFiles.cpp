#include "engine/divide/RecoveryFiles.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/NarrowCast.h"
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
// The recovery data is summed in bands of at most kBand bytes, kGroup
// recovery slices at a time: the band of the source and of each slice
// stay in the processor's cache between the scratch file's read, the
// multiply-add and the write (memory: (kGroup + 1) * kBand).
constexpr std::uint32_t kBand = 262144;
constexpr std::uint32_t kGroup = 16;
}  // namespace

RecoveryFiles::RecoveryFiles(const std::vector<std::wstring>& pieceNames, std::vector<std::uint64_t> pieceLengths,
                             std::uint64_t sliceSize, std::uint32_t recoveryCount)
    : lengths_(std::move(pieceLengths)),
      sliceSize_(sliceSize),
      slicesPerPiece_(narrow_cast<std::uint32_t>(SliceCount(lengths_.front(), sliceSize_))),
      slicesPerVolume_(slicesPerPiece_),
      recoverySlices_(recoveryCount * slicesPerPiece_),
      crcs_(lengths_.size()) {
    for (const std::wstring& name : pieceNames) names_.push_back(WideToUtf8(name));
}

RecoveryFiles::~RecoveryFiles() = default;

std::string RecoveryFiles::Creator() { return "Sundrix " SUNDRIX_VERSION; }

void RecoveryFiles::Start(FileIO_IF& input, FileIO_Factory& files, const std::wstring& folder) {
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
    scratch_.reset(files.CreateScratch(folder.c_str()));
}

void RecoveryFiles::AddOnCaller(const unsigned char* data, std::uint32_t count) {
    if (callerPiece_ == lengths_.size()) return;  // more than planned: MatchesStart fails
    if (!pieceSums_) pieceSums_.reset(new Par2FileChecksums(sliceSize_, false));
    const auto taken = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, lengths_[callerPiece_] - callerOffset_));
    pieceSums_->UpdateAlongside(input_, data, taken);
    callerOffset_ += taken;
    if (callerOffset_ == lengths_[callerPiece_]) {
        files_.push_back(pieceSums_->Finish(names_[callerPiece_]));
        pieceSums_.reset();
        ++callerPiece_;
        callerOffset_ = 0;
    }
    if (taken < count) AddOnCaller(data + taken, count - taken);
}

void RecoveryFiles::AddOnCopier(std::size_t piece, const unsigned char* data, std::uint32_t count) {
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
        AddToRecoverySlices(firstSlice_[piece] + narrow_cast<std::uint32_t>(copierOffset_ / sliceSize_), inSlice, data,
                            step);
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
    }
}

void RecoveryFiles::AddToRecoverySlices(std::uint32_t inputSlice, std::uint64_t offset, const unsigned char* data,
                                        std::uint32_t count) {
    const std::uint32_t group = std::min(kGroup, recoverySlices_);
    if (buffers_.empty()) buffers_.resize((group + 1) * static_cast<std::size_t>(kBand));
    unsigned char* padded = buffers_.data() + group * static_cast<std::size_t>(kBand);
    std::vector<std::uint16_t> factors(group);
    std::vector<unsigned char*> bands(group);
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t band = std::min(kBand, count - done);
        // An odd band ends its slice: its last word is completed with a zero.
        const std::uint32_t bytes = band + band % 2;
        const unsigned char* source = data + done;
        if (bytes != band) {
            std::memcpy(padded, source, band);
            padded[band] = 0;
            source = padded;
        }
        const std::uint64_t at = offset + done;
        for (std::uint32_t first = 0; first < recoverySlices_; first += group) {
            const std::uint32_t n = std::min(group, recoverySlices_ - first);
            for (std::uint32_t k = 0; k < n; ++k) {
                bands[k] = buffers_.data() + k * static_cast<std::size_t>(kBand);
                factors[k] = RecoveryCoefficient(inputSlice, first + k);
                ReadScratch(bands[k], bytes, (first + k) * sliceSize_ + at);
            }
            Galois16::MultiplyAddRegions(factors.data(), n, source, bands.data(), bytes);
            for (std::uint32_t k = 0; k < n; ++k) scratch_->WriteAt(bands[k], bytes, (first + k) * sliceSize_ + at);
        }
        written_ = std::max(written_, at + bytes);
        done += band;
    }
}

void RecoveryFiles::ReadScratch(unsigned char* buffer, std::uint32_t bytes, std::uint64_t offset) {
    // Every recovery slice holds data up to written_; past it, zeros.
    const std::uint64_t inSlice = offset % sliceSize_;
    const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, written_ > inSlice ? written_ - inSlice : 0));
    if (stored > 0) scratch_->ReadAt(buffer, stored, offset);
    std::memset(buffer + stored, 0, bytes - stored);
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

std::string RecoveryFiles::CriticalPacketsOfSet(std::vector<Par2File>& sorted, Par2Hash& setId) const {
    std::vector<Par2File> files = files_;
    for (std::size_t piece = 0; piece < files.size(); ++piece) {
        for (std::size_t k = 0; k < files[piece].slices.size(); ++k) files[piece].slices[k].crc32 = crcs_[piece][k];
    }
    sorted = SortByFileId(std::move(files));
    setId = RecoverySetId(sliceSize_, sorted);
    return CriticalPackets(sliceSize_, sorted, Creator());
}

void RecoveryFiles::Write(FileIO_Factory& files, const std::wstring& indexPath,
                          const std::vector<std::wstring>& volumePaths, const std::function<void(FileIO_IF&)>& finish) {
    std::vector<Par2File> sorted;
    Par2Hash setId{};
    const std::string critical = CriticalPacketsOfSet(sorted, setId);
    {
        std::unique_ptr<FileIO_IF> index(files.Create(CreateBinary, indexPath.c_str()));
        index->WriteAt(critical.data(), narrow_cast<std::uint32_t>(critical.size()), 0);
        finish(*index);
    }
    std::vector<unsigned char> band(static_cast<std::size_t>(std::min<std::uint64_t>(kBand, sliceSize_)));
    for (std::uint32_t volume = 0; volume < volumePaths.size(); ++volume) {
        std::unique_ptr<FileIO_IF> file(files.Create(CreateBinary, volumePaths[volume].c_str()));
        // Each packet's data first, by offset, its MD5 taken on the way;
        // then its header, which holds that MD5.
        for (std::uint32_t j = 0; j < slicesPerVolume_; ++j) {
            const std::uint32_t exponent = volume * slicesPerVolume_ + j;
            const std::uint64_t dataOffset = RecoveryDataOffset(j, sliceSize_);
            RecoveryPacketHash hash(setId, exponent);
            for (std::uint64_t at = 0; at < sliceSize_; at += band.size()) {
                const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(band.size(), sliceSize_ - at));
                ReadScratch(band.data(), bytes, exponent * sliceSize_ + at);
                hash.Update(band.data(), bytes);
                file->WriteAt(band.data(), bytes, dataOffset + at);
            }
            const std::string header = RecoveryPacketHeader(setId, exponent, sliceSize_, hash.Digest());
            file->WriteAt(header.data(), narrow_cast<std::uint32_t>(header.size()), dataOffset - header.size());
        }
        file->WriteAt(critical.data(), narrow_cast<std::uint32_t>(critical.size()),
                      RecoveryDataOffset(slicesPerVolume_, sliceSize_) - kRecoveryPacketHeaderSize);
        finish(*file);
    }
    // Closed before the run flushes the file system, which would otherwise
    // write the scratch data to the disk: closed, it is dropped.
    scratch_.reset();
}
