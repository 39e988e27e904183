#include "hash/Crc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SUNDRIX_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace {
constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr int kSlices = 8;

// table[0][b] is the CRC of byte b; table[k][b] that of b followed by k
// zero bytes, so eight bytes are folded in with eight independent lookups
// (slicing-by-8).
using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ kPolynomial : crc >> 1;
        table[0][b] = crc;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (std::uint32_t b = 0; b < 256; ++b) table[k][b] = table[k - 1][b] >> 8 ^ table[0][table[k - 1][b] & 0xFF];
    }
    return table;
}

constexpr Tables kTables = MakeTables();

std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The portable version: state is the inverted CRC, as it is between bytes.
std::uint32_t Slicing8(std::uint32_t state, const unsigned char* bytes, std::size_t count) {
    for (; count >= 8; count -= 8, bytes += 8) {
        const std::uint32_t low = Load32(bytes) ^ state;
        const std::uint32_t high = Load32(bytes + 4);
        state = kTables[7][low & 0xFF] ^ kTables[6][low >> 8 & 0xFF] ^ kTables[5][low >> 16 & 0xFF] ^
                kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][high >> 8 & 0xFF] ^
                kTables[1][high >> 16 & 0xFF] ^ kTables[0][high >> 24];
    }
    for (; count > 0; --count, ++bytes) state = state >> 8 ^ kTables[0][(state ^ *bytes) & 0xFF];
    return state;
}

#ifdef SUNDRIX_CRC32_CLMUL
__m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 16 bytes x, multiplied by k's two halves, folded onto the next 16 bytes.
__attribute__((target("pclmul"))) __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folding with carry-less multiplication (Intel's "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ", as zlib uses it): four 16-byte
// lanes are each multiplied by x^512 mod P and added to the next 64 bytes,
// then folded into one and reduced (Barrett) to 32 bits. Takes a count of at
// least 64, a multiple of 16; state as in Slicing8.
__attribute__((target("pclmul"))) std::uint32_t FoldClmul(std::uint32_t state, const unsigned char* bytes,
                                                           std::size_t count) {
    // The constants, bit-reflected: x^(512+32) and x^(512-32) mod P, then
    // x^(128+32) and x^(128-32), x^64, and P with its Barrett quotient.
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_set_epi32(0, ~0, 0, ~0);

    __m128i x1 = _mm_xor_si128(Load16(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = Load16(bytes + 16), x3 = Load16(bytes + 32), x4 = Load16(bytes + 48);
    for (bytes += 64, count -= 64; count >= 64; bytes += 64, count -= 64) {
        x1 = Fold(x1, k1k2, Load16(bytes));
        x2 = Fold(x2, k1k2, Load16(bytes + 16));
        x3 = Fold(x3, k1k2, Load16(bytes + 32));
        x4 = Fold(x4, k1k2, Load16(bytes + 48));
    }
    x1 = Fold(Fold(Fold(x1, k3k4, x2), k3k4, x3), k3k4, x4);
    for (; count >= 16; bytes += 16, count -= 16) x1 = Fold(x1, k3k4, Load16(bytes));

    // 128 bits to 64, then Barrett reduction to 32.
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool HasClmul() {
    static const bool has = __builtin_cpu_supports("pclmul");
    return has;
}
#endif
}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t state = ~crc;
#ifdef SUNDRIX_CRC32_CLMUL
    if (count >= 64 && HasClmul()) {
        const std::size_t folded = count & ~static_cast<std::size_t>(15);
        state = FoldClmul(state, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
    return ~Slicing8(state, bytes, count);
}

std::uint32_t Crc32Zeros(std::uint32_t crc, std::uint64_t count) {
    static const unsigned char zeros[65536] = {};
    while (count > 0) {
        const std::size_t step = count < sizeof zeros ? static_cast<std::size_t>(count) : sizeof zeros;
        crc = Crc32(crc, zeros, step);
        count -= step;
    }
    return crc;
}
