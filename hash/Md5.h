#pragma once
// MD5 (RFC 1321) in portable C++: the same code and the same raw digest on
// every platform, and a plain value whose state can be copied, so a digest
// can be taken in the middle of a stream. PAR2 hashes the same bytes twice
// (the whole input and each piece) or three times (and each slice of a
// piece); Md5UpdateBoth and Md5UpdateThree do that at little more than the
// cost of one.
#include <array>
#include <cstddef>
#include <cstdint>

class Md5 {
public:
    // Adds count bytes to the message.
    void Update(const void* data, std::size_t count);
    // The digest of everything added so far; the object is unchanged and may
    // take more.
    std::array<unsigned char, 16> Digest() const;

private:
    friend void Md5UpdateBoth(Md5& first, Md5& second, const void* data, std::size_t count);
    friend void Md5UpdateThree(Md5& first, Md5& second, Md5& third, const void* data, std::size_t count);
    // Adds the same count bytes to each of streams, their blocks compressed
    // side by side.
    template <int Lanes>
    static void UpdateTogether(Md5* const (&streams)[Lanes], const void* data, std::size_t count);
    // Copies the bytes of data that complete the partly filled block, and
    // compresses it when it is full; returns how many it took (none when no
    // block is partly filled).
    std::size_t FillBlock(const unsigned char* data, std::size_t count);

    std::uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    unsigned char block_[64] = {};  // the first length_ % 64 bytes are pending
    std::uint64_t length_ = 0;      // bytes added so far
};

// Adds the same count bytes to first and to second. Their 64-byte blocks are
// compressed two at a time in one instruction stream (also when their
// lengths differ modulo 64), as MD5's rounds are one long dependency chain
// that leaves the processor idle: this costs little more than one Update,
// not two.
void Md5UpdateBoth(Md5& first, Md5& second, const void* data, std::size_t count);
// The same for three streams (the input's, a piece's and a slice's when a
// piece holds several slices), at little more than the cost of one Update.
void Md5UpdateThree(Md5& first, Md5& second, Md5& third, const void* data, std::size_t count);
