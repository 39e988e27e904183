#pragma once
// The sums file of a divide run: the SHA-256 of each piece, one line per
// piece in order, "<64 lower-case hex digits>  <piece name>" and LF, exactly
// as sha256sum writes it, so that sha256sum -c checks the pieces as they
// are, and any other SHA-256 tool can be compared with a line by eye.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hash/Hash_IF.h"

// The SHA-256 of each piece of a run, fed chunk by chunk from one thread at
// a time (the copier's), read once at the end on another after that thread
// was joined. Once any step fails no digest is trusted.
class PieceSums {
public:
    // Makes no hash object until the first piece begins.
    explicit PieceSums(Hash_Factory& hashes);
    PieceSums(const PieceSums&) = delete;
    PieceSums& operator=(const PieceSums&) = delete;

    // Adds count bytes to the digest of piece (from 0; never lower than the
    // last call's). Pieces skipped over get the digest of nothing. Never
    // prints: the hash layer's failure lines are kept for Finish. Throws
    // only std::bad_alloc.
    void Add(std::size_t piece, const void* data, std::uint32_t count);

    // The sums file's bytes for the pieces named names (bare names, piece 1
    // first; pieces that got no bytes are empty), or "" when a digest could
    // not be computed. First writes the kept failure lines on std::wcout.
    // Call once.
    std::string Finish(const std::vector<std::wstring>& names);

private:
    // Starts the digest of piece done_.
    void BeginPiece();
    // Ends the digest of the current piece (starting one for a piece that
    // got no bytes) and moves to the next.
    void EndPiece();

    Hash_Factory& hashes_;
    std::unique_ptr<Hash_IF> current_;  // the digest of piece done_, once begun
    std::size_t done_ = 0;              // pieces whose digest is in hexDigests_
    std::string hexDigests_;            // 64 hex digits per piece done, in order
    bool usable_ = true;
    std::vector<std::string> messages_;  // the hash layer's failure lines, kept
};

// One line of a sums file for the digest (64 lower-case hex digits) and the
// bare name, as sha256sum writes it: a name holding "\" or a line end is
// written escaped ("\\", "\n") after a leading "\". The name is written as
// UTF-8 (on POSIX, the file name's own bytes).
std::string SumsFileLine(const std::string& hexDigest, const std::wstring& name);
