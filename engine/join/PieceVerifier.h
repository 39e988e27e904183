#pragma once
// The per-piece check of a join: the SHA-256 of each piece (PieceSums),
// computed on the copier thread as the piece is read and compared with its
// line of the sums file as soon as the piece's last byte (by the size the
// preflight saw) has passed. Read on the calling thread once the copier has
// been joined.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/PieceSums.h"
#include "engine/join/SumsFileReader.h"
#include "hash/Hash_IF.h"

// Thrown on the copier thread to stop a join at its first damaged piece.
struct DamagedPiece {
    std::size_t index;  // from 0
};

class PieceVerifier {
public:
    // sums without digests: nothing to check. stopAtDamage: throw
    // DamagedPiece at the first damaged piece instead of noting it. The
    // pieces checked are those from first to before end (all by default): a
    // copy of a stretch of them.
    PieceVerifier(Hash_Factory& hashes, const SumsFileContent& sums, std::uint64_t fullSize, std::uint64_t total,
                  bool stopAtDamage, std::size_t first = 0, std::size_t end = SIZE_MAX);

    bool Wanted() const { return !sums_.digests.empty(); }

    // On the copier thread: count bytes of piece index (from 0), in order.
    void Add(std::size_t index, const unsigned char* data, std::uint32_t count);

    // After a whole copy: ends the pieces still open and writes the hash
    // layer's failure lines. Returns false when a digest could not be
    // computed.
    bool Finish();

    bool StopsAtDamage() const { return stopAtDamage_; }
    // The damaged pieces (from 0), in order.
    const std::vector<std::size_t>& Damaged() const { return damaged_; }

private:
    std::uint64_t SizeOf(std::size_t index) const;
    void EndCurrent();
    void NoteResized(std::size_t index);
    void Compare(std::size_t index, const std::string& hexDigest);

    const SumsFileContent& sums_;
    const std::uint64_t fullSize_, total_;
    const bool stopAtDamage_;
    const std::size_t end_;
    PieceSums digests_;
    std::size_t current_;      // the piece being hashed; those before it are ended
    std::uint64_t seen_ = 0;   // its bytes so far
    std::vector<std::size_t> damaged_;
    std::vector<std::size_t> resized_;  // pieces whose size differed from the one checked
};
