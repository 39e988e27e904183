// Windows only: the CNG states of a hash object, their release, and the
// lines written when a CNG call fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/WindowsSupport.h"
#include "hash/win32/Win32CngHash.h"
#include "tests/support/TempFolder.h"

#include <bcrypt.h>

namespace {
// Init's steps one by one, stopping after `steps` of them.
void InitPartly(Win32CngHash& hash, int steps) {
    // The thresholds add up: steps = 2 opens the provider and reads the object length, and steps =
    // 0 leaves the object as constructed. The order matters, since the later calls work on the
    // provider opened first.
    if (steps >= 1) hash.OpenProvider();
    if (steps >= 2) hash.ReadObjectLength();
    if (steps >= 3) hash.ReadDigestLength();
    if (steps >= 4) hash.CreateHash();
}
}  // namespace

TEST(Win32CngHash, InitOpensTheChosenProviderAndCreatesHash) {
    const struct {
        HashAlgorithm algorithm;
        std::uint32_t digestLength;
    } cases[] = {{HashAlgorithm::Md5, 16}, {HashAlgorithm::Sha256, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digestLength);
        Win32CngHash hash(c.algorithm);
        ASSERT_TRUE(hash.Init());
        // ASSERT rather than EXPECT, because the next lines dereference this pointer, as they do
        // the nested hash pointer below.
        ASSERT_NE(hash.algorithm, nullptr);
        EXPECT_NE(hash.algorithm->provider, nullptr);
        EXPECT_EQ(hash.algorithm->digestLength, c.digestLength);
        EXPECT_FALSE(hash.algorithm->hashObject.empty());
        ASSERT_NE(hash.algorithm->hash, nullptr);
        EXPECT_NE(hash.algorithm->hash->handle, nullptr);
        EXPECT_TRUE(hash.digest.empty());
        ASSERT_TRUE(hash.Update("abc", 3));
        ASSERT_TRUE(hash.Finish());
        EXPECT_EQ(hash.digest.size(), c.digestLength);
    }
}

TEST(Win32CngHash, FinishClosesProviderAndKeepsHashHandle) {
    Win32CngHash hash;
    ASSERT_TRUE(hash.Init());
    ASSERT_TRUE(hash.Update("abc", 3));
    ASSERT_TRUE(hash.Finish());
    EXPECT_EQ(hash.digest.size(), 16u);
    // Finish lets go of the provider early, while the hash handle stays with the object until its
    // destructor runs. Code that releases either one has to cope with a null provider beside a
    // live hash.
    EXPECT_EQ(hash.algorithm->provider, nullptr);
    ASSERT_NE(hash.algorithm->hash, nullptr);
    EXPECT_NE(hash.algorithm->hash->handle, nullptr);
}

TEST(Win32CngHash, DeletingAfterEachInitStepPrintsNothing) {
    for (int steps = 0; steps <= 4; ++steps) {
        // Declared outside the inner scope so that it is still capturing when the unique_ptr
        // destroys the object at the closing brace.
        CapturedWideOutput output;
        {
            auto hash = std::make_unique<Win32CngHash>();
            InitPartly(*hash, steps);
            // The first step is what brings the algorithm state into being. With 0 steps the
            // destructor meets a null pointer, and with 1 to 3 steps a state that has no finished
            // hash.
            EXPECT_EQ(hash->algorithm != nullptr, steps >= 1) << steps << " steps";
        }
        EXPECT_EQ(output.Text(), L"") << steps << " steps";
    }
}

TEST(Win32CngHash, UpdateAndFinishWithoutInitFailWithCreateError) {
    Win32CngHash hash;
    {
        CapturedWideOutput output;
        EXPECT_FALSE(hash.Update("abc", 3));
        EXPECT_EQ(output.Text(), L"Create error.\n");
    }
    {
        CapturedWideOutput output;
        EXPECT_FALSE(hash.Finish());
        EXPECT_EQ(output.Text(), L"Create error.\n");
    }
    EXPECT_TRUE(hash.digest.empty());
}

TEST(Win32CngHash, UpdateAfterFailedInitStepFailsWithCreateError) {
    Win32CngHash hash;
    // Here the algorithm state exists, unlike in the test without Init, so a check for that
    // pointer alone would not be enough: Update has to notice that the hash itself is missing.
    InitPartly(hash, 3);  // provider open, no hash yet
    CapturedWideOutput output;
    EXPECT_FALSE(hash.Update("abc", 3));
    EXPECT_EQ(output.Text(), L"Create error.\n");
}

TEST(Win32CngHash, DestructorReportsFailedReleasesInOrderAndGoesOn) {
    // Handles CNG refuses stand in for the real ones, which the test then
    // releases itself.
    alignas(16) unsigned char notHandles[2][256];
    // Two separate zeroed buffers, so that each release call gets an address of its own, in memory
    // the test owns, which is not a CNG object.
    std::memset(notHandles, 0, sizeof notHandles);
    BCRYPT_HASH_HANDLE realHash = nullptr;
    BCRYPT_ALG_HANDLE realProvider = nullptr;
    CapturedWideOutput output;
    {
        Win32CngHash hash;
        ASSERT_TRUE(hash.Init());
        // Both real handles are saved before the members are overwritten, since the object holds
        // no other copy through which the test could release them.
        realHash = hash.algorithm->hash->handle;
        realProvider = hash.algorithm->provider;
        hash.algorithm->hash->handle = notHandles[0];
        hash.algorithm->provider = notHandles[1];
    }
    // The hash is released before the provider it was created from. The second line shows that a
    // failure of the first release does not stop the destructor.
    EXPECT_EQ(output.Text(), L"BCryptDestroyHash error.\nBCryptCloseAlgorithmProvider error.\n");
    EXPECT_GE(BCryptDestroyHash(realHash), 0);
    EXPECT_GE(BCryptCloseAlgorithmProvider(realProvider, 0), 0);
}
