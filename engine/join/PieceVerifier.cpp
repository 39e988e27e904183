#include "engine/join/PieceVerifier.h"

#include <algorithm>

PieceVerifier::PieceVerifier(Hash_Factory& hashes, const SumsFileContent& sums, std::uint64_t fullSize,
                             std::uint64_t total, bool stopAtDamage, std::size_t first, std::size_t end)
    : sums_(sums),
      fullSize_(fullSize),
      total_(total),
      stopAtDamage_(stopAtDamage),
      end_(std::min(end, sums.digests.size())),
      digests_(hashes, [this](std::size_t index, const std::string& hex) { Compare(index, hex); }),
      current_(first) {
    digests_.StartAt(first);
}

// A piece that grew or shrank while read is not judged by its digest: the
// copy names it as changed once it is closed.
void PieceVerifier::Add(std::size_t index, const unsigned char* data, std::uint32_t count) {
    if (index < current_) {  // bytes past the size it had
        NoteResized(index);
        return;
    }
    while (current_ < index) {  // it ended early
        NoteResized(current_);
        EndCurrent();
    }
    digests_.Add(current_, data, count);
    seen_ += count;
    if (seen_ >= SizeOf(current_)) EndCurrent();
}

bool PieceVerifier::Finish() {
    while (current_ < end_) {  // ended early
        NoteResized(current_);
        EndCurrent();
    }
    const bool usable = digests_.FinishPieces(end_);
    // Sizes that changed unseen by the copy are damage too.
    damaged_.insert(damaged_.end(), resized_.begin(), resized_.end());
    std::sort(damaged_.begin(), damaged_.end());
    damaged_.erase(std::unique(damaged_.begin(), damaged_.end()), damaged_.end());
    return usable;
}

std::uint64_t PieceVerifier::SizeOf(std::size_t index) const {
    const std::size_t count = sums_.digests.size();
    return index + 1 < count ? fullSize_ : total_ - fullSize_ * (count - 1);
}

void PieceVerifier::EndCurrent() {
    seen_ = 0;
    digests_.EndBefore(++current_);
}

void PieceVerifier::NoteResized(std::size_t index) {
    if (resized_.empty() || resized_.back() != index) resized_.push_back(index);
}

void PieceVerifier::Compare(std::size_t index, const std::string& hexDigest) {
    const bool resized = !resized_.empty() && resized_.back() == index;
    if (resized || sums_.DigestText(index) == hexDigest) return;
    if (stopAtDamage_) throw DamagedPiece{index};
    damaged_.push_back(index);
}
