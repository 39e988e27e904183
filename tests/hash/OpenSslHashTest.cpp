// POSIX only: the EVP states of a hash object, their release, and the lines
// written when a step cannot be made.
#include <gtest/gtest.h>

#include <memory>

#include "hash/openssl/OpenSslHash.h"
#include "tests/support/TempFolder.h"

TEST(OpenSslHash, FinishStoresTheChosenDigestAndFreesContext) {
    const struct {
        HashAlgorithm algorithm;
        std::size_t digestLength;
    } cases[] = {{HashAlgorithm::Md5, 16}, {HashAlgorithm::Sha256, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digestLength);
        OpenSslHash hash(c.algorithm);
        ASSERT_TRUE(hash.Init());
        // The context must be live between Init and Finish, so the null check after Finish shows a
        // release and not a context that was missing all along.
        EXPECT_NE(hash.context, nullptr);
        ASSERT_TRUE(hash.Update("abc", 3));
        ASSERT_TRUE(hash.Finish());
        EXPECT_EQ(hash.digest.size(), c.digestLength);
        EXPECT_EQ(hash.context, nullptr);
    }
}

TEST(OpenSslHash, DeletingWithUnstartedContextPrintsNothing) {
    CapturedWideOutput output;
    {
        OpenSslHash hash;
        // CreateContext allocates the context without starting a digest, so the destructor alone
        // has to free it. The inner scope ends before the output is read, so a line written during
        // destruction would be caught.
        hash.CreateContext();  // where a failed start leaves it
        EXPECT_NE(hash.context, nullptr);
    }
    EXPECT_EQ(output.Text(), L"");
}

TEST(OpenSslHash, UpdateAndFinishWithoutStartedDigestFailWithALine) {
    struct Case {
        const char* setting;
        bool createContext;
    } cases[] = {{"no Init", false}, {"context not started", true}};
    for (const Case& c : cases) {
        OpenSslHash hash;
        // The digest can be missing in two ways: the context is null, or it exists but no
        // algorithm was started on it. Both must give the same result and the same line.
        if (c.createContext) hash.CreateContext();
        {
            CapturedWideOutput output;
            EXPECT_FALSE(hash.Update("abc", 3)) << c.setting;
            EXPECT_EQ(output.Text(), L"DigestUpdate error.\n") << c.setting;
        }
        {
            // A fresh capture for each call keeps Update's line out of the text expected from
            // Finish.
            CapturedWideOutput output;
            EXPECT_FALSE(hash.Finish()) << c.setting;
            EXPECT_EQ(output.Text(), L"DigestFinal error.\n") << c.setting;
        }
        EXPECT_TRUE(hash.digest.empty()) << c.setting;
    }
}

TEST(OpenSslHash, FinishTwiceFailsAndKeepsTheDigest) {
    OpenSslHash hash;
    ASSERT_TRUE(hash.Init());
    ASSERT_TRUE(hash.Update("abc", 3));
    ASSERT_TRUE(hash.Finish());
    // Copied before the second call, which finds the context already freed and must fail without
    // clearing or rewriting the stored digest.
    const std::vector<std::uint8_t> digest = hash.digest;
    CapturedWideOutput output;
    EXPECT_FALSE(hash.Finish());
    EXPECT_EQ(output.Text(), L"DigestFinal error.\n");
    EXPECT_EQ(hash.digest, digest);
}
