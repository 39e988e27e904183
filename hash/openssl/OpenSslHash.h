#pragma once
// POSIX: MD5 and SHA-256 on OpenSSL's libcrypto (EVP). Fails the way the CNG
// implementation does: a message line on std::wcout and a false result.
// The digest context is owned by the object and freed by its destructor.
#include <cstdint>
#include <memory>
#include <vector>

#include "hash/Hash_IF.h"
#include "hash/ReportingHash.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of the engine's includes

// The EVP state and calls of one hash object. Each step throws HashError
// with the line the operation reports.
class OpenSslHash_Func {
public:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    const HashAlgorithm kind;                             // the digest this object computes
    std::vector<std::uint8_t> digest;                     // empty until a successful Finish
    std::unique_ptr<evp_md_ctx_st, ContextFree> context;  // null until Init, and after Finish

    explicit OpenSslHash_Func(HashAlgorithm kind = HashAlgorithm::Md5) : kind(kind) {}

    // Init: both steps below in order. Throws the first one's error.
    void StartDigest();
    // Allocates the digest context. Throws "EVP_MD_CTX_new error.".
    void CreateContext();
    // Starts kind's digest on the context made by CreateContext. Throws
    // "DigestInit error.", or "Hash length error." when the digest is not
    // DigestLength(kind) bytes long.
    void StartAlgorithm();
    // Hashes count bytes of data in place. Throws "DigestUpdate error.",
    // also when there is no started context.
    void HashData(const void* data, std::uint32_t count);
    // Stores the digest and frees the context. Throws "DigestFinal error.",
    // also when there is no started context; the digest then stays empty.
    void FinishDigest();

private:
    bool started_ = false;  // StartAlgorithm succeeded on context
};

// Derives from Hash_IF first, then OpenSslHash_Func.
using OpenSslHash = ReportingHash<OpenSslHash_Func>;

class OpenSslHash_Factory : public Hash_Factory {
public:
    // A new hash object for algorithm with nothing allocated, which the
    // caller owns: an OpenSslHash for SHA-256, the portable MD5
    // (hash/PortableMd5Hash.h) for MD5.
    Hash_IF* Create(HashAlgorithm algorithm) override;
};
