// POSIX: MD5 and SHA-256 on OpenSSL's EVP interface.
#include "hash/openssl/OpenSslHash.h"

#include <openssl/evp.h>

#include "base/Errors.h"
#include "hash/HashMessage.h"
#include "hash/PortableMd5Hash.h"

namespace {
// OpenSslHash_Factory::Create handles MD5 itself, so the objects it makes here take the SHA-256
// branch; the MD5 branch serves an OpenSslHash constructed directly, whose default kind is Md5.
const EVP_MD* Method(HashAlgorithm kind) { return kind == HashAlgorithm::Md5 ? EVP_md5() : EVP_sha256(); }
}  // namespace

void OpenSslHash_Func::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

void OpenSslHash_Func::StartDigest() {
    CreateContext();
    StartAlgorithm();
}

void OpenSslHash_Func::CreateContext() {
    context.reset(EVP_MD_CTX_new());
    // Cleared before the check: if the allocation fails on a repeated Init, a true left from the
    // previous run would claim a started digest on a null context.
    started_ = false;
    if (context == nullptr) throw HashError("EVP_MD_CTX_new error.");
}

void OpenSslHash_Func::StartAlgorithm() {
    if (context == nullptr || EVP_DigestInit_ex(context.get(), Method(kind), nullptr) != 1) {
        throw HashError("DigestInit error.");
    }
    if (EVP_MD_CTX_size(context.get()) != static_cast<int>(DigestLength(kind))) throw HashError("Hash length error.");
    started_ = true;
}

void OpenSslHash_Func::HashData(const void* data, std::uint32_t count) {
    // Without a started context (Init not called or failed) the call could only fail.
    if (!started_ || context == nullptr || EVP_DigestUpdate(context.get(), data, count) != 1) {
        throw HashError("DigestUpdate error.");
    }
}

void OpenSslHash_Func::FinishDigest() {
    if (!started_ || context == nullptr) throw HashError("DigestFinal error.");
    // Room for the longest digest EVP produces; for SHA-256 length comes back as 32 and the resize
    // below trims the rest. A failed call has written only this local, so digest stays as it was.
    std::vector<std::uint8_t> computed(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), computed.data(), &length) != 1) throw HashError("DigestFinal error.");
    computed.resize(length);
    digest = std::move(computed);
    // From here on HashData and FinishDigest throw until StartDigest has made a new context.
    context.reset();
    started_ = false;
}

Hash_IF* OpenSslHash_Factory::Create(HashAlgorithm algorithm) {
    if (algorithm == HashAlgorithm::Md5) return new PortableMd5Hash();  // faster than OpenSSL's (hash/PortableMd5Hash.h)
    return new OpenSslHash(algorithm);
}
