/*
 * Builds the packets of a PAR2 set and computes the checksums they carry. Par2FileChecksums takes
 * a file's bytes in order and yields a Par2File; from such files come the file ids, their sorted
 * order, the set id and then the packets. Packets held whole get their MD5 filled in by Packet().
 * A recovery packet is handled in parts instead: its hash is started first, and its header can be
 * made only once that hash is known.
 */
#include "recovery/Par2Packets.h"

#include <algorithm>
#include <cstring>

#include "hash/Crc32.h"

const unsigned char kPacketMagic[8] = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
const unsigned char kMainType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0, 'M', 'a', 'i', 'n', 0, 0, 0, 0};
const unsigned char kFileDescType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0, 'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
const unsigned char kSliceChecksumType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0, 'I', 'F', 'S', 'C', 0, 0, 0, 0};
const unsigned char kRecoverySliceType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0, 'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
const unsigned char kCreatorType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0, 'C', 'r', 'e', 'a', 't', 'o', 'r', 0};

namespace {
void AppendBytes(std::string& out, const void* data, std::size_t count) {
    out.append(static_cast<const char*>(data), count);
}

void AppendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendPadded(std::string& out, const std::string& text) {
    out += text;
    // The outer remainder keeps an aligned text unpadded: 5 bytes get 3 zeros, 8 get none.
    out.append((4 - text.size() % 4) % 4, '\0');
}

// header and body of a packet whose body is given whole.
std::string Packet(const Par2Hash& setId, const unsigned char (&type)[16], const std::string& body) {
    std::string packet;
    AppendBytes(packet, kPacketMagic, sizeof kPacketMagic);
    AppendLittleEndian(packet, kPacketHeaderSize + body.size(), 8);
    packet.append(16, '\0');  // the MD5, once the rest is there
    AppendBytes(packet, setId.data(), setId.size());
    AppendBytes(packet, type, sizeof type);
    packet += body;
    Md5 md5;
    // The MD5 covers everything from the set id on; the magic, the length and the MD5 field itself
    // fill the 32 bytes before it.
    md5.Update(packet.data() + 32, packet.size() - 32);
    const Par2Hash hash = md5.Digest();
    std::memcpy(&packet[16], hash.data(), hash.size());
    return packet;
}

std::string MainBody(std::uint64_t sliceSize, const std::vector<Par2File>& sortedFiles) {
    std::string body;
    AppendLittleEndian(body, sliceSize, 8);
    AppendLittleEndian(body, sortedFiles.size(), 4);
    for (const Par2File& file : sortedFiles) {
        const Par2Hash id = FileId(file);
        AppendBytes(body, id.data(), id.size());
    }
    return body;
}

// Continues both checksums as if count zero bytes followed. The CRC has to be advanced before the
// loop, which runs count down to 0.
void AppendZeros(Md5& md5, std::uint32_t& crc, std::uint64_t count) {
    static const unsigned char zeros[65536] = {};
    crc = Crc32Zeros(crc, count);
    while (count > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        md5.Update(zeros, step);
        count -= step;
    }
}
}  // namespace

// The name goes in without the zeros that pad it in the packet; with them a reader, which cuts the
// name at its first zero, would compute another id.
Par2Hash FileId(const Par2Hash& md5First16k, std::uint64_t length, const std::string& name) {
    std::string message;
    AppendBytes(message, md5First16k.data(), md5First16k.size());
    AppendLittleEndian(message, length, 8);
    message += name;
    Md5 md5;
    md5.Update(message.data(), message.size());
    return md5.Digest();
}

Par2Hash FileId(const Par2File& file) { return FileId(file.md5First16k, file.length, file.name); }

// Compares from the last byte to the first, so the last byte weighs most.
bool FileIdBefore(const Par2Hash& a, const Par2Hash& b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// Sorts ids paired with positions rather than the files, so each id is hashed once. Equal ids keep
// the order given.
std::vector<Par2File> SortByFileId(std::vector<Par2File> files) {
    std::vector<std::pair<Par2Hash, std::size_t>> order;
    for (std::size_t k = 0; k < files.size(); ++k) order.emplace_back(FileId(files[k]), k);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return FileIdBefore(a.first, b.first); });
    std::vector<Par2File> sorted;
    for (const auto& entry : order) sorted.push_back(std::move(files[entry.second]));
    return sorted;
}

// The id is the MD5 of the Main packet's body, which lists the file ids in order: the same files
// in another order would give another set id.
Par2Hash RecoverySetId(std::uint64_t sliceSize, const std::vector<Par2File>& sortedFiles) {
    const std::string body = MainBody(sliceSize, sortedFiles);
    Md5 md5;
    md5.Update(body.data(), body.size());
    return md5.Digest();
}

std::string MainPacket(std::uint64_t sliceSize, const std::vector<Par2File>& sortedFiles) {
    return Packet(RecoverySetId(sliceSize, sortedFiles), kMainType, MainBody(sliceSize, sortedFiles));
}

std::string FileDescriptionPacket(const Par2Hash& setId, const Par2File& file) {
    const Par2Hash id = FileId(file);
    std::string body;
    AppendBytes(body, id.data(), id.size());
    AppendBytes(body, file.md5.data(), file.md5.size());
    AppendBytes(body, file.md5First16k.data(), file.md5First16k.size());
    AppendLittleEndian(body, file.length, 8);
    AppendPadded(body, file.name);
    return Packet(setId, kFileDescType, body);
}

std::string SliceChecksumPacket(const Par2Hash& setId, const Par2File& file) {
    const Par2Hash id = FileId(file);
    std::string body;
    AppendBytes(body, id.data(), id.size());
    for (const Par2SliceChecksum& slice : file.slices) {
        AppendBytes(body, slice.md5.data(), slice.md5.size());
        AppendLittleEndian(body, slice.crc32, 4);
    }
    return Packet(setId, kSliceChecksumType, body);
}

std::string CreatorPacket(const Par2Hash& setId, const std::string& creator) {
    std::string body;
    AppendPadded(body, creator);
    return Packet(setId, kCreatorType, body);
}

std::string CriticalPackets(std::uint64_t sliceSize, const std::vector<Par2File>& sortedFiles,
                            const std::string& creator) {
    const Par2Hash setId = RecoverySetId(sliceSize, sortedFiles);
    std::string packets = MainPacket(sliceSize, sortedFiles);
    for (const Par2File& file : sortedFiles) {
        packets += FileDescriptionPacket(setId, file);
        packets += SliceChecksumPacket(setId, file);
    }
    packets += CreatorPacket(setId, creator);
    return packets;
}

// Starts the hash at the set id, where Packet() starts its own. The recovery data must follow, in
// order, before the digest is the packet's MD5.
RecoveryPacketHash::RecoveryPacketHash(const Par2Hash& setId, std::uint32_t exponent) {
    std::string start;
    AppendBytes(start, setId.data(), setId.size());
    AppendBytes(start, kRecoverySliceType, sizeof kRecoverySliceType);
    AppendLittleEndian(start, exponent, 4);
    md5_.Update(start.data(), start.size());
}

// Returns only the 68 bytes before the data, yet the length field counts the data too: a slice of
// 1000 bytes gives 1068.
std::string RecoveryPacketHeader(const Par2Hash& setId, std::uint32_t exponent, std::uint64_t sliceSize,
                                 const Par2Hash& packetHash) {
    std::string header;
    AppendBytes(header, kPacketMagic, sizeof kPacketMagic);
    AppendLittleEndian(header, kRecoveryPacketHeaderSize + sliceSize, 8);
    AppendBytes(header, packetHash.data(), packetHash.size());
    AppendBytes(header, setId.data(), setId.size());
    AppendBytes(header, kRecoverySliceType, sizeof kRecoverySliceType);
    AppendLittleEndian(header, exponent, 4);
    return header;
}

void Par2FileChecksums::Update(const void* data, std::size_t count) { Add(data, count, nullptr); }

void Par2FileChecksums::UpdateAlongside(Md5& other, const void* data, std::size_t count) { Add(data, count, &other); }

// Cuts the input so that no step crosses the 16 KiB mark or a slice end. With slices of 10000
// bytes, a first call with 40000 runs steps of 10000, 6384, 3616, 10000 and 10000. A slice is
// finished as soon as it is full, so step stays above 0 provided sliceSize_ is not 0.
void Par2FileChecksums::Add(const void* data, std::size_t count, Md5* other) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        // Up to the next point where something is taken: the end of the
        // first 16 KiB or of the current slice.
        std::uint64_t step = std::min<std::uint64_t>(count, sliceSize_ - sliceFilled_);
        if (!haveFirst16k_) step = std::min(step, kFirst16k - length_);
        const std::size_t n = static_cast<std::size_t>(step);
        // Within the first slice the file's stream is the slice's too.
        if (slices_.empty()) {
            if (other != nullptr) {
                Md5UpdateBoth(*other, file_, bytes, n);
            } else {
                file_.Update(bytes, n);
            }
        } else if (other != nullptr) {
            Md5UpdateThree(*other, file_, slice_, bytes, n);
        } else {
            Md5UpdateBoth(file_, slice_, bytes, n);
        }
        if (withCrcs_) sliceCrc_ = Crc32(sliceCrc_, bytes, n);
        length_ += n;
        sliceFilled_ += n;
        bytes += n;
        count -= n;
        if (!haveFirst16k_ && length_ == kFirst16k) {
            // The file's stream goes on after this, so Digest() must leave the running state as it
            // was.
            first16k_ = file_.Digest();
            haveFirst16k_ = true;
        }
        if (sliceFilled_ == sliceSize_) FinishSlice();
    }
}

// The first slice was hashed only through file_, as slice_ got nothing then. Working on a copy
// keeps the zero padding out of the file's own MD5; a full slice gets no padding.
void Par2FileChecksums::FinishSlice() {
    Md5 md5 = slices_.empty() ? file_ : slice_;
    AppendZeros(md5, sliceCrc_, sliceSize_ - sliceFilled_);
    slices_.push_back({md5.Digest(), sliceCrc_});
    slice_ = Md5();
    sliceFilled_ = 0;
    sliceCrc_ = 0;
}

// Pads and closes a partly filled last slice, while length and MD5 cover the real bytes only.
// Empty input yields no slices. The slices are moved out, so this ends the object's use.
Par2File Par2FileChecksums::Finish(const std::string& name) {
    if (sliceFilled_ > 0) FinishSlice();
    Par2File file;
    file.name = name;
    file.length = length_;
    file.md5 = file_.Digest();
    // A file shorter than 16 KiB never reached the mark, and the MD5 of all its bytes is used.
    file.md5First16k = haveFirst16k_ ? first16k_ : file.md5;
    file.slices = std::move(slices_);
    return file;
}
