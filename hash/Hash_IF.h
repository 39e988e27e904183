#pragma once
// The engine's digests (MD5 of a whole input, SHA-256 of each piece): a hash
// object and its factory. No operation throws: a failure prints its own
// message line on std::wcout and returns false.
#include <cstdint>

enum class HashAlgorithm { Md5, Sha256 };

// The digest's length in bytes: 16 for MD5, 32 for SHA-256.
constexpr std::uint32_t DigestLength(HashAlgorithm algorithm) { return algorithm == HashAlgorithm::Md5 ? 16 : 32; }

class Hash_IF {
public:
    // Opens the provider and starts a digest. Call once, first; after false
    // the object may only be deleted.
    virtual bool Init() = 0;
    // Adds count bytes to the digest. Needs a successful Init.
    virtual bool Update(const void* data, std::uint32_t count) = 0;
    // Marks the end of the data.
    virtual bool EndInput() = 0;
    // Writes the digest as lower-case hex plus a terminating zero; false,
    // touching nothing, when size is too small (33 for MD5, 65 for SHA-256). Writes nothing
    // before Finish.
    virtual bool GetHexString(char* buffer, std::uint32_t size) = 0;
    // Computes the digest and releases the provider.
    virtual bool Finish() = 0;
    // Releases everything; never throws.
    virtual ~Hash_IF() = default;
};

class Hash_Factory {
public:
    virtual ~Hash_Factory() = default;
    // A new hash object for algorithm with nothing opened yet; the caller
    // owns it.
    virtual Hash_IF* Create(HashAlgorithm algorithm) = 0;
};
