#include "engine/Checksum.h"

#include <algorithm>

#include "fileio/TextConversion.h"

namespace {
constexpr std::size_t kDigestTextSize = 33;  // 32 hex digits and a zero
constexpr char kWhiteSpace[] = " \t\r\n\v\f";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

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

namespace {
// md5sum's escapes in a line that starts with "\": "\\", "\n" and "\r".
// False for any other use of "\".
bool UnescapeMd5sumName(const std::string& escaped, std::string& name) {
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
            continue;
        }
        if (++i == escaped.size()) return false;
        const char c = escaped[i];
        if (c != '\\' && c != 'n' && c != 'r') return false;
        name += c == 'n' ? '\n' : c == 'r' ? '\r' : '\\';
    }
    return true;
}

// The name part of an md5sum line (after the digits) names destination:
// two blanks or a blank and "*", then the name, then at most one line end.
bool NamesDestination(std::string rest, bool escaped, const std::wstring& destination) {
    if (rest.compare(0, 2, "  ") != 0 && rest.compare(0, 2, " *") != 0) return false;
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    const std::string written = rest.substr(2);
    if (written.find('\n') != std::string::npos) return false;  // a second line: a sums file of many files
    std::string bytes;
    if (!escaped) {
        bytes = written;
    } else if (!UnescapeMd5sumName(written, bytes)) {
        return false;
    }
    std::wstring name;
    return Utf8ToWide(bytes, name) && name == destination;
}
}  // namespace

std::string ReadChecksumText(const std::string& text, const std::wstring& destination) {
    const std::string bytes = text.compare(0, 3, kByteOrderMark) == 0 ? text.substr(3) : text;
    std::size_t first = bytes.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    const bool escaped = bytes[first] == '\\';  // md5sum: the name holds "\" or a line end
    if (escaped) ++first;
    std::string digest = bytes.substr(first, kDigestTextSize - 1);
    if (digest.size() != kDigestTextSize - 1 || !std::all_of(digest.begin(), digest.end(), IsHexDigit)) return std::string();
    const std::string rest = bytes.substr(first + digest.size());
    const bool alone = !escaped && rest.find_first_not_of(kWhiteSpace) == std::string::npos;
    if (!alone && !NamesDestination(rest, escaped, destination)) return std::string();
    std::transform(digest.begin(), digest.end(), digest.begin(), ToLower);
    return digest;
}
