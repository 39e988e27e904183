// The AVX2 kernel: the SSSE3 method on 32 words per step. pshufb and the
// unpacks work within each 128-bit lane, so the words come back in place.
#include <immintrin.h>

#include "recovery/Galois16Kernels.h"

namespace Galois16Kernels {
// Adds factor times the source into the destination by table lookup: each word is split into four
// nibbles, each nibble picks its precomputed product, and the XOR of the four is the whole
// product, since multiplication distributes over XOR. The eight tables are loaded once, before the
// loop. The returned length tells the caller where the unprocessed tail begins.
std::size_t MultiplyAddAvx2(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                            std::size_t bytes) {
    const auto table = [](const unsigned char* entries) {
        // The aligned load relies on the alignas(16) of the rows in FactorTables; the source and
        // destination get unaligned loads instead.
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
    };
    const __m256i low0 = table(factor.low[0]), low1 = table(factor.low[1]);
    const __m256i low2 = table(factor.low[2]), low3 = table(factor.low[3]);
    const __m256i high0 = table(factor.high[0]), high1 = table(factor.high[1]);
    const __m256i high2 = table(factor.high[2]), high3 = table(factor.high[3]);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i evenThenOdd = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                                 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    std::size_t done = 0;
    for (; done + 64 <= bytes; done += 64) {
        const auto in = reinterpret_cast<const __m256i*>(source + done);
        const auto out = reinterpret_cast<__m256i*>(destination + done);
        const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(in), evenThenOdd);
        const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(in + 1), evenThenOdd);
        // Lane 0 of lowBytes now holds the low bytes of words 0-7 and 16-23, lane 1 those of words
        // 8-15 and 24-31. The byte unpacks before the stores undo exactly this order.
        const __m256i lowBytes = _mm256_unpacklo_epi64(a, b);
        const __m256i highBytes = _mm256_unpackhi_epi64(a, b);
        const __m256i n0 = _mm256_and_si256(lowBytes, nibble);
        // The shift works on 16 bits, so bits of the neighbouring byte slide in and the mask has
        // to remove them: 0xABCD >> 4 is 0x0ABC, masked 0x0A0C.
        const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lowBytes, 4), nibble);
        const __m256i n2 = _mm256_and_si256(highBytes, nibble);
        const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(highBytes, 4), nibble);
        const __m256i productLow =
            _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(low0, n0), _mm256_shuffle_epi8(low1, n1)),
                             _mm256_xor_si256(_mm256_shuffle_epi8(low2, n2), _mm256_shuffle_epi8(low3, n3)));
        const __m256i productHigh =
            _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(high0, n0), _mm256_shuffle_epi8(high1, n1)),
                             _mm256_xor_si256(_mm256_shuffle_epi8(high2, n2), _mm256_shuffle_epi8(high3, n3)));
        _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out), _mm256_unpacklo_epi8(productLow, productHigh)));
        _mm256_storeu_si256(out + 1,
                            _mm256_xor_si256(_mm256_loadu_si256(out + 1), _mm256_unpackhi_epi8(productLow, productHigh)));
    }
    return done;
}
}  // namespace Galois16Kernels
