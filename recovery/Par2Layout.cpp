/*
 * Works out slice sizes, slice counts and data offsets, and builds and recognises the names of a
 * set's files. Everything is computed from the arguments, with no shared state. The slice size
 * comes first: the slice count of a divide is derived from it, and the data offset takes it as an
 * argument.
 */
#include "recovery/Par2Layout.h"

#include <cwctype>

namespace {
std::uint64_t RoundUpTo4(std::uint64_t value) { return (value + 3) / 4 * 4; }

std::wstring ZeroPadded(std::uint64_t value, std::size_t digits) {
    std::wstring text = std::to_wstring(value);
    return std::wstring(digits > text.size() ? digits - text.size() : 0, L'0') + text;
}

// Only text is lowered, so word has to be given in lower case; text that ends early is a mismatch.
bool SameIgnoringAsciiCase(const std::wstring& text, std::size_t at, const wchar_t* word) {
    for (std::size_t i = 0; word[i] != 0; ++i, ++at) {
        if (at >= text.size() || std::towlower(text[at]) != static_cast<std::wint_t>(word[i])) return false;
    }
    return true;
}

// Moves at past a run of one or more ASCII digits; false when there is none.
bool SkipDigits(const std::wstring& text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') ++at;
    return at > start;
}
}  // namespace

std::uint64_t SliceSizeForPiece(std::uint64_t pieceSize) {
    if (pieceSize <= kLargestSlice) return RoundUpTo4(pieceSize);
    const std::uint64_t fewest = (pieceSize + kLargestSlice - 1) / kLargestSlice;
    for (std::uint64_t k = fewest; k <= kLargestInputSliceCount; ++k) {
        if (pieceSize % (4 * k) == 0) return pieceSize / k;
    }
    // Reached, for one, when the piece size is no multiple of 4: 1073741826 bytes give fewest = 2,
    // a half of 536870913 and slices of 536870916.
    return RoundUpTo4((pieceSize + fewest - 1) / fewest);
}

std::uint64_t SliceCount(std::uint64_t length, std::uint64_t sliceSize) {
    return length / sliceSize + (length % sliceSize != 0);
}

std::uint64_t InputSliceCountOfDivide(std::uint64_t inputSize, std::uint64_t pieceSize) {
    const std::uint64_t sliceSize = SliceSizeForPiece(pieceSize);
    const std::uint64_t wholePieces = inputSize / pieceSize;
    // The remainder is counted apart because a short last piece starts its own slice: 10 bytes in
    // pieces of 4 give 2 * 1 + 1 = 3 slices.
    return wholePieces * SliceCount(pieceSize, sliceSize) + SliceCount(inputSize % pieceSize, sliceSize);
}

std::wstring IndexFileName(const std::wstring& stem) { return stem + L".par2"; }

std::wstring RecoveryVolumeName(const std::wstring& stem, std::uint32_t volume, std::uint32_t slicesPerVolume,
                                std::uint32_t volumeCount) {
    const std::uint64_t total = static_cast<std::uint64_t>(slicesPerVolume) * volumeCount;
    const std::uint64_t first = static_cast<std::uint64_t>(volume) * slicesPerVolume;
    // Volume 2 (from 0) of 5 with 4 slices each has total = 20 and first = 8, hence
    // ".vol08+4.par2".
    return stem + L".vol" + ZeroPadded(first, std::to_wstring(total).size()) + L"+" +
           ZeroPadded(slicesPerVolume, std::to_wstring(slicesPerVolume).size()) + L".par2";
}

bool IsRecoveryVolumeName(const std::wstring& name, const std::wstring& stem) {
    if (name.compare(0, stem.size(), stem) != 0) return false;
    std::size_t at = stem.size();
    if (!SameIgnoringAsciiCase(name, at, L".vol")) return false;
    at += 4;
    if (!SkipDigits(name, at) || at >= name.size() || (name[at] != L'+' && name[at] != L'-')) return false;
    ++at;
    if (!SkipDigits(name, at) || !SameIgnoringAsciiCase(name, at, L".par2")) return false;
    return at + 5 == name.size();
}

std::uint64_t RecoveryDataOffset(std::uint32_t j, std::uint64_t sliceSize) {
    return j * (kRecoveryPacketHeaderSize + sliceSize) + kRecoveryPacketHeaderSize;
}
