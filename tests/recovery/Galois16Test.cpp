/*
 * Checks arithmetic in the 16-bit Galois field that PAR2 uses, from single words up to whole
 * memory regions. The word functions are tested first, against known constants and the laws of a
 * field. The portable region routine is then compared with a loop built on Multiply, and it in
 * turn becomes the reference for each version the processor offers. The last test covers the entry
 * points that choose a version themselves. Random data comes from fixed seeds, so a failure can be
 * repeated.
 */
#include "recovery/Galois16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {
using Galois16::Version;

// PAR2's first input slice constants are 2^n for the first exponents n
// prime to 65535.
TEST(Galois16, PowersOfTwoAreTheSliceConstants) {
    // 65535 is 3 * 5 * 17 * 257, so exponents such as 3, 5, 6 and 9 are left out. Up to 2^14 the
    // constants are plain shifts; from 2^16 on they are reduced. 2^19 is 4107 * 8 = 32856, and
    // three more doublings, the first of which overflows 16 bits and is reduced, give 17132 for
    // 2^22.
    const struct {
        std::uint32_t exponent;
        std::uint16_t constant;
    } cases[] = {{1, 2},       {2, 4},        {4, 16},       {7, 128},      {8, 256},     {11, 2048},
                 {13, 8192},   {14, 16384},   {16, 4107},    {19, 32856},   {22, 17132}};
    for (const auto& c : cases) EXPECT_EQ(Galois16::Power(2, c.exponent), c.constant) << "2^" << c.exponent;
}

TEST(Galois16, FieldLaws) {
    std::mt19937 random(26);
    for (int i = 0; i < 2000; ++i) {
        const auto a = static_cast<std::uint16_t>(random());
        // Setting the lowest bit keeps b from being zero, which has no inverse and is outside the
        // multiplicative group. a may be zero.
        const auto b = static_cast<std::uint16_t>(random() | 1);
        EXPECT_EQ(Galois16::Divide(Galois16::Multiply(a, b), b), a);
        EXPECT_EQ(Galois16::Multiply(a, b), Galois16::Multiply(b, a));
        EXPECT_EQ(Galois16::Power(a, 3), Galois16::Multiply(a, Galois16::Multiply(a, a)));
        EXPECT_EQ(Galois16::Power(b, 65535), 1);  // the multiplicative group has 65535 elements
    }
    // 0x8000 is x^15, so doubling it gives 0x10000, and XOR with the polynomial 0x1100B leaves
    // 0x100B.
    EXPECT_EQ(Galois16::Multiply(0x8000, 2), 0x100B);  // x^16 reduces by the generator polynomial
    EXPECT_EQ(Galois16::Power(0, 0), 1);
    EXPECT_EQ(Galois16::Power(0, 5), 0);
}

// The portable version against the definition, word by word.
TEST(Galois16, PortableRegionIsWordByWordMultiplyAdd) {
    std::mt19937 random(16);
    std::vector<unsigned char> source(4096), destination(4096);
    for (auto& byte : source) byte = static_cast<unsigned char>(random());
    for (auto& byte : destination) byte = static_cast<unsigned char>(random());
    // The region call adds to what the destination already holds, so the expected bytes start from
    // its contents and not from zeros.
    std::vector<unsigned char> expected = destination;
    const std::uint16_t factor = 0xBEEF;
    for (std::size_t i = 0; i < source.size(); i += 2) {
        // Words are stored low byte first: the bytes 0x34, 0x12 are the word 0x1234. The two XORs
        // below put the product back in the same order, XOR being addition in this field.
        const auto product = Galois16::Multiply(factor, static_cast<std::uint16_t>(source[i] | source[i + 1] << 8));
        expected[i] ^= static_cast<unsigned char>(product);
        expected[i + 1] ^= static_cast<unsigned char>(product >> 8);
    }
    Galois16::MultiplyAddRegionWith(Version::Portable, factor, source.data(), destination.data(), source.size());
    EXPECT_EQ(destination, expected);
}

TEST(Galois16, VersionsListedPortableFirst) {
    const auto versions = Galois16::AvailableVersions();
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.front(), Version::Portable);
    std::string names;
    for (const Version version : versions) names += std::string(" ") + Galois16::VersionName(version);
    std::cout << "versions this processor runs:" << names << "\n";
}

// Every version, single and multi-factor, gives the portable version's bytes
// for a table of factors, lengths and misalignments; the bytes around the
// destination stay untouched.
TEST(Galois16, EveryVersionMatchesPortable) {
    // 0 must leave the destination alone and 1 is a plain XOR. The others include a lone top bit,
    // all bits set, and mixed patterns.
    const std::uint16_t factors[] = {0, 1, 2, 0x8000, 0xFFFF, 0x1234, 0xBEEF, 0x100B};
    constexpr std::size_t kFactors = std::size(factors);
    // All lengths are even, because the unit is a 16-bit word. Many lie a word below, at or a word
    // above 64, 128 and 256, where a routine working in wide blocks passes to its remainder.
    const std::size_t lengths[] = {0, 2, 30, 32, 62, 64, 66, 126, 128, 130, 254, 256, 258, 1022, 3070, 4098, 1 << 20};
    // Pairs of source and destination offsets. Both stay below kMargin: with 62, the destination
    // starts at 126 and ends 2 bytes before the end of its buffer.
    const std::size_t misalignments[][2] = {{0, 0}, {1, 0}, {0, 3}, {5, 17}, {63, 62}};
    constexpr std::size_t kMargin = 64;
    std::mt19937 random(2048);
    std::vector<unsigned char> source((1 << 20) + 2 * kMargin);
    for (auto& byte : source) byte = static_cast<unsigned char>(random());
    for (const std::size_t length : lengths) {
        std::vector<unsigned char> original(length + 2 * kMargin);
        for (auto& byte : original) byte = static_cast<unsigned char>(random());
        for (const auto& misalignment : misalignments) {
            const unsigned char* in = source.data() + misalignment[0];
            const std::size_t at = kMargin + misalignment[1];
            // The whole buffers are compared later, margins included, so a write before or after
            // the destination shows up as a difference.
            std::vector<std::vector<unsigned char>> expected(kFactors, original);
            for (std::size_t k = 0; k < kFactors; ++k)
                Galois16::MultiplyAddRegionWith(Version::Portable, factors[k], in, expected[k].data() + at, length);
            const auto where = [&](Version version) {
                return std::string(Galois16::VersionName(version)) + " length " + std::to_string(length) +
                       " misaligned " + std::to_string(misalignment[0]) + "/" + std::to_string(misalignment[1]);
            };
            // The list includes the portable version, so its multi-factor routine is also checked
            // here against its single-factor one.
            for (const Version version : Galois16::AvailableVersions()) {
                std::vector<std::vector<unsigned char>> actual(kFactors, original);
                for (std::size_t k = 0; k < kFactors; ++k) {
                    Galois16::MultiplyAddRegionWith(version, factors[k], in, actual[k].data() + at, length);
                    ASSERT_EQ(actual[k], expected[k]) << where(version) << " factor " << factors[k];
                }
                // All factors at once, each into its own destination.
                actual.assign(kFactors, original);
                // The pointers are collected after assign has refilled the buffers, since
                // refilling may move their storage.
                std::vector<unsigned char*> destinations;
                for (auto& destination : actual) destinations.push_back(destination.data() + at);
                Galois16::MultiplyAddRegionsWith(version, factors, kFactors, in, destinations.data(), length);
                ASSERT_EQ(actual, expected) << where(version) << ", all factors at once";
            }
        }
    }
}

// The chosen version is one of them and computes the same.
TEST(Galois16, DefaultChoiceMatchesPortable) {
    std::vector<unsigned char> source(1000), expected(1000, 7), actual(1000, 7);
    // 37 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 37);
    Galois16::MultiplyAddRegionWith(Version::Portable, 17132, source.data(), expected.data(), source.size());
    Galois16::MultiplyAddRegion(17132, source.data(), actual.data(), source.size());
    EXPECT_EQ(actual, expected);
    // Neither buffer is reset, so this second factor is added on top of the first result. A count
    // of one must make the multi-factor call equal to the single one.
    const std::uint16_t factor = 4107;
    unsigned char* destination = actual.data();
    Galois16::MultiplyAddRegions(&factor, 1, source.data(), &destination, source.size());
    Galois16::MultiplyAddRegionWith(Version::Portable, factor, source.data(), expected.data(), source.size());
    EXPECT_EQ(actual, expected);
}
}  // namespace
