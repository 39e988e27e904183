#include "recovery/ReedSolomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/WorkerPool.h"
#include "recovery/Galois16.h"

namespace {
using Region = std::vector<unsigned char>;

Region RandomRegion(std::mt19937& random, std::size_t bytes) {
    Region region(bytes);
    for (auto& byte : region) byte = static_cast<unsigned char>(random());
    return region;
}

// count distinct values below limit, in random order.
std::vector<std::uint32_t> Distinct(std::mt19937& random, std::size_t count, std::uint32_t limit) {
    std::vector<std::uint32_t> all(limit);
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(count);
    return all;
}

// Rebuilds the missing slices of random data from the exponents Solve
// chose, as the joiner does (the chosen recovery slices less every present
// slice's share, then RebuildBands), and checks them against the data.
void ExpectRebuilds(const RepairSolution& solution, const std::vector<std::uint32_t>& missing, std::mt19937& random) {
    constexpr std::size_t kSlice = 34;  // odd in words, and not a kernel block
    const std::size_t r = missing.size();
    ASSERT_EQ(solution.Exponents().size(), r);
    // The missing slices' data; the present slices' share of the recovery
    // data cancels in the buffers, so only the missing slices enter them.
    std::vector<Region> data, buffers(r, Region(kSlice, 0));
    for (std::size_t k = 0; k < r; ++k) data.push_back(RandomRegion(random, kSlice));
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t k = 0; k < r; ++k)
            AddToRecovery(missing[k], solution.Exponents()[a], data[k].data(), buffers[a].data(), kSlice);
    std::vector<const unsigned char*> in;
    for (const Region& buffer : buffers) in.push_back(buffer.data());
    std::vector<Region> rebuilt(r, Region(kSlice, 0xA5));
    std::vector<unsigned char*> out;
    for (Region& slice : rebuilt) out.push_back(slice.data());
    solution.RebuildBands(in.data(), kSlice, out.data());
    for (std::size_t k = 0; k < r; ++k) ASSERT_EQ(rebuilt[k], data[k]) << "missing slice " << missing[k];
}

// A table of repairs: sizes around the elimination's blocks and past the
// 1,024 slices of old, missing slices anywhere in a full set, exponents
// consecutive as most volumes give them or scattered up to 65,535 as lost
// volumes leave them.
TEST(ReedSolomon, SolveRebuildsTheMissingSlices) {
    const struct {
        std::size_t r;
        bool scattered;    // exponents random below 65536, else 0, 1, 2, ...
        std::size_t spare;  // recovery slices beyond r
    } cases[] = {{1, false, 0},   {2, true, 0},    {3, false, 5},  {63, true, 0},    {64, false, 0},
                 {65, true, 3},   {129, false, 0}, {300, true, 40}, {1025, true, 0}, {1300, false, 200}};
    std::mt19937 random(33);
    for (const auto& c : cases) {
        SCOPED_TRACE("r " + std::to_string(c.r));
        const std::vector<std::uint32_t> missing = Distinct(random, c.r, kLargestRepairCount);
        std::vector<std::uint32_t> exponents(c.r + c.spare);
        if (c.scattered)
            exponents = Distinct(random, exponents.size(), 65536);
        else
            std::iota(exponents.begin(), exponents.end(), 0);
        RepairSolution solution;
        ASSERT_EQ(solution.Solve(missing, exponents), "");
        EXPECT_EQ(solution.Missing(), missing);
        // Each chosen exponent is one offered, none twice.
        std::vector<std::uint32_t> chosen = solution.Exponents();
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(std::adjacent_find(chosen.begin(), chosen.end()), chosen.end());
        for (std::uint32_t e : chosen) EXPECT_NE(std::find(exponents.begin(), exponents.end(), e), exponents.end());
        ExpectRebuilds(solution, missing, random);
    }
}

// Choices whose first r recovery slices do not determine the missing ones:
// the same exponent twice, exponents 0 and 65,535 (the same factors), a
// repeat inside the first block of pivots, and more repeats than the spare
// rows Solve starts with. A later slice stands in; with none, the reason.
TEST(ReedSolomon, SolvePassesOverSingularChoices) {
    std::vector<std::uint32_t> inBlock(101);
    std::iota(inBlock.begin(), inBlock.begin() + 10, 0);
    inBlock[10] = 3;
    std::iota(inBlock.begin() + 11, inBlock.end(), 10);
    std::vector<std::uint32_t> manyRepeats(40, 4);
    manyRepeats.push_back(9);
    manyRepeats.push_back(11);
    const struct {
        std::size_t r;
        std::vector<std::uint32_t> exponents;
        bool solvable;
    } cases[] = {{2, {3, 3, 5}, true},        {3, {0, 65535, 1, 2}, true}, {100, inBlock, true},
                 {3, manyRepeats, true},      {2, {7, 7, 7}, false},       {3, {0, 65535, 1}, false}};
    std::mt19937 random(65535);
    for (const auto& c : cases) {
        SCOPED_TRACE("r " + std::to_string(c.r) + ", " + std::to_string(c.exponents.size()) + " exponents");
        const std::vector<std::uint32_t> missing = Distinct(random, c.r, 3000);
        RepairSolution solution;
        const std::string why = solution.Solve(missing, c.exponents);
        if (!c.solvable) {
            EXPECT_EQ(why, "the recovery slices present do not determine the missing ones");
            EXPECT_TRUE(solution.Exponents().empty());
            continue;
        }
        ASSERT_EQ(why, "");
        ExpectRebuilds(solution, missing, random);
    }
    RepairSolution solution;
    ASSERT_EQ(solution.Solve({0, 1}, {3, 3, 5}), "");
    EXPECT_EQ(solution.Exponents(), (std::vector<std::uint32_t>{3, 5}));  // the earliest that do
}

TEST(ReedSolomon, SolveSaysWhyItCanNot) {
    std::vector<std::uint32_t> many(kLargestRepairCount + 1);
    std::iota(many.begin(), many.end(), 0);
    const std::vector<std::uint32_t> thousand(many.begin(), many.begin() + 1000);
    const struct {
        std::vector<std::uint32_t> missing, exponents;
        std::uint64_t memoryLimit;
        std::string why;
    } cases[] = {
        {{0, 1, 2}, {5}, RepairMemoryLimit(), "needs 2 more recovery slices"},
        {many, many, RepairMemoryLimit(), "32769 slices to rebuild, more than a set has (32768)"},
        // 2,000,000 bytes of matrix, one byte more than allowed.
        {thousand, thousand, 1999999,
         "1000 slices to rebuild need 2 MiB for their matrix, more than the 1 MiB this computer allows; par2 "
         "repair may do it"},
    };
    for (const auto& c : cases) {
        RepairSolution solution;
        EXPECT_EQ(solution.Solve(c.missing, c.exponents, c.memoryLimit), c.why);
        EXPECT_TRUE(solution.Exponents().empty());
    }
    // Exactly the matrix's bytes are enough.
    RepairSolution solution;
    EXPECT_EQ(solution.Solve(thousand, thousand, 2000000), "");
    EXPECT_GE(RepairMemoryLimit(), std::uint64_t{1} << 28);  // a computer that runs this has 512 MiB
}

// Destinations, sources and lengths for the parallel calls: below the work
// worth spreading, more destinations than threads, fewer (each then cut in
// byte ranges, one of a length no kernel block divides), one.
struct SpreadCase {
    std::size_t destinations, sources, bytes;
};
const SpreadCase kSpreadCases[] = {{3, 2, 100},     {40, 1, 65536}, {40, 7, 32770},
                                   {3, 1, 1 << 21}, {2, 5, 1000002}, {1, 3, (1 << 21) + 6}};

// MultiplyAddMatrixOnAllCores and MultiplyAddRegionsOnAllCores give the
// bytes of one region multiply-add after another on one thread.
TEST(ReedSolomonThreads, MatrixOnAllCoresEqualsOneThread) {
    std::mt19937 random(15);
    for (const SpreadCase& c : kSpreadCases) {
        SCOPED_TRACE(std::to_string(c.destinations) + " x " + std::to_string(c.sources) + " x " +
                     std::to_string(c.bytes));
        std::vector<Region> sources, expected, actual;
        std::vector<const unsigned char*> in;
        std::vector<unsigned char*> out;
        std::vector<std::uint16_t> factors(c.destinations * c.sources);
        for (auto& factor : factors) factor = static_cast<std::uint16_t>(random());
        factors[0] = 0;
        for (std::size_t a = 0; a < c.sources; ++a) sources.push_back(RandomRegion(random, c.bytes));
        for (const Region& source : sources) in.push_back(source.data());
        for (std::size_t k = 0; k < c.destinations; ++k) expected.push_back(RandomRegion(random, c.bytes));
        actual = expected;
        for (Region& destination : actual) out.push_back(destination.data());
        for (std::size_t k = 0; k < c.destinations; ++k)
            for (std::size_t a = 0; a < c.sources; ++a)
                Galois16::MultiplyAddRegion(factors[k * c.sources + a], in[a], expected[k].data(), c.bytes);
        Galois16::MultiplyAddMatrixOnAllCores(factors.data(), c.destinations, in.data(), c.sources, out.data(),
                                              c.bytes);
        ASSERT_EQ(actual, expected);
        if (c.sources != 1) continue;
        for (std::size_t k = 0; k < c.destinations; ++k)
            Galois16::MultiplyAddRegion(factors[k], in[0], expected[k].data(), c.bytes);
        Galois16::MultiplyAddRegionsOnAllCores(factors.data(), c.destinations, in[0], out.data(), c.bytes);
        ASSERT_EQ(actual, expected);
    }
}

// RebuildBands on all cores writes what RebuildBand writes for each slice,
// over the bands the joiner's bands may be.
TEST(ReedSolomonThreads, RebuildBandsEqualsRebuildBand) {
    std::mt19937 random(7);
    const struct {
        std::size_t r, bytes;
    } cases[] = {{1, 1 << 22}, {2, 4098}, {5, 1 << 20}, {40, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + " slices of " + std::to_string(c.bytes));
        std::vector<std::uint32_t> exponents(c.r);
        std::iota(exponents.begin(), exponents.end(), 0);
        RepairSolution solution;
        ASSERT_EQ(solution.Solve(Distinct(random, c.r, 32768), exponents), "");
        std::vector<Region> buffers, expected(c.r, Region(c.bytes)), actual(c.r, Region(c.bytes, 0xFF));
        std::vector<const unsigned char*> in;
        std::vector<unsigned char*> out;
        for (std::size_t a = 0; a < c.r; ++a) buffers.push_back(RandomRegion(random, c.bytes));
        for (const Region& buffer : buffers) in.push_back(buffer.data());
        for (Region& slice : actual) out.push_back(slice.data());
        for (std::size_t k = 0; k < c.r; ++k) solution.RebuildBand(k, in.data(), c.bytes, expected[k].data());
        solution.RebuildBands(in.data(), c.bytes, out.data());
        ASSERT_EQ(actual, expected);
    }
}
}  // namespace
