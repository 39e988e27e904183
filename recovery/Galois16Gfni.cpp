// The GFNI kernel (on AVX-512BW): 64 words per step. With the low and high
// bytes of the words separated, a multiplication by a constant is four 8x8
// bit matrices (gf2p8affineqb), one from each input byte to each product
// byte; the product bytes are interleaved again.
// GCC 12 warns about its own _mm512_undefined_epi32 (a variable set from
// itself) inside the AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "recovery/Galois16Kernels.h"

namespace Galois16Kernels {
// Multiplies source words by constant factors with bit matrices instead of lookup tables, for one
// factor or for several over the same source. MultiplyAddGfni handles a single factor;
// MultiplyAddManyGfni cuts its list into groups of up to four and hands each to MultiplyAddGroup,
// whose template parameter fixes the group size at compile time. The work is done in blocks of 128
// bytes, and the length covered by a group depends on bytes alone, so every group of a call
// reports the same one.
std::size_t MultiplyAddGfni(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                            std::size_t bytes) {
    // The matrix is repeated in every 64-bit element because gf2p8affineqb applies the matrix of
    // an element only to the eight data bytes of that same element.
    const __m512i lowFromLow = _mm512_set1_epi64(static_cast<long long>(factor.lowFromLow));
    const __m512i lowFromHigh = _mm512_set1_epi64(static_cast<long long>(factor.lowFromHigh));
    const __m512i highFromLow = _mm512_set1_epi64(static_cast<long long>(factor.highFromLow));
    const __m512i highFromHigh = _mm512_set1_epi64(static_cast<long long>(factor.highFromHigh));
    const __m512i evenThenOdd = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    std::size_t done = 0;
    for (; done + 128 <= bytes; done += 128) {
        const auto in = reinterpret_cast<const __m512i*>(source + done);
        const auto out = reinterpret_cast<__m512i*>(destination + done);
        const __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(in), evenThenOdd);
        const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(in + 1), evenThenOdd);
        const __m512i lowBytes = _mm512_unpacklo_epi64(a, b);
        const __m512i highBytes = _mm512_unpackhi_epi64(a, b);
        // Multiplication by a constant is linear over the bits, so the low product byte is the XOR
        // of what the low and the high source byte contribute. The last argument is a constant
        // XORed into each result byte; it must be 0, or a zero word would not give a zero product.
        const __m512i productLow = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(lowBytes, lowFromLow, 0),
                                                    _mm512_gf2p8affine_epi64_epi8(highBytes, lowFromHigh, 0));
        const __m512i productHigh = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(lowBytes, highFromLow, 0),
                                                     _mm512_gf2p8affine_epi64_epi8(highBytes, highFromHigh, 0));
        _mm512_storeu_si512(out, _mm512_xor_si512(_mm512_loadu_si512(out), _mm512_unpacklo_epi8(productLow, productHigh)));
        _mm512_storeu_si512(out + 1,
                            _mm512_xor_si512(_mm512_loadu_si512(out + 1), _mm512_unpackhi_epi8(productLow, productHigh)));
    }
    return done;
}

namespace {
// MultiplyAddManyGfni for Count factors, their matrices held in registers.
template <std::size_t Count>
std::size_t MultiplyAddGroup(const FactorTables* factors, const unsigned char* source,
                             unsigned char* const* destinations, std::size_t bytes) {
    // With Count = 4 the loop has 16 matrices, 8 destination halves, the two source halves and the
    // shuffle pattern live at once, 27 of the 32 registers; a fifth factor would raise that to 33.
    __m512i matrices[Count][4];
    for (std::size_t k = 0; k < Count; ++k) {
        matrices[k][0] = _mm512_set1_epi64(static_cast<long long>(factors[k].lowFromLow));
        matrices[k][1] = _mm512_set1_epi64(static_cast<long long>(factors[k].lowFromHigh));
        matrices[k][2] = _mm512_set1_epi64(static_cast<long long>(factors[k].highFromLow));
        matrices[k][3] = _mm512_set1_epi64(static_cast<long long>(factors[k].highFromHigh));
    }
    const __m512i evenThenOdd = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    std::size_t done = 0;
    for (; done + 128 <= bytes; done += 128) {
        const auto in = reinterpret_cast<const __m512i*>(source + done);
        const __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(in), evenThenOdd);
        const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(in + 1), evenThenOdd);
        const __m512i lowBytes = _mm512_unpacklo_epi64(a, b);
        const __m512i highBytes = _mm512_unpackhi_epi64(a, b);
        // Every destination is read before any is written: destinations at
        // the same offset in their pages would otherwise make each load
        // wait for the store before it (4K aliasing).
        __m512i sums[Count][2];
        // Because of this early read the destinations of a group must not overlap: if two were the
        // same region, the later store would overwrite the product the earlier one had added.
        for (std::size_t k = 0; k < Count; ++k) {
            const auto out = reinterpret_cast<const __m512i*>(destinations[k] + done);
            sums[k][0] = _mm512_loadu_si512(out);
            sums[k][1] = _mm512_loadu_si512(out + 1);
        }
        for (std::size_t k = 0; k < Count; ++k) {
            const auto out = reinterpret_cast<__m512i*>(destinations[k] + done);
            const __m512i productLow = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(lowBytes, matrices[k][0], 0),
                                                        _mm512_gf2p8affine_epi64_epi8(highBytes, matrices[k][1], 0));
            const __m512i productHigh = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(lowBytes, matrices[k][2], 0),
                                                         _mm512_gf2p8affine_epi64_epi8(highBytes, matrices[k][3], 0));
            _mm512_storeu_si512(out, _mm512_xor_si512(sums[k][0], _mm512_unpacklo_epi8(productLow, productHigh)));
            _mm512_storeu_si512(out + 1, _mm512_xor_si512(sums[k][1], _mm512_unpackhi_epi8(productLow, productHigh)));
        }
    }
    return done;
}
}  // namespace

std::size_t MultiplyAddManyGfni(const FactorTables* factors, std::size_t count, const unsigned char* source,
                                unsigned char* const* destinations, std::size_t bytes) {
    std::size_t done = 0;
    // For count = 10 the groups have 4, 4 and 2 factors. Each group runs over the source from its
    // start again, so the source must not be one of the destinations: a later group would read
    // words an earlier one has changed. A count of 0 returns 0 whatever bytes is.
    for (std::size_t k = 0; k < count; k += 4) {
        switch (count - k) {
            case 1: done = MultiplyAddGroup<1>(factors + k, source, destinations + k, bytes); break;
            case 2: done = MultiplyAddGroup<2>(factors + k, source, destinations + k, bytes); break;
            case 3: done = MultiplyAddGroup<3>(factors + k, source, destinations + k, bytes); break;
            // Taken for four or more factors left; the loop condition keeps count - k at 1 or
            // above, so 0 cannot end up here.
            default: done = MultiplyAddGroup<4>(factors + k, source, destinations + k, bytes); break;
        }
    }
    return done;
}
}  // namespace Galois16Kernels
