#include "engine/Checksum.h"

#include <algorithm>

namespace {
constexpr std::size_t kDigestTextSize = 33;  // 32 hex digits and a zero
constexpr char kWhiteSpace[] = " \t\r\n\v\f";

// By hand rather than by <cctype>, so that no locale has a say.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ToLower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

Checksum::Checksum(Hash_Factory& hashes, bool wanted)
    : hash_(hashes.Create(HashAlgorithm::Md5)), usable_(wanted && hash_->Init()), started_(usable_) {}

void Checksum::Add(const void* data, std::uint32_t count) { usable_ = usable_ && hash_->Update(data, count); }

std::string Checksum::Finish() {
    char text[kDigestTextSize] = {};
    usable_ = usable_ && hash_->EndInput() && hash_->Finish() && hash_->GetHexString(text, sizeof text);
    return usable_ ? std::string(text, kDigestTextSize - 1) : std::string();
}

std::string ReadChecksumText(const std::string& bytes) {
    const std::size_t first = bytes.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    std::string digest = bytes.substr(first, bytes.find_last_not_of(kWhiteSpace) + 1 - first);
    if (digest.size() != kDigestTextSize - 1 || !std::all_of(digest.begin(), digest.end(), IsHexDigit)) return std::string();
    std::transform(digest.begin(), digest.end(), digest.begin(), ToLower);
    return digest;
}
