// The GFNI kernel on AVX2, for processors with GFNI but not AVX-512: the
// method of Galois16Gfni.cpp on 32 words per step.
#include <immintrin.h>

#include "recovery/Galois16Kernels.h"

namespace Galois16Kernels {
// Multiplies by one factor using four 8x8 bit matrices, two for each byte of the product, on
// blocks of 64 bytes. The bytes of the words are sorted into low and high ones, pass through the
// matrices and are interleaved back before the XOR into the destination. Whatever is left after
// the last whole block is not touched, and the returned length excludes it.
std::size_t MultiplyAddGfniAvx2(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                                std::size_t bytes) {
    const __m256i lowFromLow = _mm256_set1_epi64x(static_cast<long long>(factor.lowFromLow));
    const __m256i lowFromHigh = _mm256_set1_epi64x(static_cast<long long>(factor.lowFromHigh));
    const __m256i highFromLow = _mm256_set1_epi64x(static_cast<long long>(factor.highFromLow));
    const __m256i highFromHigh = _mm256_set1_epi64x(static_cast<long long>(factor.highFromHigh));
    const __m256i evenThenOdd = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                                 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    std::size_t done = 0;
    for (; done + 64 <= bytes; done += 64) {
        const auto in = reinterpret_cast<const __m256i*>(source + done);
        const auto out = reinterpret_cast<__m256i*>(destination + done);
        // Both source registers are loaded before the first store of the block, so source and
        // destination may be exactly the same region.
        const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(in), evenThenOdd);
        const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(in + 1), evenThenOdd);
        const __m256i lowBytes = _mm256_unpacklo_epi64(a, b);
        const __m256i highBytes = _mm256_unpackhi_epi64(a, b);
        const __m256i productLow = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lowBytes, lowFromLow, 0),
                                                    _mm256_gf2p8affine_epi64_epi8(highBytes, lowFromHigh, 0));
        // For the word 0x1234, lowBytes holds 0x34 and highBytes 0x12, so the high product byte is
        // highFromLow applied to 0x34 XOR highFromHigh applied to 0x12.
        const __m256i productHigh = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lowBytes, highFromLow, 0),
                                                     _mm256_gf2p8affine_epi64_epi8(highBytes, highFromHigh, 0));
        _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out), _mm256_unpacklo_epi8(productLow, productHigh)));
        _mm256_storeu_si256(out + 1,
                            _mm256_xor_si256(_mm256_loadu_si256(out + 1), _mm256_unpackhi_epi8(productLow, productHigh)));
    }
    return done;
}
}  // namespace Galois16Kernels
