#pragma once
// Arithmetic in GF(2^16) with the generator polynomial x^16 + x^12 + x^3 +
// x + 1 (0x1100B), the field PAR2 recovery data is computed in. A word is a
// 16-bit little-endian value; a region is a run of such words.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Galois16 {
// a * b in the field.
std::uint16_t Multiply(std::uint16_t a, std::uint16_t b);
// a / b in the field; b must not be 0.
std::uint16_t Divide(std::uint16_t a, std::uint16_t b);
// base raised to exponent.
std::uint16_t Power(std::uint16_t base, std::uint32_t exponent);

// destination[w] ^= factor * source[w] for every 16-bit little-endian word w
// of the bytes regions (bytes must be even). The fastest version the
// processor runs is chosen once, at the first call.
void MultiplyAddRegion(std::uint16_t factor, const unsigned char* source, unsigned char* destination,
                       std::size_t bytes);

// For each k < count: destinations[k][w] ^= factors[k] * source[w], as
// MultiplyAddRegion does; the GFNI version loads and splits each part of the
// source once for all the factors.
void MultiplyAddRegions(const std::uint16_t* factors, std::size_t count, const unsigned char* source,
                        unsigned char* const* destinations, std::size_t bytes);
// MultiplyAddRegions with the work spread over the cores (base/WorkerPool.h),
// for a caller whose other threads are idle meanwhile; never called from a
// body the pool runs (the pool runs one ForEach at a time), nor are the
// other OnAllCores calls.
void MultiplyAddRegionsOnAllCores(const std::uint16_t* factors, std::size_t count, const unsigned char* source,
                                  unsigned char* const* destinations, std::size_t bytes);

// destination[w] ^= the sum over k < count of factors[k] * sources[k][w]:
// many regions into one, the destination taken in parts that stay in the
// cache while every source is added to them.
void MultiplyAddSum(const std::uint16_t* factors, std::size_t count, const unsigned char* const* sources,
                    unsigned char* destination, std::size_t bytes);
// A matrix times regions: for each k < count, MultiplyAddSum of row k of
// factors (sourceCount words, row after row) over the sources into
// destinations[k], the work spread over the cores (split by destination,
// and by bytes when there are fewer destinations than threads) when it is
// large enough to gain from it.
void MultiplyAddMatrixOnAllCores(const std::uint16_t* factors, std::size_t count, const unsigned char* const* sources,
                                 std::size_t sourceCount, unsigned char* const* destinations, std::size_t bytes);

// The versions of the region multiply-add, least preferred first: of those
// a processor runs, the last is the fastest there. Tests and the
// benchmark name one to compare them; the program lets MultiplyAddRegion
// choose.
// GfniAvx2 is GFNI on 256-bit registers (processors without AVX-512), Gfni
// on 512-bit ones.
enum class Version { Portable, Ssse3, Avx2, GfniAvx2, Avx512, Gfni };
// The versions this processor runs, in the order of Version (Portable first).
std::vector<Version> AvailableVersions();
// A short name of version for test and benchmark output ("avx2").
const char* VersionName(Version version);
// MultiplyAddRegion and MultiplyAddRegions in the given version, which must
// be one of AvailableVersions().
void MultiplyAddRegionWith(Version version, std::uint16_t factor, const unsigned char* source,
                           unsigned char* destination, std::size_t bytes);
void MultiplyAddRegionsWith(Version version, const std::uint16_t* factors, std::size_t count,
                            const unsigned char* source, unsigned char* const* destinations, std::size_t bytes);
}  // namespace Galois16
