#include "recovery/Galois16.h"

#include <algorithm>
#include <array>

#include "base/WorkerPool.h"
#include "recovery/Galois16Kernels.h"

namespace {
constexpr std::uint32_t kPolynomial = 0x1100B;
constexpr std::uint32_t kOrder = 65535;  // non-zero elements; 2 generates them all

// log and antilog tables of the generator 2; exp is doubled so that a sum of
// two logs needs no reduction.
struct Tables {
    std::array<std::uint16_t, 65536> log{};
    std::array<std::uint16_t, 2 * kOrder> exp{};
    Tables() {
        std::uint32_t value = 1;
        for (std::uint32_t i = 0; i < kOrder; ++i) {
            exp[i] = exp[i + kOrder] = static_cast<std::uint16_t>(value);
            log[value] = static_cast<std::uint16_t>(i);
            value <<= 1;
            if (value & 0x10000) value ^= kPolynomial;
        }
    }
};

const Tables& FieldTables() {
    static const Tables tables;
    return tables;
}

using Galois16::Version;
using Galois16Kernels::FactorTables;

constexpr std::size_t kBlockBytes = 128;  // the largest kernel block
// The part of a destination MultiplyAddSum adds every source to before it
// moves on: held in the first-level cache, its sources in the second.
constexpr std::size_t kSumPart = 4096;
// Multiply-adds (bytes times factors) below which waking the worker
// threads costs more than it saves.
constexpr std::size_t kWorthSpreading = std::size_t{4} << 20;

// products[i] = XOR of basis[j] over the bits j set in i, for i < 2^bits:
// the products of a factor with every value of a bit field, from its
// products with the field's single bits.
void SumsOfSubsets(const std::uint16_t* basis, unsigned bits, std::uint16_t* products) {
    products[0] = 0;
    for (unsigned j = 0; j < bits; ++j)
        for (std::uint32_t i = 0; i < (1u << j); ++i) products[(1u << j) + i] = products[i] ^ basis[j];
}

// The 8x8 bit matrix taking byte inByte (0 low, 1 high) of a word to byte
// outByte of its product, from the products with single bits.
std::uint64_t ByteMatrix(const std::array<std::uint16_t, 16>& basis, unsigned inByte, unsigned outByte) {
    std::uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned j = 0; j < 8; ++j)
            if ((basis[8 * inByte + j] >> (8 * outByte + i)) & 1)
                matrix |= std::uint64_t{1} << (8 * (7 - i) + j);
    return matrix;
}

using Kernel = std::size_t (*)(const FactorTables&, const unsigned char*, unsigned char*, std::size_t);

Kernel KernelOf(Version version) {
    switch (version) {
        case Version::Portable: return nullptr;
        case Version::Ssse3: return Galois16Kernels::MultiplyAddSsse3;
        case Version::Avx2: return Galois16Kernels::MultiplyAddAvx2;
        case Version::GfniAvx2: return Galois16Kernels::MultiplyAddGfniAvx2;
        case Version::Avx512: return Galois16Kernels::MultiplyAddAvx512;
        case Version::Gfni: return Galois16Kernels::MultiplyAddGfni;
    }
    return nullptr;
}

// One factor, with the tables the chosen version needs: the portable one
// two 256-entry tables, one per byte of a word (two lookups a word); the
// kernels their FactorTables, whose nibble tables also do the words after
// the kernel's last whole block.
class PreparedFactor {
public:
    PreparedFactor(Version version, std::uint16_t factor) : kernel_(KernelOf(version)), zero_(factor == 0) {
        std::array<std::uint16_t, 16> basis;  // factor * x^j
        std::uint32_t value = factor;
        for (auto& product : basis) {
            product = static_cast<std::uint16_t>(value);
            value <<= 1;
            if (value & 0x10000) value ^= kPolynomial;
        }
        if (!kernel_) {
            SumsOfSubsets(&basis[0], 8, low_.data());
            SumsOfSubsets(&basis[8], 8, high_.data());
            return;
        }
        for (unsigned k = 0; k < 4; ++k) {
            std::uint16_t products[16];
            SumsOfSubsets(&basis[4 * k], 4, products);
            for (unsigned n = 0; n < 16; ++n) {
                tables_.low[k][n] = static_cast<unsigned char>(products[n]);
                tables_.high[k][n] = static_cast<unsigned char>(products[n] >> 8);
            }
        }
        if (version != Version::Gfni && version != Version::GfniAvx2) return;
        tables_.lowFromLow = ByteMatrix(basis, 0, 0);
        tables_.lowFromHigh = ByteMatrix(basis, 1, 0);
        tables_.highFromLow = ByteMatrix(basis, 0, 1);
        tables_.highFromHigh = ByteMatrix(basis, 1, 1);
    }

    // destination ^= factor * source over bytes (even).
    void MultiplyAdd(const unsigned char* source, unsigned char* destination, std::size_t bytes) const {
        if (zero_) return;
        if (!kernel_) {
            for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                const std::uint16_t product = low_[source[i]] ^ high_[source[i + 1]];
                destination[i] ^= static_cast<unsigned char>(product);
                destination[i + 1] ^= static_cast<unsigned char>(product >> 8);
            }
            return;
        }
        MultiplyAddFrom(kernel_(tables_, source, destination, bytes), source, destination, bytes);
    }

    // MultiplyAdd over the bytes from start on, a word at a time: the words
    // after a kernel's last whole block.
    void MultiplyAddFrom(std::size_t start, const unsigned char* source, unsigned char* destination,
                         std::size_t bytes) const {
        for (std::size_t i = start; i + 1 < bytes; i += 2) {
            const unsigned lowByte = source[i], highByte = source[i + 1];
            destination[i] ^= tables_.low[0][lowByte & 15] ^ tables_.low[1][lowByte >> 4] ^
                              tables_.low[2][highByte & 15] ^ tables_.low[3][highByte >> 4];
            destination[i + 1] ^= tables_.high[0][lowByte & 15] ^ tables_.high[1][lowByte >> 4] ^
                                  tables_.high[2][highByte & 15] ^ tables_.high[3][highByte >> 4];
        }
    }

    const FactorTables& Tables() const { return tables_; }

private:
    Kernel kernel_;
    bool zero_;
    std::array<std::uint16_t, 256> low_, high_;  // set and read only without a kernel
    FactorTables tables_{};
};
}  // namespace

namespace Galois16 {
std::uint16_t Multiply(std::uint16_t a, std::uint16_t b) {
    if (a == 0 || b == 0) return 0;
    const Tables& t = FieldTables();
    return t.exp[t.log[a] + t.log[b]];
}

std::uint16_t Divide(std::uint16_t a, std::uint16_t b) {
    if (a == 0) return 0;
    const Tables& t = FieldTables();
    return t.exp[t.log[a] + kOrder - t.log[b]];
}

std::uint16_t Power(std::uint16_t base, std::uint32_t exponent) {
    if (exponent == 0) return 1;
    if (base == 0) return 0;
    const Tables& t = FieldTables();
    return t.exp[static_cast<std::uint32_t>((static_cast<std::uint64_t>(t.log[base]) * exponent) % kOrder)];
}

void MultiplyAddRegion(std::uint16_t factor, const unsigned char* source, unsigned char* destination,
                       std::size_t bytes) {
    static const Version fastest = AvailableVersions().back();
    MultiplyAddRegionWith(fastest, factor, source, destination, bytes);
}

void MultiplyAddRegions(const std::uint16_t* factors, std::size_t count, const unsigned char* source,
                        unsigned char* const* destinations, std::size_t bytes) {
    static const Version fastest = AvailableVersions().back();
    MultiplyAddRegionsWith(fastest, factors, count, source, destinations, bytes);
}

void MultiplyAddRegionsOnAllCores(const std::uint16_t* factors, std::size_t count, const unsigned char* source,
                                  unsigned char* const* destinations, std::size_t bytes) {
    MultiplyAddMatrixOnAllCores(factors, count, &source, 1, destinations, bytes);
}

void MultiplyAddSum(const std::uint16_t* factors, std::size_t count, const unsigned char* const* sources,
                    unsigned char* destination, std::size_t bytes) {
    static const Version fastest = AvailableVersions().back();
    std::vector<PreparedFactor> prepared;
    prepared.reserve(count);
    for (std::size_t k = 0; k < count; ++k) prepared.emplace_back(fastest, factors[k]);
    for (std::size_t at = 0; at < bytes; at += kSumPart) {
        const std::size_t part = std::min(kSumPart, bytes - at);
        for (std::size_t k = 0; k < count; ++k) prepared[k].MultiplyAdd(sources[k] + at, destination + at, part);
    }
}

void MultiplyAddMatrixOnAllCores(const std::uint16_t* factors, std::size_t count, const unsigned char* const* sources,
                                 std::size_t sourceCount, unsigned char* const* destinations, std::size_t bytes) {
    // destinations [first, last) over bytes [from, to) of them.
    const auto part = [&](std::size_t first, std::size_t last, std::size_t from, std::size_t to) {
        if (sourceCount == 1) {  // one source: the kernels that load it once for all destinations
            std::vector<unsigned char*> shifted(destinations + first, destinations + last);
            for (unsigned char*& destination : shifted) destination += from;
            MultiplyAddRegions(factors + first, last - first, sources[0] + from, shifted.data(), to - from);
            return;
        }
        std::vector<const unsigned char*> shifted(sources, sources + sourceCount);
        for (const unsigned char*& source : shifted) source += from;
        for (std::size_t k = first; k < last; ++k)
            MultiplyAddSum(factors + k * sourceCount, sourceCount, shifted.data(), destinations[k] + from, to - from);
    };
    WorkerPool& pool = WorkerPool::Shared();
    const std::size_t threads = pool.Threads();
    if (threads == 1 || static_cast<double>(count) * static_cast<double>(sourceCount) * static_cast<double>(bytes) <
                            static_cast<double>(kWorthSpreading)) {
        part(0, count, 0, bytes);
        return;
    }
    if (count >= threads) {
        // A few runs of destinations per thread, so that one slow thread
        // leaves its share to the others.
        const std::size_t runs = std::min(count, 4 * threads);
        pool.ForEach(runs, [&](std::size_t run) { part(count * run / runs, count * (run + 1) / runs, 0, bytes); });
        return;
    }
    // Fewer destinations than threads: each also cut into byte ranges, at
    // the kernels' block boundaries.
    const std::size_t pieces = std::max<std::size_t>(1, std::min((threads + count - 1) / count, bytes / kSumPart));
    const std::size_t step = (bytes / pieces + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    pool.ForEach(count * pieces, [&](std::size_t task) {
        const std::size_t k = task / pieces, from = std::min(bytes, task % pieces * step);
        const std::size_t to = task % pieces + 1 == pieces ? bytes : std::min(bytes, from + step);
        if (from < to) part(k, k + 1, from, to);
    });
}

std::vector<Version> AvailableVersions() {
    std::vector<Version> versions{Version::Portable};
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) versions.push_back(Version::Ssse3);
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) versions.push_back(Version::Avx2);
    if (avx2 && __builtin_cpu_supports("gfni")) versions.push_back(Version::GfniAvx2);
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    if (avx512) versions.push_back(Version::Avx512);
    if (avx512 && __builtin_cpu_supports("gfni")) versions.push_back(Version::Gfni);
#endif
    return versions;
}

const char* VersionName(Version version) {
    switch (version) {
        case Version::Portable: return "portable";
        case Version::Ssse3: return "ssse3";
        case Version::Avx2: return "avx2";
        case Version::GfniAvx2: return "gfni-avx2";
        case Version::Avx512: return "avx512";
        case Version::Gfni: return "gfni";
    }
    return "?";
}

void MultiplyAddRegionWith(Version version, std::uint16_t factor, const unsigned char* source,
                           unsigned char* destination, std::size_t bytes) {
    PreparedFactor(version, factor).MultiplyAdd(source, destination, bytes);
}

void MultiplyAddRegionsWith(Version version, const std::uint16_t* factors, std::size_t count,
                            const unsigned char* source, unsigned char* const* destinations, std::size_t bytes) {
    std::vector<PreparedFactor> prepared;
    prepared.reserve(count);
    for (std::size_t k = 0; k < count; ++k) prepared.emplace_back(version, factors[k]);
    if (version == Version::Gfni) {
        std::vector<FactorTables> tables;
        for (const auto& factor : prepared) tables.push_back(factor.Tables());
        const std::size_t done = Galois16Kernels::MultiplyAddManyGfni(tables.data(), count, source, destinations, bytes);
        for (std::size_t k = 0; k < count; ++k) prepared[k].MultiplyAddFrom(done, source, destinations[k], bytes);
        return;
    }
    // Without a kernel for several factors, one pass per factor measured
    // as fast as passes over cache-sized parts of the source.
    for (std::size_t k = 0; k < count; ++k) prepared[k].MultiplyAdd(source, destinations[k], bytes);
}
}  // namespace Galois16
