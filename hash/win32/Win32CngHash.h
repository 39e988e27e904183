#pragma once
// Windows only: MD5 and SHA-256 on CNG (the BCrypt functions). Every CNG handle has an
// owner that releases it in its destructor, the hash handle before the
// hash-object buffer CNG keeps its state in, then the provider.
//
// CNG handles are kept as void* (what BCRYPT_ALG_HANDLE and
// BCRYPT_HASH_HANDLE are), so that this header does not bring windows.h
// into the engine.
#include <cstdint>
#include <memory>
#include <vector>

#include "hash/Hash_IF.h"
#include "hash/ReportingHash.h"

// Owns one CNG hash handle.
class CngHashHandle {
public:
    void* handle;  // BCRYPT_HASH_HANDLE; null once destroyed

    explicit CngHashHandle(void* handle) : handle(handle) {}
    // Destroys the hash; a failure is written as a line, never thrown.
    ~CngHashHandle();
    CngHashHandle(const CngHashHandle&) = delete;
    CngHashHandle& operator=(const CngHashHandle&) = delete;
};

// The open provider and the hash built on it.
class CngAlgorithm {
public:
    void* provider = nullptr;              // BCRYPT_ALG_HANDLE; null when closed
    std::uint32_t digestLength = 0;        // the provider's "HashDigestLength"
    std::vector<std::uint8_t> hashObject;  // "ObjectLength" bytes; outlives the hash
    std::unique_ptr<CngHashHandle> hash;   // null until the hash was created

    CngAlgorithm() = default;
    // Destroys the hash, then closes the provider; failures are written as
    // lines, never thrown.
    ~CngAlgorithm();
    CngAlgorithm(const CngAlgorithm&) = delete;
    CngAlgorithm& operator=(const CngAlgorithm&) = delete;
};

// The CNG state and calls of one hash object. Each step throws HashError
// with the line the operation reports.
class Win32CngHash_Func {
public:
    const HashAlgorithm kind;                  // the digest this object computes
    std::vector<std::uint8_t> digest;          // empty until a successful Finish
    std::unique_ptr<CngAlgorithm> algorithm;   // null until the provider is open

    explicit Win32CngHash_Func(HashAlgorithm kind = HashAlgorithm::Md5) : kind(kind) {}

    // Init: the four steps below in order. Throws the first one's error.
    void StartDigest();
    // Opens kind's provider (MD5 or SHA256) and attaches it. Throws "OpenAlgorithmProvider
    // error.", attaching nothing.
    void OpenProvider();
    // The following three need the provider open.
    // Sizes the hash-object buffer to "ObjectLength". Throws "GetProperty
    // error.".
    void ReadObjectLength();
    // Stores "HashDigestLength". Throws "GetProperty error.", or "Hash
    // length error." when it is not DigestLength(kind).
    void ReadDigestLength();
    // Creates the hash in the hash-object buffer. Throws "Create error.".
    void CreateHash();
    // Hashes count bytes of data in place. Throws "Create error.", also
    // when there is no hash.
    void HashData(const void* data, std::uint32_t count);
    // Stores the digest, then closes the provider. Throws "Create error.",
    // also when there is no hash; the digest stays empty unless it was
    // computed.
    void FinishDigest();
};

// Derives from Hash_IF first, then Win32CngHash_Func.
using Win32CngHash = ReportingHash<Win32CngHash_Func>;

class Win32CngHash_Factory : public Hash_Factory {
public:
    // A new Win32CngHash for algorithm with nothing opened; the caller owns
    // it.
    Hash_IF* Create(HashAlgorithm algorithm) override;
};
