/*
 * Runs one SHA-256 at a time over bytes that arrive in piece order. Add first ends the pieces
 * before the one it is given, EndPiece passes each digest to the taker, and FinishPieces ends the
 * rest. Once usable_ is false, no further digest is begun or handed on.
 */
#include "engine/PieceSums.h"

#include "engine/DigestLine.h"
#include "hash/HashMessage.h"

namespace {
constexpr std::uint32_t kHexLength = 2 * DigestLength(HashAlgorithm::Sha256);
}  // namespace

// The lambda holds this object's address, so the object must stay in place while it is in use.
PieceSums::PieceSums(Hash_Factory& hashes)
    : PieceSums(hashes, [this](std::size_t, const std::string& hex) { hexDigests_ += hex; }) {}

PieceSums::PieceSums(Hash_Factory& hashes, DigestTaker take) : hashes_(hashes), take_(std::move(take)) {}

void PieceSums::Add(std::size_t piece, const void* data, std::uint32_t count) {
    const HashMessageHold hold(messages_);
    while (usable_ && done_ < piece) EndPiece();
    if (usable_ && current_ == nullptr) BeginPiece();
    usable_ = usable_ && current_->Update(data, count);
}

void PieceSums::EndBefore(std::size_t count) {
    const HashMessageHold hold(messages_);
    while (usable_ && done_ < count) EndPiece();
}

void PieceSums::BeginPiece() {
    current_.reset(hashes_.Create(HashAlgorithm::Sha256));
    usable_ = current_->Init();
}

void PieceSums::EndPiece() {
    if (current_ == nullptr) BeginPiece();
    char text[kHexLength + 1] = {};
    usable_ = usable_ && current_->EndInput() && current_->Finish() && current_->GetHexString(text, sizeof text);
    current_.reset();
    // Counted before the taker runs, so a taker that throws leaves this piece already ended.
    const std::size_t piece = done_++;
    if (usable_) take_(piece, std::string(text, kHexLength));
}

bool PieceSums::FinishPieces(std::size_t count) {
    EndBefore(count);
    for (const std::string& message : messages_) WriteHashMessage(message);
    messages_.clear();
    return usable_ && done_ == count;
}

std::string PieceSums::Finish(const std::vector<std::wstring>& names) {
    if (!FinishPieces(names.size())) return std::string();
    std::string text;
    // Digests lie end to end, so that of names[2] starts at 128; this needs digests kept from
    // piece 0 on.
    for (std::size_t k = 0; k < names.size(); ++k) text += SumsFileLine(hexDigests_.substr(k * kHexLength, kHexLength), names[k]);
    return text;
}

std::string SumsFileLine(const std::string& hexDigest, const std::wstring& name) { return FormatDigestLine(hexDigest, name); }
