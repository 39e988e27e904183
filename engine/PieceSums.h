#pragma once
// The SHA-256 of each piece of a run, taken on the copier thread from the
// bytes it has just read: the divider writes them into the sums file
// ("<64 lower-case hex digits>  <piece name>" and LF per piece, exactly as
// sha256sum writes it, so that sha256sum -c checks the pieces as they are),
// the joiner compares each with its line of the sums file as soon as the
// piece has passed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hash/Hash_IF.h"

// Fed chunk by chunk from one thread at a time (the copier's), read once
// at the end on another after that thread was joined. Once any step fails
// no digest is trusted and none is handed on.
class PieceSums {
public:
    // Called with each piece's digest (64 lower-case hex digits) as it is
    // ended, on the feeding thread; what it throws leaves Add or EndBefore.
    using DigestTaker = std::function<void(std::size_t piece, const std::string& hexDigest)>;

    // Keeps the digests for Finish(names). Makes no hash object until the
    // first piece begins.
    explicit PieceSums(Hash_Factory& hashes);
    // Hands each digest to take instead of keeping it.
    PieceSums(Hash_Factory& hashes, DigestTaker take);
    PieceSums(const PieceSums&) = delete;
    PieceSums& operator=(const PieceSums&) = delete;

    // Adds count bytes to the digest of piece (from 0; never lower than the
    // last call's). Pieces skipped over get the digest of nothing. Never
    // prints: the hash layer's failure lines are kept for the end. Throws
    // only std::bad_alloc or what the taker throws.
    void Add(std::size_t piece, const void* data, std::uint32_t count);
    // Ends the digest of every piece below count not ended yet.
    void EndBefore(std::size_t count);
    // Starts at piece instead of 0 (a run that reads a later stretch of the
    // pieces): those before it get no digest. Call before the first Add.
    void StartAt(std::size_t piece) { done_ = piece; }

    // Ends the pieces below count and writes the kept failure lines on
    // std::wcout; false when a digest could not be computed. Call once.
    bool FinishPieces(std::size_t count);

    // For the divider: FinishPieces for the pieces named names (bare names,
    // piece 1 first; pieces that got no bytes are empty), then the sums
    // file's bytes, or "" when a digest could not be computed.
    std::string Finish(const std::vector<std::wstring>& names);

private:
    // Starts the digest of piece done_.
    void BeginPiece();
    // Ends the digest of the current piece (starting one for a piece that
    // got no bytes) and moves to the next.
    void EndPiece();

    Hash_Factory& hashes_;
    DigestTaker take_;
    std::unique_ptr<Hash_IF> current_;  // the digest of piece done_, once begun
    std::size_t done_ = 0;              // pieces whose digest was taken
    std::string hexDigests_;            // without a taker: 64 hex digits per piece done, in order
    bool usable_ = true;
    std::vector<std::string> messages_;  // the hash layer's failure lines, kept
};

// One line of a sums file for the digest (64 lower-case hex digits) and the
// bare name, as sha256sum writes it (FormatDigestLine).
std::string SumsFileLine(const std::string& hexDigest, const std::wstring& name);
