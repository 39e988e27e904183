#include "recovery/Par2PacketReader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "recovery/Par2Layout.h"

namespace {
constexpr std::size_t kWindowSize = 1048576;
constexpr std::size_t kBehind = 8;  // bytes kept before a window's new start: a magic across the seam is found
constexpr std::uint64_t kReadSlack = 16ull << 20;
constexpr std::uint64_t kEntryCost = 256;  // a kept packet's map node and strings, about
constexpr std::size_t kShownNameBytes = 96;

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

bool IsMagicAt(const unsigned char* bytes) {
    return bytes[0] == 'P' && std::memcmp(bytes, kPacketMagic, sizeof kPacketMagic) == 0;
}

// A file read forward through a window of 1 MiB: each byte is read once
// while the scan moves on. Every byte read and every byte hashed counts
// against a bound of twice the file's size plus 16 MiB: a well-formed file
// spends less than twice its size, one whose packets overlap (hashed again,
// or read again once the window let them go) no more than the bound.
class ScanSource {
public:
    ScanSource(std::uint64_t size, const Par2ReadAt& readAt)
        : size_(size), readAt_(readAt),
          window_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kWindowSize + kBehind))),
          budget_(2 * size + kReadSlack) {}

    bool Exhausted() const { return exhausted_; }

    // The bytes held from offset on (0 when the window does not hold it).
    std::size_t HeldFrom(std::uint64_t offset) const {
        if (offset < start_ || offset >= start_ + filled_) return 0;
        return static_cast<std::size_t>(start_ + filled_ - offset);
    }

    // The count bytes (at most 1 MiB, within the file) at offset; reads
    // only what the window does not hold, and fills it on. Null when the
    // bound is reached.
    const unsigned char* At(std::uint64_t offset, std::size_t count) {
        if (HeldFrom(offset) >= count) return window_.data() + (offset - start_);
        // Keep what is held from a little before offset on, and read the rest.
        std::uint64_t keepFrom = offset;
        std::size_t kept = 0;
        if (offset >= start_ && offset <= start_ + filled_) {
            keepFrom = std::max(start_, offset - std::min<std::uint64_t>(offset, kBehind));
            kept = static_cast<std::size_t>(start_ + filled_ - keepFrom);
        }
        std::memmove(window_.data(), window_.data() + (keepFrom - start_), kept);
        start_ = keepFrom;
        filled_ = kept;
        const std::uint64_t from = start_ + filled_;
        const std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size() - filled_, size_ - from));
        if (!Spend(more)) return nullptr;
        readAt_(from, window_.data() + filled_, more);
        filled_ += more;
        return window_.data() + (offset - start_);
    }

    // Counts count bytes of work; false when the bound is reached.
    bool Spend(std::uint64_t count) {
        if (count > budget_ - spent_) {
            exhausted_ = true;
            return false;
        }
        spent_ += count;
        return true;
    }

    // The offset of the first magic at or after offset with a whole header
    // in the file, or the file's size when there is none or the bound is
    // reached.
    std::uint64_t FindMagic(std::uint64_t offset) {
        while (offset + kPacketHeaderSize <= size_) {
            const unsigned char* bytes = At(offset, kPacketHeaderSize);
            if (bytes == nullptr) return size_;
            const std::size_t last = HeldFrom(offset) - kPacketHeaderSize;
            for (std::size_t at = 0; at <= last; ++at) {
                if (IsMagicAt(bytes + at)) return offset + at;
            }
            offset += last + 1;
        }
        return size_;
    }

    // Feeds md5 with the count bytes at offset; next gets the first magic
    // after skip in them (or where the search for one goes on). False
    // when the bound is reached.
    bool Hash(Md5& md5, std::uint64_t offset, std::uint64_t count, std::uint64_t skip, std::uint64_t& next) {
        if (!Spend(count)) return false;
        const std::uint64_t end = offset + count;
        std::uint64_t searched = skip + 1;  // the next place a magic may start
        next = 0;
        while (offset < end) {
            std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kWindowSize));
            if (HeldFrom(offset) > 0) step = std::min(step, HeldFrom(offset));
            const unsigned char* bytes = At(offset, step);
            if (bytes == nullptr) return false;
            md5.Update(bytes, step);
            offset += step;
            // The window holds from kBehind before the step: a magic across
            // the last seam is seen.
            for (; next == 0 && searched + sizeof kPacketMagic <= offset; ++searched) {
                if (IsMagicAt(window_.data() + (searched - start_))) next = searched;
            }
        }
        if (next == 0) next = searched;
        return true;
    }

private:
    std::uint64_t size_;
    const Par2ReadAt& readAt_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t budget_;
    std::uint64_t spent_ = 0;
    bool exhausted_ = false;
};

// Checks the packet of length bytes (within the file) whose header lies at
// offset: true when its MD5 is right, with the body of a critical packet
// of at most 1 MiB (whole) or of any other its first 4 bytes in body;
// false with next where the search for a packet goes on.
bool CheckPacket(ScanSource& source, std::uint64_t offset, std::uint64_t length, unsigned char (&header)[kPacketHeaderSize],
                 std::string& body, std::uint64_t& next) {
    Md5 md5;
    next = offset + 1;
    if (IsCritical(header) && length <= kLargestCriticalPacket) {
        const unsigned char* bytes = source.At(offset, static_cast<std::size_t>(length));
        if (bytes == nullptr || !source.Spend(length)) return false;
        md5.Update(bytes + 32, static_cast<std::size_t>(length - 32));
        if (md5.Digest() != HashAt(header + 16)) return false;
        body.assign(reinterpret_cast<const char*>(bytes) + kPacketHeaderSize, static_cast<std::size_t>(length) - kPacketHeaderSize);
        return true;
    }
    body.assign(4, '\0');
    if (length >= kRecoveryPacketHeaderSize) {
        const unsigned char* bytes = source.At(offset, kRecoveryPacketHeaderSize);
        if (bytes == nullptr) return false;
        body.assign(reinterpret_cast<const char*>(bytes) + kPacketHeaderSize, 4);
    }
    return source.Hash(md5, offset + 32, length - 32, offset, next) && md5.Digest() == HashAt(header + 16);
}

// A name a sender wrote, cut (at a character) to a length a line can show.
std::string ShownName(const std::string& name) {
    if (name.size() <= kShownNameBytes) return name;
    std::size_t cut = kShownNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
    return name.substr(0, cut) + "...";
}

std::string Quoted(const std::string& name) { return "\"" + ShownName(name) + "\""; }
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
    std::uint64_t offset = 0, inPackets = 0;
    while ((offset = source.FindMagic(offset)) < fileSize) {
        unsigned char header[kPacketHeaderSize];
        std::memcpy(header, source.At(offset, kPacketHeaderSize), sizeof header);
        const std::uint64_t length = LittleEndian(header + 8, 8);
        const bool fits = length >= kPacketHeaderSize && length % 4 == 0 && length <= fileSize - offset;
        std::uint64_t next = offset + 1;
        if (fits && CheckPacket(source, offset, length, header, body, next)) {
            if (Take(file, offset, header, body, length)) {
                ++scan.packets;
                if (IsType(header, kRecoverySliceType)) ++scan.recoverySlices;
            }
            inPackets += length;
            offset += length;
        } else {
            offset = next;
        }
        if (source.Exhausted()) break;
    }
    scan.cutShort = source.Exhausted();
    scan.bytesInNoPacket = fileSize - inPackets;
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
    if (!recovery && (!IsCritical(header) || length > kLargestCriticalPacket)) return false;  // its body was not read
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
        if (size < 16 || (size - 16) % 20 != 0 || (size - 16) / 20 > kLargestInputSliceCount) return false;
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
                reading.fault = "the slice checksums of " + Quoted(description->second.name) + " are missing";
            } else if (checksums->second.size() != SliceCount(description->second.length, parts.sliceSize)) {
                reading.fault = "the slice checksums of " + Quoted(description->second.name) + " do not fit its length";
            } else {
                inputSlices += checksums->second.size();
                set.files.push_back(description->second);
                set.files.back().slices = checksums->second;
            }
        }
        for (const auto& entry : parts.recovery) {
            if (entry.second.second == parts.sliceSize) set.recovery.push_back(entry.second.first);
        }
        std::uint64_t largest = 0;
        for (const Par2File& described : set.files) largest = std::max(largest, described.length);
        if (!reading.fault.empty()) {
            // what it lacks is said
        } else if (inputSlices > kLargestInputSliceCount) {
            reading.fault = "it has more than " + std::to_string(kLargestInputSliceCount) + " input slices";
        } else if (parts.sliceSize - 4 >= largest && set.recovery.empty()) {
            // A slice larger than the largest file rounded up to 4 is padded
            // in every check: only recovery data of its size (which some
            // clients write) shows that the bytes are there.
            reading.fault = "its slice size (" + std::to_string(parts.sliceSize) +
                            " bytes) is larger than its largest file (" + std::to_string(largest) +
                            " bytes), and no recovery data of that size was found";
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
    std::vector<std::string> foreign;
    std::set_difference(names.begin(), names.end(), pieces.begin(), pieces.end(), std::back_inserter(foreign));
    if (!foreign.empty()) return "its files are not the pieces (it names " + Quoted(foreign.front()) + ")";
    return "";
}
