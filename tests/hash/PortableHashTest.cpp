// The portable MD5 and CRC-32: the published test values, agreement with the
// platform's MD5 over data fed in random pieces, digests taken mid-stream,
// streams updated together against streams updated apart.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hash/Crc32.h"
#include "hash/HexDigest.h"
#include "hash/Md5.h"
#include "hash/PlatformHash.h"
#include "tests/hash/Rfc1321Cases.h"

namespace {
std::string Hex(const std::array<unsigned char, 16>& digest) {
    char text[33];
    WriteHexDigest(std::vector<std::uint8_t>(digest.begin(), digest.end()), text, sizeof text);
    return text;
}

std::string Md5Hex(const std::string& data) {
    Md5 md5;
    md5.Update(data.data(), data.size());
    return Hex(md5.Digest());
}

std::vector<unsigned char> RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// The MD5 of a platform library (OpenSSL, or CNG) of data, in hex; not the
// POSIX factory's, which is the portable one.
std::string PlatformMd5Hex(const std::vector<unsigned char>& data) {
#ifdef _WIN32
    PlatformHash_Factory factory;
    const std::unique_ptr<Hash_IF> hash(factory.Create(HashAlgorithm::Md5));
#else
    const auto hash = std::make_unique<OpenSslHash>(HashAlgorithm::Md5);
#endif
    char text[33] = {};
    const bool ok = hash->Init() && hash->Update(data.data(), static_cast<std::uint32_t>(data.size())) &&
                    hash->EndInput() && hash->Finish() && hash->GetHexString(text, sizeof text);
    return ok ? text : "platform hash failed";
}
}  // namespace

TEST(Md5, GivesTheDigestsOfRfc1321TestSuite) {
    for (const Rfc1321Case& c : kRfc1321Cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << "input \"" << c.input << '"';
}

TEST(Md5, EmptyUpdatesWithoutDataChangeNothing) {
    Md5 first, second, third;
    first.Update(nullptr, 0);
    Md5UpdateBoth(first, second, nullptr, 0);
    Md5UpdateThree(first, second, third, nullptr, 0);
    for (const Md5* md5 : {&first, &second, &third}) EXPECT_EQ(Hex(md5->Digest()), "d41d8cd98f00b204e9800998ecf8427e");
}

// Random lengths around block and padding boundaries, each fed in random
// pieces, with a digest taken after every piece: each must be the platform's
// digest of the bytes so far.
TEST(Md5, AgreesWithThePlatformMd5OverDataSplitAtRandomPointsAndDigestedMidStream) {
    std::mt19937 random(26);
    for (int round = 0; round < 60; ++round) {
        const std::size_t size = round < 40 ? random() % 300 : random() % 100000;
        const std::vector<unsigned char> data = RandomBytes(size, round);
        Md5 md5;
        std::size_t at = 0;
        while (at < size) {
            const std::size_t count = std::min<std::size_t>(size - at, random() % (round < 40 ? 80 : 9000));
            md5.Update(data.data() + at, count);
            at += count;
            const std::vector<unsigned char> sofar(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
            ASSERT_EQ(Hex(md5.Digest()), PlatformMd5Hex(sofar)) << "after " << at << " of " << size << " bytes";
        }
        EXPECT_EQ(Hex(md5.Digest()), PlatformMd5Hex(data)) << size << " bytes";
    }
}

// Two or three streams holding different data and different pending counts
// take the same bytes together (Md5UpdateBoth the first two, Md5UpdateThree
// all three), then more bytes apart: each ends as a lone Md5 fed the same.
TEST(Md5, UpdatingStreamsTogetherGivesTheDigestsOfSeparateUpdates) {
    const std::size_t kMiBPlus3 = (1u << 20) + 3;
    const struct {
        std::size_t before[3], count;
    } cases[] = {
        {{0, 0, 0}, 0},         {{0, 0, 0}, 1},       {{0, 0, 0}, 63},      {{0, 0, 0}, 64},
        {{0, 0, 0}, 65},        {{0, 0, 0}, kMiBPlus3}, {{64, 128, 0}, 640}, {{5, 5, 5}, 0},
        {{5, 5, 5}, 59},        {{5, 5, 69}, 60},     {{5, 69, 0}, 200},    {{5, 69, 133}, kMiBPlus3},
        {{0, 1, 2}, 0},         {{0, 1, 2}, 1},       {{0, 1, 0}, 63},      {{0, 1, 63}, 64},
        {{0, 1, 62}, 65},       {{0, 1, 0}, kMiBPlus3}, {{63, 1, 32}, 63},  {{63, 1, 0}, 64},
        {{63, 1, 64}, 65},      {{30, 0, 30}, 128},   {{1, 63, 0}, kMiBPlus3}, {{100, 7, 1000}, 4096},
        {{64 * 5 + 17, 3, 9}, 1000},
    };
    const std::vector<unsigned char> data = RandomBytes(kMiBPlus3 + 1100, 1321);
    for (const auto& c : cases) {
        for (int lanes : {2, 3}) {
            Md5 together[3], lone[3];
            for (int n = 0; n < lanes; ++n) {
                together[n].Update(data.data() + 100 * n, c.before[n]);
                lone[n].Update(data.data() + 100 * n, c.before[n]);
                lone[n].Update(data.data() + 1, c.count);
            }
            if (lanes == 2) Md5UpdateBoth(together[0], together[1], data.data() + 1, c.count);
            if (lanes == 3) Md5UpdateThree(together[0], together[1], together[2], data.data() + 1, c.count);
            for (int n = 0; n < lanes; ++n) {
                const std::string where = "stream " + std::to_string(n) + " of " + std::to_string(lanes) + " after " +
                                          std::to_string(c.before[n]) + " bytes, " + std::to_string(c.count) +
                                          " together";
                EXPECT_EQ(Hex(together[n].Digest()), Hex(lone[n].Digest())) << where;
                together[n].Update(data.data() + 7, 70);
                lone[n].Update(data.data() + 7, 70);
                EXPECT_EQ(Hex(together[n].Digest()), Hex(lone[n].Digest())) << where << ", continued";
            }
        }
    }
}

namespace {
// The CRC-32 one bit at a time, as its definition reads.
std::uint32_t BitwiseCrc32(const unsigned char* data, std::size_t count) {
    std::uint32_t crc = ~0u;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}
}  // namespace

// Every length up to 300 and some long ones, from every offset modulo 16:
// the folding version (for 64 bytes and more, where the processor has it)
// and the table version agree with the definition.
TEST(Crc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndOffset) {
    const std::vector<unsigned char> data = RandomBytes(70000, 32);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1023, 1024, 1025, 4096 + 48, 65536 + 17}) lengths.push_back(n);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n : lengths) {
            ASSERT_EQ(Crc32(0, data.data() + offset, n), BitwiseCrc32(data.data() + offset, n))
                << n << " bytes from offset " << offset;
        }
    }
}

TEST(Crc32, GivesTheKnownValuesAndChains) {
    EXPECT_EQ(Crc32(0, "", 0), 0u);
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    const std::vector<unsigned char> data = RandomBytes(1000, 3);
    const std::uint32_t whole = Crc32(0, data.data(), data.size());
    for (std::size_t split : {0, 1, 7, 8, 9, 63, 64, 500, 999, 1000}) {
        EXPECT_EQ(Crc32(Crc32(0, data.data(), split), data.data() + split, data.size() - split), whole)
            << "split at " << split;
    }
}

// A PAR2 slice's CRC covers its zero padding.
TEST(Crc32, ZerosAreThoseBytesAppended) {
    const std::vector<unsigned char> data = RandomBytes(100, 5);
    for (std::size_t zeros : {0, 1, 3, 65535, 65536, 200001}) {
        std::vector<unsigned char> padded = data;
        padded.resize(data.size() + zeros, 0);
        EXPECT_EQ(Crc32Zeros(Crc32(0, data.data(), data.size()), zeros), Crc32(0, padded.data(), padded.size()))
            << zeros << " zeros";
    }
}
