// The MD5 and SHA-256 of the platform this was built for, through the
// interface the engine uses: digests, the hex text, and silent release in
// every state.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileio/TextConversion.h"
#include "hash/HashMessage.h"
#include "hash/PlatformHash.h"
#include "tests/support/TempFolder.h"
#include "tests/hash/Rfc1321Cases.h"

namespace {
constexpr std::uint32_t kHexSize = 33;  // 32 digits and a zero

// The caller owns the returned hash. The factory is destroyed when this function returns, so a
// hash must stay usable without the factory that created it.
std::unique_ptr<Hash_IF> NewHash(HashAlgorithm algorithm = HashAlgorithm::Md5) {
    PlatformHash_Factory factory;
    return std::unique_ptr<Hash_IF>(factory.Create(algorithm));
}

// The hex text and its zero (33 bytes for MD5, 65 for SHA-256) of data fed
// in chunks of at most chunk bytes, the way the engine drives a hash; ""
// when a step fails.
std::string HexDigestOf(const std::string& data, std::size_t chunk, HashAlgorithm algorithm = HashAlgorithm::Md5) {
    const std::unique_ptr<Hash_IF> hash = NewHash(algorithm);
    if (!hash->Init()) return "";
    // Chunk must be at least 1, or the loop would never advance. Empty data skips the loop, so its
    // digest comes from Init, EndInput and Finish without any Update. With 300007 bytes and a
    // chunk of 65537 there are four full updates and a last one of 37859 bytes.
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const std::size_t count = std::min(chunk, data.size() - at);
        if (!hash->Update(data.data() + at, static_cast<std::uint32_t>(count))) return "";
    }
    if (!hash->EndInput() || !hash->Finish()) return "";
    // Filled with X so that a terminating zero that GetHexString fails to write shows up as a
    // mismatch. For MD5 the size is 2 * 16 + 1 = 33.
    std::string text(2 * DigestLength(algorithm) + 1, 'X');
    if (!hash->GetHexString(text.data(), static_cast<std::uint32_t>(text.size()))) return "";
    return text;
}

// Adds the zero as a real character of the string, so comparing with a text buffer checks the
// terminator and the length too.
std::string Hex(const char* digits) { return std::string(digits) + '\0'; }
}  // namespace

TEST(Hash, GivesTheDigestsOfRfc1321TestSuite) {
    for (const Rfc1321Case& c : kRfc1321Cases) {
        // One more than the input's size passes the whole input in a single Update and keeps the
        // chunk above zero for the empty input.
        EXPECT_EQ(HexDigestOf(c.input, c.input.size() + 1), Hex(c.digest)) << "input \"" << c.input << '"';
    }
}

// The lengths exercise padding, which needs at least 9 bytes in 64-byte blocks. 56 + 9 = 65 spills
// into a second block, 112 + 9 = 121 still fits in two, and 1000000 is exactly 15625 blocks, so
// its padding takes a block of its own.
TEST(Hash, GivesTheSha256DigestsOfFips180TestVectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexDigestOf(c.input, c.input.size() + 1, HashAlgorithm::Sha256), Hex(c.digest))
            << "input of " << c.input.size() << " bytes starting \"" << c.input.substr(0, 20) << '"';
    }
}

TEST(Hash, DigestDoesNotDependOnChunkSizes) {
    std::string data(300007, '\0');
    // The pattern repeats every 251 bytes, which is out of step with the 64-byte block, so
    // neighbouring blocks differ and a lost, repeated or swapped one would change the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    const struct {
        HashAlgorithm algorithm;
        const char* digest;
    } digests[] = {{HashAlgorithm::Md5, "acf2e41b1659f03f9383d6912a3d0c41"},
                   {HashAlgorithm::Sha256, "a33b8fa0c5e0b781cad5a84b8ec56bc2bababdd8d7ca40aaa3b7b35861bbf2bf"}};
    for (const auto& d : digests) {
        // Both algorithms work on 64-byte blocks, so 63, 64 and 65 fall just short of, on and just
        // past a block boundary. The data itself ends 39 bytes into a block.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                                        std::size_t{65}, std::size_t{4096}, std::size_t{65537}, data.size()}) {
            EXPECT_EQ(HexDigestOf(data, chunk, d.algorithm), Hex(d.digest)) << "chunk size " << chunk;
        }
    }
}

TEST(Hash, EmptyUpdatesChangeNothing) {
    const std::unique_ptr<Hash_IF> hash = NewHash();
    ASSERT_TRUE(hash->Init());
    EXPECT_TRUE(hash->Update("", 0));
    EXPECT_TRUE(hash->Update("ab", 2));
    // A null pointer is accepted when the length is zero. It comes between "ab" and "c" so that
    // input already buffered must survive it.
    EXPECT_TRUE(hash->Update(nullptr, 0));
    EXPECT_TRUE(hash->Update("c", 1));
    // Finish is called here without EndInput, unlike in HexDigestOf, and must still give the right
    // digest.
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

    // 32 has room for the digits but not for the zero. A refused call must leave the buffer as it
    // was, without even a partial text, and must not spoil the digest, which the same object
    // delivers below.
    for (const std::uint32_t size : {0u, 1u, 31u, 32u}) {
        std::string buffer(40, 'X');
        EXPECT_FALSE(hash->GetHexString(buffer.data(), size)) << "size " << size;
        EXPECT_EQ(buffer, std::string(40, 'X')) << "size " << size;
    }
    std::string buffer(40, 'X');
    EXPECT_TRUE(hash->GetHexString(buffer.data(), 33));
    // 33 bytes written plus 7 untouched make up the 40, so a write past the given size would show.
    EXPECT_EQ(buffer, Hex("900150983cd24fb0d6963f7d28e17f72") + "XXXXXXX");
}

TEST(Hash, Sha256HexStringNeedsRoomForSixtyFourDigitsAndZero) {
    const std::unique_ptr<Hash_IF> hash = NewHash(HashAlgorithm::Sha256);
    ASSERT_TRUE(hash->Init());
    ASSERT_TRUE(hash->Update("abc", 3));
    ASSERT_TRUE(hash->Finish());
    // 33 would be enough for MD5, so this checks that the required size follows the algorithm.
    for (const std::uint32_t size : {33u, 64u}) {
        std::string buffer(70, 'X');
        EXPECT_FALSE(hash->GetHexString(buffer.data(), size)) << "size " << size;
        EXPECT_EQ(buffer, std::string(70, 'X')) << "size " << size;
    }
    std::string buffer(70, 'X');
    EXPECT_TRUE(hash->GetHexString(buffer.data(), 65));
    EXPECT_EQ(buffer, Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") + "XXXXX");
}

TEST(Hash, HexStringBeforeFinishWritesNothing) {
    const std::unique_ptr<Hash_IF> hash = NewHash();
    std::string buffer(40, 'X');
    // Before Finish the call returns true yet leaves the buffer alone, so its result alone does
    // not prove that there is a digest. Callers must check Finish as well.
    EXPECT_TRUE(hash->GetHexString(buffer.data(), kHexSize)) << "before Init";
    ASSERT_TRUE(hash->Init());
    ASSERT_TRUE(hash->Update("abc", 3));
    EXPECT_TRUE(hash->GetHexString(buffer.data(), kHexSize)) << "after Update";
    EXPECT_EQ(buffer, std::string(40, 'X'));
}

TEST(Hash, DeletingInEveryStatePrintsNothing) {
    // How far each object gets before it is deleted.
    enum Stage { Created, Initialised, Updated, Ended, Finished, HexRead };
    for (const HashAlgorithm algorithm : {HashAlgorithm::Md5, HashAlgorithm::Sha256}) {
        for (const Stage last : {Created, Initialised, Updated, Ended, Finished, HexRead}) {
            const bool md5 = algorithm == HashAlgorithm::Md5;
            // Declared outside the inner block so that it still captures while the hash is deleted
            // at that block's end; the text is read only afterwards.
            CapturedWideOutput output;
            {
                const std::unique_ptr<Hash_IF> hash = NewHash(algorithm);
                char text[65];
                bool ok = true;
                // The stages are declared in call order, so each comparison runs every step up to
                // the last one wanted: Updated runs Init and Update and skips the rest. After a
                // failed step, ok keeps the later ones from being called.
                if (last >= Initialised) ok = ok && hash->Init();
                if (last >= Updated) ok = ok && hash->Update("abc", 3);
                if (last >= Ended) ok = ok && hash->EndInput();
                if (last >= Finished) ok = ok && hash->Finish();
                if (last >= HexRead) ok = ok && hash->GetHexString(text, sizeof text);
                EXPECT_TRUE(ok) << (md5 ? "MD5" : "SHA-256") << ", stage " << last;
            }
            EXPECT_EQ(output.Text(), L"") << (md5 ? "MD5" : "SHA-256") << ", stage " << last;
        }
    }
}

TEST(Hash, EachObjectHasItsOwnDigest) {
    const std::unique_ptr<Hash_IF> first = NewHash();
    const std::unique_ptr<Hash_IF> second = NewHash();
    ASSERT_TRUE(first->Init());
    ASSERT_TRUE(second->Init());
    // The calls on the two objects are interleaved and they finish in the opposite order, so any
    // state shared between them would corrupt at least one digest.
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

// A helper thread hashes under a hold: the failure lines wait for its owner.
TEST(Hash, FailureLinesUnderAHoldAreKeptNotWritten) {
    CapturedWideOutput output;
    std::vector<std::string> held;
    {
        // The hold fills held, which must therefore outlive it. The hash is declared later and so
        // deleted first, while the hold is still in force; a line printed by its deletion would
        // add to the count checked below.
        const HashMessageHold hold(held);
        const std::unique_ptr<Hash_IF> hash = NewHash(HashAlgorithm::Sha256);
        EXPECT_FALSE(hash->Update("abc", 3)) << "without Init";
    }
    EXPECT_EQ(output.Text(), L"");
    // An assertion that ends the test, because the next lines read held[0].
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(held[0].empty());
    const std::unique_ptr<Hash_IF> hash = NewHash(HashAlgorithm::Sha256);
    EXPECT_FALSE(hash->Update("abc", 3));
    // The same failure is provoked again to compare both routes: a held line is narrow text
    // without a line break, while the written one is wide and ends with one.
    EXPECT_EQ(output.Text(), AnsiToWide(held[0]) + L"\n") << "once the hold is gone, lines are written again";
}
