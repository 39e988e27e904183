/*
 * Computes MD5 incrementally and can feed the same bytes to two or three digests in one pass.
 * Update and UpdateTogether first top up a partly filled block through FillBlock, then compress
 * whole blocks straight from the caller's data, and keep the tail in block_ for the next call. The
 * byte total length_ does double duty: its value modulo 64 tells how much of block_ is in use, and
 * Digest derives the padding and the final length from it. The compression code is built from
 * macros, so that one list of steps serves each lane count.
 */
#include "hash/Md5.h"

#include <algorithm>
#include <cstring>

namespace {
// Assembles the word low byte first whatever the host's byte order, so 01 02 03 04 gives
// 0x04030201. Reading single bytes also means p needs no alignment, which matters because blocks
// may start at any offset of the caller's data.
std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// s must be from 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23. For example,
// 0x80000001 rotated by 4 is 0x00000018.
std::uint32_t RotateLeft(std::uint32_t x, int s) { return x << s | x >> (32 - s); }

// The round functions, in forms with short dependency chains: G's two terms
// have no bit in common, so they may be added one at a time.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// A bit set in d selects b's bit, a clear one selects c's.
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

// One step of lane n: the variables a to d and block whose names end in n.
#define MD5_STEP_LANE(f, a, b, c, d, k, t, s, n) \
    a##n += Load32(block##n + 4 * (k)) + (t); \
    a##n += f(b##n, c##n, d##n); \
    a##n = RotateLeft(a##n, s) + b##n;
// The lane number is appended as the last argument, so the step's a becomes a0, a1 or a2. MD5_F
// and the others travel through as bare names and expand only once MD5_STEP_LANE puts parentheses
// after them.
#define MD5_STEP_1(...) MD5_STEP_LANE(__VA_ARGS__, 0)
// Each step is written out for lane 0 and then for lane 1 before the next step begins; this is
// what interleaves the chains.
#define MD5_STEP_2(...) MD5_STEP_1(__VA_ARGS__) MD5_STEP_LANE(__VA_ARGS__, 1)
#define MD5_STEP_3(...) MD5_STEP_2(__VA_ARGS__) MD5_STEP_LANE(__VA_ARGS__, 2)
#define MD5_LANES_1(X) X(0)
#define MD5_LANES_2(X) X(0) X(1)
#define MD5_LANES_3(X) X(0) X(1) X(2)

// Declares the lane's working variables, so it must expand at function scope, ahead of the loop;
// the later macros refer to these names.
#define MD5_LOAD_LANE(n)                                                                      \
    std::uint32_t a##n = states[n][0], b##n = states[n][1], c##n = states[n][2], d##n = states[n][3]; \
    const unsigned char* block##n = blocks[n];
// The values from before the block, which MD5_ADD_LANE adds back after the 64 steps. They are
// declared inside the loop, fresh for each block.
#define MD5_KEEP_LANE(n) const std::uint32_t aa##n = a##n, bb##n = b##n, cc##n = c##n, dd##n = d##n;
#define MD5_ADD_LANE(n) a##n += aa##n, b##n += bb##n, c##n += cc##n, d##n += dd##n, block##n += 64;
// Runs once, after the last block. With a count of 0 it writes back just what was loaded, so
// callers need not test for zero blocks.
#define MD5_STORE_LANE(n) states[n][0] = a##n, states[n][1] = b##n, states[n][2] = c##n, states[n][3] = d##n;
// The body of CompressLanes<N>, its lanes' steps interleaved in one
// instruction stream.
#define MD5_COMPRESS_LANES(N)              \
    MD5_LANES_##N(MD5_LOAD_LANE)           \
    for (; count > 0; --count) {           \
        MD5_LANES_##N(MD5_KEEP_LANE)       \
        MD5_STEPS(MD5_STEP_##N)            \
        MD5_LANES_##N(MD5_ADD_LANE)        \
    }                                      \
    MD5_LANES_##N(MD5_STORE_LANE)

// Compresses count blocks of 64 bytes from blocks[n] into states[n] for each
// of the Lanes lanes. One MD5 leaves the processor waiting on its chain;
// two or three chains interleaved take about the time of one.
template <int Lanes>
void CompressLanes(std::uint32_t* const* states, const unsigned char* const* blocks, std::size_t count);
// Each lane count is spelled out as a specialization because the macro pastes N into other macro
// names: it has to be a literal digit, which a template parameter is not.
template <>
void CompressLanes<1>(std::uint32_t* const* states, const unsigned char* const* blocks, std::size_t count) {
    MD5_COMPRESS_LANES(1)
}
template <>
void CompressLanes<2>(std::uint32_t* const* states, const unsigned char* const* blocks, std::size_t count) {
    MD5_COMPRESS_LANES(2)
}
template <>
void CompressLanes<3>(std::uint32_t* const* states, const unsigned char* const* blocks, std::size_t count) {
    MD5_COMPRESS_LANES(3)
}

// The addresses of the two parameters serve as arrays of one lane.
void Compress(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
    CompressLanes<1>(&state, &blocks, count);
}
}  // namespace

// Tops up a partly filled block_ and returns how many bytes of data it used, 0 when the stream
// stands on a block boundary. With length_ 70 and count 100, 6 bytes are pending, 58 are taken,
// and length_ becomes 128. If the result is less than count, the stream is on a boundary
// afterwards, which both callers rely on.
std::size_t Md5::FillBlock(const unsigned char* data, std::size_t count) {
    const std::size_t pending = static_cast<std::size_t>(length_ % 64);
    if (pending == 0) return 0;
    const std::size_t taken = std::min(count, 64 - pending);
    std::memcpy(block_ + pending, data, taken);
    length_ += taken;
    // length_ is already a multiple of 64 here, so block_ counts as empty again without being
    // cleared.
    if (pending + taken == 64) Compress(state_, block_, 1);
    return taken;
}

// With length_ 70 and count 200, FillBlock takes 58 bytes, two whole blocks are compressed in
// place, and the last 14 go to the start of block_, leaving length_ at 270.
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
    // Added only after the copy above, which needs the old length_ to find its place in block_.
    length_ += 64 * blocks + count;
}

// Pads and finishes a copy, so the stream itself is unchanged and can take more data or be asked
// again.
std::array<unsigned char, 16> Md5::Digest() const {
    Md5 last = *this;
    // Taken from this object, not from the copy, whose length_ also grows by the padding.
    const std::uint64_t bits = length_ * 8;
    static const unsigned char kPadding[64] = {0x80};
    // A remainder of 0 gives 56 bytes of padding, 55 gives 1, and 56 gives 64, the most there is
    // and the size of kPadding. The 8 length bytes then complete a block, so the last compression
    // happens inside Update.
    last.Update(kPadding, 1 + (119 - length_ % 64) % 64);  // 0x80, then zeros up to 56 bytes past a block boundary
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    last.Update(lengthBytes, 8);
    std::array<unsigned char, 16> digest;
    // Each state word goes out low byte first: byte 5 is bits 8 to 15 of word 1.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(last.state_[i / 4] >> (8 * (i % 4)));
    return digest;
}

// The streams must be distinct objects, because each lane loads and stores its own state. The
// result for each is the same as a separate Update with the data.
template <int Lanes>
void Md5::UpdateTogether(Md5* const (&streams)[Lanes], const void* data, std::size_t count) {
    if (count == 0) return;  // data may be null
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Each completes its own partly filled block; from there on all take
    // whole blocks, from different offsets of data when their lengths differ
    // modulo 64.
    std::size_t done[Lanes];
    std::size_t most = 0;
    for (int n = 0; n < Lanes; ++n) most = std::max(most, done[n] = streams[n]->FillBlock(bytes, count));
    // Sized by the lane with the fewest bytes left, so no lane reads past the end. With remainders
    // 0 and 10 and count 128, done is 0 and 54, and one block is compressed together.
    const std::size_t blocks = (count - most) / 64;
    std::uint32_t* states[Lanes];
    const unsigned char* from[Lanes];
    for (int n = 0; n < Lanes; ++n) states[n] = streams[n]->state_, from[n] = bytes + done[n];
    CompressLanes<Lanes>(states, from, blocks);
    for (int n = 0; n < Lanes; ++n) {
        // CompressLanes changes only the states, so the length is brought up to date here, before
        // Update uses it to place the tail.
        streams[n]->length_ += 64 * blocks;
        done[n] += 64 * blocks;
        // The tail can still hold a whole block for a lane that started further back: in the
        // example above the first stream has 64 bytes left and the second 10.
        streams[n]->Update(bytes + done[n], count - done[n]);
    }
}

// The array's length sets Lanes, here 2. CompressLanes is defined for one to three lanes only, so
// a wider call would need another specialization and its macros.
void Md5UpdateBoth(Md5& first, Md5& second, const void* data, std::size_t count) {
    Md5* const streams[] = {&first, &second};
    Md5::UpdateTogether(streams, data, count);
}

void Md5UpdateThree(Md5& first, Md5& second, Md5& third, const void* data, std::size_t count) {
    Md5* const streams[] = {&first, &second, &third};
    Md5::UpdateTogether(streams, data, count);
}
