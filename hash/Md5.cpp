#include "hash/Md5.h"

#include <algorithm>
#include <cstring>

namespace {
std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t RotateLeft(std::uint32_t x, int s) { return x << s | x >> (32 - s); }

// The round functions, in forms with short dependency chains: G's two terms
// have no bit in common, so they may be added one at a time.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_G(b, c, d) (((d) & (b)) + (~(d) & (c)))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// The 64 steps of RFC 1321, each as STEP(function, a, b, c, d, word, constant, shift).
#define MD5_STEPS(STEP)                                 \
    STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7)          \
    STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12)         \
    STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17)         \
    STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22)         \
    STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7)          \
    STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12)         \
    STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17)         \
    STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22)         \
    STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7)          \
    STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12)         \
    STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17)        \
    STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22)        \
    STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7)         \
    STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12)        \
    STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17)        \
    STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22)        \
    STEP(MD5_G, a, b, c, d, 1, 0xf61e2562, 5)          \
    STEP(MD5_G, d, a, b, c, 6, 0xc040b340, 9)          \
    STEP(MD5_G, c, d, a, b, 11, 0x265e5a51, 14)        \
    STEP(MD5_G, b, c, d, a, 0, 0xe9b6c7aa, 20)         \
    STEP(MD5_G, a, b, c, d, 5, 0xd62f105d, 5)          \
    STEP(MD5_G, d, a, b, c, 10, 0x02441453, 9)         \
    STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681, 14)        \
    STEP(MD5_G, b, c, d, a, 4, 0xe7d3fbc8, 20)         \
    STEP(MD5_G, a, b, c, d, 9, 0x21e1cde6, 5)          \
    STEP(MD5_G, d, a, b, c, 14, 0xc33707d6, 9)         \
    STEP(MD5_G, c, d, a, b, 3, 0xf4d50d87, 14)         \
    STEP(MD5_G, b, c, d, a, 8, 0x455a14ed, 20)         \
    STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905, 5)         \
    STEP(MD5_G, d, a, b, c, 2, 0xfcefa3f8, 9)          \
    STEP(MD5_G, c, d, a, b, 7, 0x676f02d9, 14)         \
    STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8a, 20)        \
    STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4)          \
    STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11)         \
    STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16)        \
    STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23)        \
    STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4)          \
    STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11)         \
    STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16)         \
    STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23)        \
    STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4)         \
    STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11)         \
    STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16)         \
    STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23)         \
    STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4)          \
    STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11)        \
    STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16)        \
    STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23)         \
    STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6)          \
    STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10)         \
    STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15)        \
    STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21)         \
    STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6)         \
    STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10)         \
    STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15)        \
    STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21)         \
    STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6)          \
    STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10)        \
    STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15)         \
    STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21)        \
    STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6)          \
    STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10)        \
    STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15)         \
    STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21)

// One step of one lane (suffix 0) or of two lanes side by side (0 and 1).
#define MD5_STEP_LANE(f, a, b, c, d, k, t, s, lane) \
    a##lane += Load32(block##lane + 4 * (k)) + (t); \
    a##lane += f(b##lane, c##lane, d##lane); \
    a##lane = RotateLeft(a##lane, s) + b##lane;
#define MD5_STEP_ONE(f, a, b, c, d, k, t, s) MD5_STEP_LANE(f, a, b, c, d, k, t, s, 0)
#define MD5_STEP_TWO(f, a, b, c, d, k, t, s) \
    MD5_STEP_LANE(f, a, b, c, d, k, t, s, 0) MD5_STEP_LANE(f, a, b, c, d, k, t, s, 1)

// Compresses count blocks of 64 bytes into state. (Names end in the lane
// number the step macros paste.)
void Compress(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
    std::uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (const unsigned char* block0 = blocks; count > 0; --count, block0 += 64) {
        const std::uint32_t aa0 = a0, bb0 = b0, cc0 = c0, dd0 = d0;
        MD5_STEPS(MD5_STEP_ONE)
        a0 += aa0, b0 += bb0, c0 += cc0, d0 += dd0;
    }
    state[0] = a0, state[1] = b0, state[2] = c0, state[3] = d0;
}

// Compresses count blocks from blocks0 into state0 and as many from blocks1
// into state1, the two dependency chains interleaved.
void CompressTwo(std::uint32_t* state0, const unsigned char* blocks0, std::uint32_t* state1,
                 const unsigned char* blocks1, std::size_t count) {
    std::uint32_t a0 = state0[0], b0 = state0[1], c0 = state0[2], d0 = state0[3];
    std::uint32_t a1 = state1[0], b1 = state1[1], c1 = state1[2], d1 = state1[3];
    const unsigned char* block0 = blocks0;
    const unsigned char* block1 = blocks1;
    for (; count > 0; --count, block0 += 64, block1 += 64) {
        const std::uint32_t aa0 = a0, bb0 = b0, cc0 = c0, dd0 = d0;
        const std::uint32_t aa1 = a1, bb1 = b1, cc1 = c1, dd1 = d1;
        MD5_STEPS(MD5_STEP_TWO)
        a0 += aa0, b0 += bb0, c0 += cc0, d0 += dd0;
        a1 += aa1, b1 += bb1, c1 += cc1, d1 += dd1;
    }
    state0[0] = a0, state0[1] = b0, state0[2] = c0, state0[3] = d0;
    state1[0] = a1, state1[1] = b1, state1[2] = c1, state1[3] = d1;
}
}  // namespace

std::size_t Md5::FillBlock(const unsigned char* data, std::size_t count) {
    const std::size_t pending = static_cast<std::size_t>(length_ % 64);
    if (pending == 0) return 0;
    const std::size_t taken = std::min(count, 64 - pending);
    std::memcpy(block_ + pending, data, taken);
    length_ += taken;
    if (pending + taken == 64) Compress(state_, block_, 1);
    return taken;
}

void Md5::Update(const void* data, std::size_t count) {
    if (count == 0) return;  // data may be null
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t taken = FillBlock(bytes, count);
    bytes += taken;
    count -= taken;
    const std::size_t blocks = count / 64;
    Compress(state_, bytes, blocks);
    bytes += 64 * blocks;
    count -= 64 * blocks;
    // Either nothing is left or the buffer is empty.
    std::memcpy(block_ + length_ % 64, bytes, count);
    length_ += 64 * blocks + count;
}

std::array<unsigned char, 16> Md5::Digest() const {
    Md5 last = *this;
    const std::uint64_t bits = length_ * 8;
    static const unsigned char kPadding[64] = {0x80};
    last.Update(kPadding, 1 + (119 - length_ % 64) % 64);  // 0x80, then zeros up to 56 bytes past a block boundary
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    last.Update(lengthBytes, 8);
    std::array<unsigned char, 16> digest;
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(last.state_[i / 4] >> (8 * (i % 4)));
    return digest;
}

void Md5UpdateBoth(Md5& first, Md5& second, const void* data, std::size_t count) {
    if (count == 0) return;  // data may be null
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Each completes its own partly filled block; from there on both take
    // whole blocks, from different offsets of data when their lengths differ
    // modulo 64.
    const std::size_t firstTaken = first.FillBlock(bytes, count);
    const std::size_t secondTaken = second.FillBlock(bytes, count);
    const std::size_t blocks = (count - std::max(firstTaken, secondTaken)) / 64;
    CompressTwo(first.state_, bytes + firstTaken, second.state_, bytes + secondTaken, blocks);
    first.length_ += 64 * blocks;
    second.length_ += 64 * blocks;
    const std::size_t firstDone = firstTaken + 64 * blocks;
    const std::size_t secondDone = secondTaken + 64 * blocks;
    first.Update(bytes + firstDone, count - firstDone);
    second.Update(bytes + secondDone, count - secondDone);
}
