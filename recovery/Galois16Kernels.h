#pragma once
// The SIMD kernels behind Galois16::MultiplyAddRegion, one file per
// instruction set, each compiled for its own processor features and called
// only when the processor has them. Internal to the recovery layer: these
// files include nothing but this header and the intrinsics, so no inline
// library code is compiled with instructions the baseline lacks.
#include <cstddef>
#include <cstdint>

namespace Galois16Kernels {
// One factor, prepared for the kernels: its products with every value of
// each nibble of a word (nibble 0 is the lowest), split into the low and high
// bytes of the product, and the same multiplication as four 8x8 bit
// matrices for gf2p8affineqb (row of result bit i in byte 7 - i), from the
// low or high byte of a word to the low or high byte of its product.
struct FactorTables {
    alignas(16) unsigned char low[4][16];
    alignas(16) unsigned char high[4][16];
    std::uint64_t lowFromLow, lowFromHigh, highFromLow, highFromHigh;
};

// Each kernel: destination ^= factor * source over the longest prefix of
// bytes that is whole blocks of the kernel (32, 64, 128 bytes); returns that
// prefix's length. Any alignment.
std::size_t MultiplyAddSsse3(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                             std::size_t bytes);
std::size_t MultiplyAddAvx2(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                            std::size_t bytes);
std::size_t MultiplyAddAvx512(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                              std::size_t bytes);
std::size_t MultiplyAddGfniAvx2(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                                std::size_t bytes);
std::size_t MultiplyAddGfni(const FactorTables& factor, const unsigned char* source, unsigned char* destination,
                            std::size_t bytes);
// MultiplyAddGfni for count factors of one source at once, each into its
// own destination: the source is loaded and split once for all of them.
std::size_t MultiplyAddManyGfni(const FactorTables* factors, std::size_t count, const unsigned char* source,
                                unsigned char* const* destinations, std::size_t bytes);
}  // namespace Galois16Kernels
