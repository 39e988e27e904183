#pragma once
// PAR2's Reed-Solomon code over GF(2^16). Input slice i (numbered across the
// set's files in file-id order, slices in file order) has the constant
// c_i = 2^n_i, n_i the i-th exponent n >= 1 with gcd(n, 65535) = 1. The
// recovery slice of exponent e holds, word by word,
//     R_e = sum over i of c_i^e * D_i,
// D_i being input slice i zero-padded to the slice size.
//
// Writing (the divider): start every recovery slice at zeros; for each band
// of input slice i read (any even length, at its offset within the slice),
// AddToRecovery(i, e, band, recovery band of e at the same offset) for
// every exponent e. The slices may come in any order.
//
// Repairing (the joiner), with the r input slices in `missing` unknown:
//  1. RepairSolution::Solve picks r of the recovery slices present and
//     inverts their r x r matrix; it refuses when there are too few or the
//     choice is singular.
//  2. Band by band over the slice offsets, [o, o + b) with b even (memory:
//     r + 2 bands):
//     a. read the band of each chosen recovery slice a (exponents[a]) into
//        buffer a; a packet's MD5 can be checked as its bands come in order;
//     b. for every input slice i not missing, read its band (zeros past its
//        file's end) and AddToRecovery(i, exponents[a], band, buffer a) for
//        each a: the buffers then hold only the missing slices' sums;
//     c. for each missing slice k, RebuildBand(k, buffers, b, out) writes
//        its band; keep what lies within its file's length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The constant c_i of input slice i (< 32768).
std::uint16_t InputSliceConstant(std::uint32_t inputSlice);
// c_i^exponent: the factor of input slice i in the recovery slice exponent.
std::uint16_t RecoveryCoefficient(std::uint32_t inputSlice, std::uint32_t exponent);
// recovery[w] ^= RecoveryCoefficient(inputSlice, exponent) * band[w] for
// each 16-bit word of the bytes (even) at both.
void AddToRecovery(std::uint32_t inputSlice, std::uint32_t exponent, const unsigned char* band,
                   unsigned char* recovery, std::size_t bytes);

// The most slices one repair rebuilds: every input slice a set may have.
constexpr std::size_t kLargestRepairCount = 32768;

// The memory a repair's matrix may take: half of what this process may use
// (the physical memory, or less where a Linux control group allows less).
std::uint64_t RepairMemoryLimit();

// Memory and time for r slices: Solve holds the r x r matrix, 2r^2 bytes
// (2 GiB for 32,768 slices), plus r x 16 rows while it works; inverting
// takes about 2r^3 bytes of region multiply-adds (r^3 word products),
// spread over the cores.
class RepairSolution {
public:
    // Chooses, among the recovery slices of availableExponents, as many as
    // there are missing input slices (each < 32768, distinct), preferring
    // them in the order given, and solves. Returns "" on success, else why
    // it cannot: too few recovery slices (how many more are needed), more
    // slices to rebuild than a set has, a matrix larger than memoryLimit
    // bytes, or no invertible choice.
    std::string Solve(const std::vector<std::uint32_t>& missing, const std::vector<std::uint32_t>& availableExponents,
                      std::uint64_t memoryLimit = RepairMemoryLimit());

    const std::vector<std::uint32_t>& Missing() const { return missing_; }
    // The exponents chosen, in the order of the buffers of step 2.
    const std::vector<std::uint32_t>& Exponents() const { return exponents_; }
    // out = the band of missing slice Missing()[k], from the buffers of step
    // 2b (one per chosen exponent, bytes each, even).
    void RebuildBand(std::size_t k, const unsigned char* const* buffers, std::size_t bytes, unsigned char* out) const;
    // RebuildBand for every missing slice k into outs[k], the work spread
    // over the cores (by slice, and by bytes when there are fewer slices
    // than threads) when it is large enough to gain from it.
    void RebuildBands(const unsigned char* const* buffers, std::size_t bytes, unsigned char* const* outs) const;

private:
    std::vector<std::uint32_t> missing_;
    std::vector<std::uint32_t> exponents_;
    std::vector<std::uint16_t> inverse_;  // r x r, row k gives missing slice k (its factors of the buffers)
};
