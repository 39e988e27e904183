#include "recovery/Par2PacketReader.h"

#include <algorithm>
#include <cstring>

#include "recovery/Par2Layout.h"

namespace {
constexpr std::size_t kWindowSize = 1048576;
constexpr std::uint64_t kReadSlack = 16ull << 20;
constexpr std::uint64_t kEntryCost = 256;  // a kept packet's map node and strings, about

std::uint64_t LittleEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

Par2Hash HashAt(const unsigned char* bytes) {
    Par2Hash hash;
    std::memcpy(hash.data(), bytes, hash.size());
    return hash;
}

bool IsType(const unsigned char* header, const unsigned char (&type)[16]) {
    return std::memcmp(header + 48, type, sizeof type) == 0;
}

bool IsCritical(const unsigned char* header) {
    return IsType(header, kMainType) || IsType(header, kFileDescType) || IsType(header, kSliceChecksumType) ||
           IsType(header, kCreatorType);
}

// A file read through a window of 1 MiB, every read counted against a bound.
class ScanSource {
public:
    ScanSource(std::uint64_t size, const Par2ReadAt& readAt)
        : size_(size), readAt_(readAt), window_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kWindowSize))),
          budget_(2 * size + kReadSlack) {}

    std::uint64_t Size() const { return size_; }
    bool Exhausted() const { return exhausted_; }

    // Reads count bytes at offset into buffer; false when the bound is reached.
    bool Read(std::uint64_t offset, unsigned char* buffer, std::size_t count) {
        if (count > budget_ - read_) {
            exhausted_ = true;
            return false;
        }
        read_ += count;
        readAt_(offset, buffer, count);
        return true;
    }

    // Loads the window from offset (up to its size or the file's end);
    // false when the bound is reached.
    bool LoadWindow(std::uint64_t offset) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - offset));
        windowStart_ = offset;
        windowFilled_ = 0;
        if (!Read(offset, window_.data(), count)) return false;
        windowFilled_ = count;
        return true;
    }

    // The bytes [offset, offset + count) when the window holds them, else null.
    const unsigned char* InWindow(std::uint64_t offset, std::uint64_t count) const {
        if (offset < windowStart_ || offset - windowStart_ + count > windowFilled_) return nullptr;
        return window_.data() + (offset - windowStart_);
    }

    // The offset of the first packet magic at or after offset with a whole
    // header in the file (the window then holds the header), or the file's
    // size when there is none or the bound is reached.
    std::uint64_t FindMagic(std::uint64_t offset) {
        while (offset + kPacketHeaderSize <= size_) {
            if (!InWindow(offset, kPacketHeaderSize) && !LoadWindow(offset)) return size_;
            const unsigned char* start = window_.data();
            const std::size_t last = windowFilled_ - kPacketHeaderSize;
            for (std::size_t at = static_cast<std::size_t>(offset - windowStart_); at <= last; ++at) {
                if (start[at] == 'P' && std::memcmp(start + at, kPacketMagic, sizeof kPacketMagic) == 0) {
                    return windowStart_ + at;
                }
            }
            offset = windowStart_ + last + 1;
        }
        return size_;
    }

    // Feeds md5 with the count bytes at offset, read through the window;
    // the window then holds the last of them. False when the bound is reached.
    bool Hash(Md5& md5, std::uint64_t offset, std::uint64_t count) {
        while (count > 0) {
            if (!LoadWindow(offset)) return false;
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, windowFilled_));
            md5.Update(window_.data(), step);
            offset += step;
            count -= step;
        }
        return true;
    }

private:
    std::uint64_t size_;
    const Par2ReadAt& readAt_;
    std::vector<unsigned char> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowFilled_ = 0;
    std::uint64_t budget_;
    std::uint64_t read_ = 0;
    bool exhausted_ = false;
};

// Reads and checks the packet whose header (64 bytes) lies at offset: its
// body (of a critical packet, whole; of any other, its first 4 bytes) into
// body. False when its MD5 is wrong or it is too large to keep.
bool ReadPacket(ScanSource& source, std::uint64_t offset, const unsigned char* header, std::uint64_t length,
                std::string& body) {
    Md5 md5;
    md5.Update(header + 32, kPacketHeaderSize - 32);
    const std::uint64_t bodyLength = length - kPacketHeaderSize;
    if (IsCritical(header)) {
        if (length > kLargestCriticalPacket) return false;
        body.resize(static_cast<std::size_t>(bodyLength));
        unsigned char* into = reinterpret_cast<unsigned char*>(&body[0]);
        if (const unsigned char* held = source.InWindow(offset + kPacketHeaderSize, bodyLength)) {
            std::memcpy(into, held, body.size());
        } else if (!source.Read(offset + kPacketHeaderSize, into, body.size())) {
            return false;
        }
        md5.Update(body.data(), body.size());
    } else {
        body.assign(4, '\0');
        if (bodyLength >= 4) {
            if (!source.Read(offset + kPacketHeaderSize, reinterpret_cast<unsigned char*>(&body[0]), 4)) return false;
        }
        if (!source.Hash(md5, offset + kPacketHeaderSize, bodyLength)) return false;
    }
    return md5.Digest() == HashAt(header + 16);
}
}  // namespace

std::uint32_t Par2Set::FirstSliceOf(std::size_t index) const {
    std::uint64_t first = 0;
    for (std::size_t k = 0; k < index && k < files.size(); ++k) first += SliceCount(files[k].length, sliceSize);
    return static_cast<std::uint32_t>(first);
}

Par2FileScan Par2SetReader::ScanFile(std::size_t file, std::uint64_t fileSize, const Par2ReadAt& readAt) {
    Par2FileScan scan;
    ScanSource source(fileSize, readAt);
    std::string body;
    std::uint64_t offset = 0;
    while ((offset = source.FindMagic(offset)) < fileSize) {
        unsigned char header[kPacketHeaderSize];
        std::memcpy(header, source.InWindow(offset, kPacketHeaderSize), sizeof header);
        const std::uint64_t length = LittleEndian(header + 8, 8);
        const bool fits = length >= kPacketHeaderSize && length % 4 == 0 && length <= fileSize - offset;
        if (fits && ReadPacket(source, offset, header, length, body)) {
            if (Take(file, offset, header, body, length)) ++scan.packets;
            offset += length;
        } else {
            ++offset;
        }
        if (source.Exhausted()) break;
    }
    scan.cutShort = source.Exhausted();
    return scan;
}

Par2SetReader::Parts* Par2SetReader::PartsOf(const Par2Hash& setId) {
    for (auto& entry : sets_) {
        if (entry.first == setId) return &entry.second;
    }
    if (sets_.size() == kLargestSetCount) return nullptr;
    sets_.emplace_back(setId, Parts());
    return &sets_.back().second;
}

bool Par2SetReader::Take(std::size_t file, std::uint64_t offset, const unsigned char* header, const std::string& text,
                         std::uint64_t length) {
    const bool recovery = IsType(header, kRecoverySliceType);
    if (!recovery && !IsCritical(header)) return false;
    // What keeping it costs, with the containers' own share.
    const std::uint64_t keeps = kEntryCost + (recovery ? 0 : text.size());
    if (keeps > kLargestKeptBytes - kept_) return false;
    Parts* parts = PartsOf(HashAt(header + 32));
    if (parts == nullptr) return false;
    const unsigned char* body = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();

    if (IsType(header, kMainType)) {
        if (parts->haveMain || size < 12 || (size - 12) % 16 != 0) return false;
        const std::uint64_t count = LittleEndian(body + 8, 4);
        if (count > (size - 12) / 16 || count > kLargestInputSliceCount) return false;
        Md5 md5;
        md5.Update(body, size);
        if (md5.Digest() != HashAt(header + 32)) return false;
        parts->haveMain = true;
        parts->sliceSize = LittleEndian(body, 8);
        for (std::uint64_t k = 0; k < count; ++k) parts->fileIds.push_back(HashAt(body + 12 + 16 * k));
    } else if (IsType(header, kFileDescType)) {
        if (size < 56) return false;
        Par2File description;
        description.md5 = HashAt(body + 16);
        description.md5First16k = HashAt(body + 32);
        description.length = LittleEndian(body + 48, 8);
        description.name.assign(text, 56, std::string::npos);
        description.name.resize(std::strlen(description.name.c_str()));  // up to its first zero
        const Par2Hash id = HashAt(body);
        if (parts->descriptions.count(id) != 0 || FileId(description) != id) return false;
        parts->descriptions.emplace(id, std::move(description));
    } else if (IsType(header, kSliceChecksumType)) {
        if (size < 16 || (size - 16) % 20 != 0) return false;
        const Par2Hash id = HashAt(body);
        if (parts->checksums.count(id) != 0) return false;
        std::vector<Par2SliceChecksum>& slices = parts->checksums[id];
        for (std::size_t at = 16; at < size; at += 20) {
            slices.push_back({HashAt(body + at), static_cast<std::uint32_t>(LittleEndian(body + at + 16, 4))});
        }
    } else if (IsType(header, kCreatorType)) {
        if (parts->haveCreator) return false;
        parts->haveCreator = true;
        parts->creator.assign(text.c_str());
    } else {
        const std::uint32_t exponent = static_cast<std::uint32_t>(LittleEndian(body, 4));
        if (length < kRecoveryPacketHeaderSize || exponent >= kLargestRecoverySliceCount ||
            parts->recovery.count(exponent) != 0) {
            return false;
        }
        const Par2RecoverySlice slice{exponent, file, offset + kRecoveryPacketHeaderSize};
        parts->recovery.emplace(exponent, std::make_pair(slice, length - kRecoveryPacketHeaderSize));
    }
    kept_ += keeps;
    return true;
}

std::vector<Par2SetReading> Par2SetReader::Sets() const {
    std::vector<Par2SetReading> readings;
    for (const auto& [id, parts] : sets_) {
        Par2SetReading reading;
        Par2Set& set = reading.set;
        set.id = id;
        set.sliceSize = parts.sliceSize;
        set.creator = parts.creator;
        std::uint64_t inputSlices = 0;
        if (!parts.haveMain) {
            reading.fault = "its main packet is missing";
        } else if (parts.sliceSize == 0 || parts.sliceSize % 4 != 0) {
            reading.fault = "its slice size is not a positive multiple of 4";
        }
        for (const Par2Hash& fileId : parts.fileIds) {
            if (!reading.fault.empty()) break;
            const auto description = parts.descriptions.find(fileId);
            const auto checksums = parts.checksums.find(fileId);
            if (description == parts.descriptions.end()) {
                reading.fault = "the description of one of its files is missing";
            } else if (checksums == parts.checksums.end()) {
                reading.fault = "the slice checksums of \"" + description->second.name + "\" are missing";
            } else if (checksums->second.size() != SliceCount(description->second.length, parts.sliceSize)) {
                reading.fault = "the slice checksums of \"" + description->second.name + "\" do not fit its length";
            } else {
                inputSlices += checksums->second.size();
                set.files.push_back(description->second);
                set.files.back().slices = checksums->second;
            }
        }
        if (reading.fault.empty() && inputSlices > kLargestInputSliceCount) {
            reading.fault = "it has more than " + std::to_string(kLargestInputSliceCount) + " input slices";
        }
        for (const auto& entry : parts.recovery) {
            if (entry.second.second == parts.sliceSize) set.recovery.push_back(entry.second.first);
        }
        readings.push_back(std::move(reading));
    }
    return readings;
}

std::string SetMismatch(const Par2SetReading& reading, const std::vector<std::string>& pieceNames) {
    if (!reading.fault.empty()) return reading.fault;
    std::vector<std::string> names;
    for (const Par2File& file : reading.set.files) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    std::vector<std::string> pieces = pieceNames;
    std::sort(pieces.begin(), pieces.end());
    if (names.size() != pieces.size()) {
        return "it describes " + std::to_string(names.size()) + " files, not the " + std::to_string(pieces.size()) +
               " pieces";
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] != pieces[k]) return "its files are not the pieces (it names \"" + names[k] + "\")";
    }
    return "";
}
