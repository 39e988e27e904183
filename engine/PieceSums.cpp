#include "engine/PieceSums.h"

#include "fileio/TextConversion.h"
#include "hash/HashMessage.h"

namespace {
constexpr std::uint32_t kHexLength = 2 * DigestLength(HashAlgorithm::Sha256);
}  // namespace

PieceSums::PieceSums(Hash_Factory& hashes) : hashes_(hashes) {}

void PieceSums::Add(std::size_t piece, const void* data, std::uint32_t count) {
    const HashMessageHold hold(messages_);
    while (usable_ && done_ < piece) EndPiece();
    if (usable_ && current_ == nullptr) BeginPiece();
    usable_ = usable_ && current_->Update(data, count);
}

void PieceSums::BeginPiece() {
    current_.reset(hashes_.Create(HashAlgorithm::Sha256));
    usable_ = current_->Init();
}

void PieceSums::EndPiece() {
    if (current_ == nullptr) BeginPiece();
    char text[kHexLength + 1] = {};
    usable_ = usable_ && current_->EndInput() && current_->Finish() && current_->GetHexString(text, sizeof text);
    if (usable_) hexDigests_.append(text, kHexLength);
    current_.reset();
    ++done_;
}

std::string PieceSums::Finish(const std::vector<std::wstring>& names) {
    {
        const HashMessageHold hold(messages_);
        while (usable_ && done_ < names.size()) EndPiece();
    }
    for (const std::string& message : messages_) WriteHashMessage(message);
    if (!usable_ || done_ != names.size()) return std::string();
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) text += SumsFileLine(hexDigests_.substr(k * kHexLength, kHexLength), names[k]);
    return text;
}

std::string SumsFileLine(const std::string& hexDigest, const std::wstring& name) {
    const std::string bytes = WideToUtf8(name);
    if (bytes.find_first_of("\\\n") == std::string::npos) return hexDigest + "  " + bytes + "\n";
    std::string escaped;
    for (const char c : bytes) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return "\\" + hexDigest + "  " + escaped + "\n";
}
