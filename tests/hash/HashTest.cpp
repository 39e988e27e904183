// The MD5 of the platform this was built for, through the interface the
// engine uses: digests, the hex text, and silent release in every state.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hash/PlatformHash.h"
#include "tests/support/TempFolder.h"

namespace {
constexpr std::uint32_t kHexSize = 33;  // 32 digits and a zero

std::unique_ptr<Hash_IF> NewHash() {
    PlatformHash_Factory factory;
    return std::unique_ptr<Hash_IF>(factory.Create());
}

// The 33-byte hex text of data fed in chunks of at most chunk bytes, the
// way the engine drives a hash; "" when a step fails.
std::string HexDigestOf(const std::string& data, std::size_t chunk) {
    const std::unique_ptr<Hash_IF> hash = NewHash();
    if (!hash->Init()) return "";
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const std::size_t count = std::min(chunk, data.size() - at);
        if (!hash->Update(data.data() + at, static_cast<std::uint32_t>(count))) return "";
    }
    if (!hash->EndInput() || !hash->Finish()) return "";
    char text[kHexSize];
    std::memset(text, 'X', sizeof text);
    if (!hash->GetHexString(text, sizeof text)) return "";
    return std::string(text, sizeof text);
}

std::string Hex(const char* digits) { return std::string(digits) + '\0'; }
}  // namespace

TEST(Hash, GivesTheDigestsOfRfc1321TestSuite) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexDigestOf(c.input, c.input.size() + 1), Hex(c.digest)) << "input \"" << c.input << '"';
    }
}

TEST(Hash, DigestDoesNotDependOnChunkSizes) {
    std::string data(300007, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    const std::string expected = Hex("acf2e41b1659f03f9383d6912a3d0c41");
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                    std::size_t{4096}, std::size_t{65537}, data.size()}) {
        EXPECT_EQ(HexDigestOf(data, chunk), expected) << "chunk size " << chunk;
    }
}

TEST(Hash, EmptyUpdatesChangeNothing) {
    const std::unique_ptr<Hash_IF> hash = NewHash();
    ASSERT_TRUE(hash->Init());
    EXPECT_TRUE(hash->Update("", 0));
    EXPECT_TRUE(hash->Update("ab", 2));
    EXPECT_TRUE(hash->Update(nullptr, 0));
    EXPECT_TRUE(hash->Update("c", 1));
    ASSERT_TRUE(hash->Finish());
    char text[kHexSize];
    ASSERT_TRUE(hash->GetHexString(text, sizeof text));
    EXPECT_EQ(std::string(text, sizeof text), Hex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Hash, HexStringNeedsRoomForDigitsAndZero) {
    const std::unique_ptr<Hash_IF> hash = NewHash();
    ASSERT_TRUE(hash->Init());
    ASSERT_TRUE(hash->Update("abc", 3));
    ASSERT_TRUE(hash->Finish());

    for (const std::uint32_t size : {0u, 1u, 31u, 32u}) {
        std::string buffer(40, 'X');
        EXPECT_FALSE(hash->GetHexString(buffer.data(), size)) << "size " << size;
        EXPECT_EQ(buffer, std::string(40, 'X')) << "size " << size;
    }
    std::string buffer(40, 'X');
    EXPECT_TRUE(hash->GetHexString(buffer.data(), 33));
    EXPECT_EQ(buffer, Hex("900150983cd24fb0d6963f7d28e17f72") + "XXXXXXX");
}

TEST(Hash, HexStringBeforeFinishWritesNothing) {
    const std::unique_ptr<Hash_IF> hash = NewHash();
    std::string buffer(40, 'X');
    EXPECT_TRUE(hash->GetHexString(buffer.data(), kHexSize)) << "before Init";
    ASSERT_TRUE(hash->Init());
    ASSERT_TRUE(hash->Update("abc", 3));
    EXPECT_TRUE(hash->GetHexString(buffer.data(), kHexSize)) << "after Update";
    EXPECT_EQ(buffer, std::string(40, 'X'));
}

TEST(Hash, DeletingInEveryStatePrintsNothing) {
    // How far each object gets before it is deleted.
    enum Stage { Created, Initialised, Updated, Ended, Finished, HexRead };
    for (const Stage last : {Created, Initialised, Updated, Ended, Finished, HexRead}) {
        CapturedWideOutput output;
        {
            const std::unique_ptr<Hash_IF> hash = NewHash();
            char text[kHexSize];
            bool ok = true;
            if (last >= Initialised) ok = ok && hash->Init();
            if (last >= Updated) ok = ok && hash->Update("abc", 3);
            if (last >= Ended) ok = ok && hash->EndInput();
            if (last >= Finished) ok = ok && hash->Finish();
            if (last >= HexRead) ok = ok && hash->GetHexString(text, sizeof text);
            EXPECT_TRUE(ok) << "stage " << last;
        }
        EXPECT_EQ(output.Text(), L"") << "stage " << last;
    }
}

TEST(Hash, EachObjectHasItsOwnDigest) {
    const std::unique_ptr<Hash_IF> first = NewHash();
    const std::unique_ptr<Hash_IF> second = NewHash();
    ASSERT_TRUE(first->Init());
    ASSERT_TRUE(second->Init());
    ASSERT_TRUE(first->Update("a", 1));
    ASSERT_TRUE(second->Update("abc", 3));
    ASSERT_TRUE(second->Finish());
    ASSERT_TRUE(first->Finish());
    char text[kHexSize];
    ASSERT_TRUE(first->GetHexString(text, sizeof text));
    EXPECT_EQ(std::string(text, sizeof text), Hex("0cc175b9c0f1b6a831c399e269772661"));
    ASSERT_TRUE(second->GetHexString(text, sizeof text));
    EXPECT_EQ(std::string(text, sizeof text), Hex("900150983cd24fb0d6963f7d28e17f72"));
}
