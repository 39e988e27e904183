// The AVX-512BW kernel: the SSSE3 method on 64 words per step, with
// three-way XORs (vpternlogd) for the sums of products.
// GCC 12 warns about its own _mm512_undefined_epi32 (a variable set from
// itself) inside the AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "recovery/Galois16Kernels.h"

namespace Galois16Kernels {
// Computes destination ^= factor * source in blocks of 128 bytes, looking up the products of each
// word's four nibbles in 16-entry tables that are repeated in all four lanes of a register. The
// low and high product bytes are summed separately and interleaved only for the store. A length
// below 128 leaves the destination untouched and returns 0.
std::size_t MultiplyAddAvx512(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                              std::size_t bytes) {
    const auto table = [](const unsigned char* entries) {
        return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
    };
    const __m512i low0 = table(factor.low[0]), low1 = table(factor.low[1]);
    const __m512i low2 = table(factor.low[2]), low3 = table(factor.low[3]);
    const __m512i high0 = table(factor.high[0]), high1 = table(factor.high[1]);
    const __m512i high2 = table(factor.high[2]), high3 = table(factor.high[3]);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i evenThenOdd = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    // The constant is the truth table of the three inputs: bits 1, 2, 4 and 7 are set, the indexes
    // with an odd number of ones.
    constexpr int kXor3 = 0x96;  // a ^ b ^ c
    std::size_t done = 0;
    // With bytes = 300 the loop runs for done = 0 and 128 and stops at 256, as 384 exceeds 300;
    // the last 44 bytes are left to the caller.
    for (; done + 128 <= bytes; done += 128) {
        const auto in = reinterpret_cast<const __m512i*>(source + done);
        const auto out = reinterpret_cast<__m512i*>(destination + done);
        const __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(in), evenThenOdd);
        const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(in + 1), evenThenOdd);
        const __m512i lowBytes = _mm512_unpacklo_epi64(a, b);
        const __m512i highBytes = _mm512_unpackhi_epi64(a, b);
        // The mask matters to the lookup: pshufb yields 0 for an index byte whose top bit is set,
        // so an unmasked 0x85 would give 0 instead of entry 5.
        const __m512i n0 = _mm512_and_si512(lowBytes, nibble);
        const __m512i n1 = _mm512_and_si512(_mm512_srli_epi16(lowBytes, 4), nibble);
        const __m512i n2 = _mm512_and_si512(highBytes, nibble);
        const __m512i n3 = _mm512_and_si512(_mm512_srli_epi16(highBytes, 4), nibble);
        const __m512i productLow = _mm512_xor_si512(
            _mm512_ternarylogic_epi32(_mm512_shuffle_epi8(low0, n0), _mm512_shuffle_epi8(low1, n1),
                                      _mm512_shuffle_epi8(low2, n2), kXor3),
            _mm512_shuffle_epi8(low3, n3));
        const __m512i productHigh = _mm512_xor_si512(
            _mm512_ternarylogic_epi32(_mm512_shuffle_epi8(high0, n0), _mm512_shuffle_epi8(high1, n1),
                                      _mm512_shuffle_epi8(high2, n2), kXor3),
            _mm512_shuffle_epi8(high3, n3));
        _mm512_storeu_si512(out, _mm512_xor_si512(_mm512_loadu_si512(out), _mm512_unpacklo_epi8(productLow, productHigh)));
        _mm512_storeu_si512(out + 1,
                            _mm512_xor_si512(_mm512_loadu_si512(out + 1), _mm512_unpackhi_epi8(productLow, productHigh)));
    }
    return done;
}
}  // namespace Galois16Kernels
