#include "engine/Checksum.h"

#include "engine/DigestLine.h"
#include "fileio/TextConversion.h"

namespace {
constexpr std::size_t kDigestTextSize = 33;  // 32 hex digits and a zero
constexpr char kWhiteSpace[] = " \t\r\n\v\f";
constexpr std::size_t kMd5Length = DigestLength(HashAlgorithm::Md5);
}  // namespace

Checksum::Checksum(Hash_Factory& hashes, bool wanted)
    : hash_(hashes.Create(HashAlgorithm::Md5)), usable_(wanted && hash_->Init()), started_(usable_) {}

void Checksum::Add(const void* data, std::uint32_t count) { usable_ = usable_ && hash_->Update(data, count); }

std::string Checksum::Finish() {
    char text[kDigestTextSize] = {};
    usable_ = usable_ && hash_->EndInput() && hash_->Finish() && hash_->GetHexString(text, sizeof text);
    return usable_ ? std::string(text, kDigestTextSize - 1) : std::string();
}

std::string ReadChecksumText(const std::string& text, const std::wstring& destination) {
    const std::string bytes = text.compare(0, 3, kUtf8ByteOrderMark) == 0 ? text.substr(3) : text;
    const std::size_t first = bytes.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    const std::size_t last = bytes.find_last_not_of(kWhiteSpace);
    std::uint8_t digest[kMd5Length] = {};
    // The digits alone, with white space around them.
    if (last + 1 - first == 2 * kMd5Length && ReadHex(bytes, first, kMd5Length, digest)) return HexText(digest, kMd5Length);
    // Or one line as md5sum writes it, ending in at most one line end.
    std::string line = bytes.substr(first);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\n') != std::string::npos) return std::string();  // a second line: a list of many files
    const DigestLineReading reading = ReadDigestLine(line, kMd5Length);
    std::wstring name;
    if (!reading.accepted || !Utf8ToWide(reading.name, name) || name != destination) return std::string();
    return HexText(reading.digest.data(), kMd5Length);
}
