#pragma once
// The digest of some bytes by the platform's hash layer, as lower-case hex,
// for tests that compare it with what a run wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hash/Hash_IF.h"
#include "hash/PlatformHash.h"

// The digest of data by algorithm in lower-case hex; a failed step of the
// hash layer fails the test.
inline std::string HexDigest(HashAlgorithm algorithm, const std::string& data) {
    PlatformHash_Factory hashes;
    std::unique_ptr<Hash_IF> hash(hashes.Create(algorithm));
    std::vector<char> text(2 * DigestLength(algorithm) + 1);  // the digits and a zero
    EXPECT_TRUE(hash->Init() && hash->Update(data.data(), static_cast<std::uint32_t>(data.size())) && hash->Finish() &&
                hash->GetHexString(text.data(), static_cast<std::uint32_t>(text.size())));
    return text.data();
}

inline std::string Md5Hex(const std::string& data) { return HexDigest(HashAlgorithm::Md5, data); }
inline std::string Sha256Hex(const std::string& data) { return HexDigest(HashAlgorithm::Sha256, data); }
