// The SSSE3 kernel: 16 words per step. The low and high bytes of the words
// are separated (pshufb, then unpack), each nibble indexes its two 16-entry
// tables (pshufb), and the product bytes are interleaved again.
#include <immintrin.h>

#include "recovery/Galois16Kernels.h"

namespace Galois16Kernels {
// XORs the product of factor and each 16-bit word of source into destination, and returns the
// bytes done, the largest multiple of 32 not above bytes. The tail is left for the caller: 100
// bytes give 96 done and 4 remaining, fewer than 32 give 0.
std::size_t MultiplyAddSsse3(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                             std::size_t bytes) {
    const auto table = [](const unsigned char* entries) {
        // An aligned load: each 16-byte table has to start on a 16-byte boundary, while source and
        // destination may lie anywhere.
        return _mm_load_si128(reinterpret_cast<const __m128i*>(entries));
    };
    const __m128i low0 = table(factor.low[0]), low1 = table(factor.low[1]);
    const __m128i low2 = table(factor.low[2]), low3 = table(factor.low[3]);
    const __m128i high0 = table(factor.high[0]), high1 = table(factor.high[1]);
    const __m128i high2 = table(factor.high[2]), high3 = table(factor.high[3]);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i evenThenOdd = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    std::size_t done = 0;
    for (; done + 32 <= bytes; done += 32) {
        const auto in = reinterpret_cast<const __m128i*>(source + done);
        const auto out = reinterpret_cast<__m128i*>(destination + done);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in), evenThenOdd);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), evenThenOdd);
        const __m128i lowBytes = _mm_unpacklo_epi64(a, b);
        const __m128i highBytes = _mm_unpackhi_epi64(a, b);
        const __m128i n0 = _mm_and_si128(lowBytes, nibble);
        // SSE has no shift of single bytes, so the 16-bit shift drags bits of the upper byte into
        // the lower one, and the mask removes them. The mask also keeps bit 7 of each index clear,
        // with which pshufb would yield 0.
        const __m128i n1 = _mm_and_si128(_mm_srli_epi16(lowBytes, 4), nibble);
        const __m128i n2 = _mm_and_si128(highBytes, nibble);
        const __m128i n3 = _mm_and_si128(_mm_srli_epi16(highBytes, 4), nibble);
        // Multiplication distributes over XOR, so the low product byte is the XOR of four lookups,
        // one per nibble of the word.
        const __m128i productLow =
            _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(low0, n0), _mm_shuffle_epi8(low1, n1)),
                          _mm_xor_si128(_mm_shuffle_epi8(low2, n2), _mm_shuffle_epi8(low3, n3)));
        const __m128i productHigh =
            _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(high0, n0), _mm_shuffle_epi8(high1, n1)),
                          _mm_xor_si128(_mm_shuffle_epi8(high2, n2), _mm_shuffle_epi8(high3, n3)));
        _mm_storeu_si128(out, _mm_xor_si128(_mm_loadu_si128(out), _mm_unpacklo_epi8(productLow, productHigh)));
        _mm_storeu_si128(out + 1, _mm_xor_si128(_mm_loadu_si128(out + 1), _mm_unpackhi_epi8(productLow, productHigh)));
    }
    return done;
}
}  // namespace Galois16Kernels
