// Windows only: MD5 and SHA-256 on CNG.
#include "hash/win32/Win32CngHash.h"

#include <type_traits>

#include "base/Errors.h"
#include "base/WindowsSupport.h"
#include "hash/HashMessage.h"

#include <bcrypt.h>

// The calls below pass the header's void* members as CNG handles, and OpenProvider passes the
// address of one, which compiles without a cast only while the types are identical.
static_assert(std::is_same_v<BCRYPT_ALG_HANDLE, void*> && std::is_same_v<BCRYPT_HASH_HANDLE, void*>,
              "the header keeps CNG handles as void*");

namespace {
// NTSTATUS keeps its severity in the top bits, so warnings and errors are negative and count as
// failures, while success and informational codes do not: 0xC0000008 is negative as a signed
// 32-bit value, 0 is not.
bool Failed(NTSTATUS status) { return status < 0; }

// Reads a 4-byte property of the provider.
std::uint32_t ReadProperty(BCRYPT_ALG_HANDLE provider, const wchar_t* name) {
    DWORD value = 0;
    ULONG written = 0;
    if (Failed(BCryptGetProperty(provider, name, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0))) {
        throw HashError("GetProperty error.");
    }
    return value;
}
}  // namespace

CngHashHandle::~CngHashHandle() {
    if (handle == nullptr) return;
    if (Failed(BCryptDestroyHash(handle))) {
        // The NoThrow variant, because an exception leaving a destructor would end the process.
        WriteHashMessageNoThrow("BCryptDestroyHash error.");
    } else {
        handle = nullptr;
    }
}

CngAlgorithm::~CngAlgorithm() {
    // Member destruction would come too late for this, as it runs after this body has closed the
    // provider.
    hash.reset();  // CNG may still use hashObject and the provider until then
    if (provider != nullptr) {
        if (Failed(BCryptCloseAlgorithmProvider(provider, 0))) {
            WriteHashMessageNoThrow("BCryptCloseAlgorithmProvider error.");
        } else {
            provider = nullptr;
        }
    }
}

void Win32CngHash_Func::StartDigest() {
    OpenProvider();
    ReadObjectLength();
    ReadDigestLength();
    CreateHash();
}

void Win32CngHash_Func::OpenProvider() {
    // Held in a local until the provider is open: on failure the local is destroyed with a null
    // provider, so nothing is closed and algorithm keeps its earlier value. On success the move
    // below destroys any earlier CngAlgorithm, its hash first and then its provider.
    auto opened = std::make_unique<CngAlgorithm>();
    if (Failed(BCryptOpenAlgorithmProvider(
            &opened->provider, kind == HashAlgorithm::Md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        throw HashError("OpenAlgorithmProvider error.");
    }
    algorithm = std::move(opened);
}

void Win32CngHash_Func::ReadObjectLength() {
    // Must come before CreateHash, which hands CNG this buffer's address; resizing it while the
    // hash exists could move the memory under CNG.
    algorithm->hashObject.resize(ReadProperty(algorithm->provider, BCRYPT_OBJECT_LENGTH));
}

void Win32CngHash_Func::ReadDigestLength() {
    algorithm->digestLength = ReadProperty(algorithm->provider, BCRYPT_HASH_LENGTH);
    if (algorithm->digestLength != DigestLength(kind)) throw HashError("Hash length error.");
}

void Win32CngHash_Func::CreateHash() {
    BCRYPT_HASH_HANDLE created = nullptr;
    // The null secret with length 0 asks for a plain hash, not an HMAC. Flags of 0 make it
    // single-use: after BCryptFinishHash another message needs a new StartDigest.
    if (Failed(BCryptCreateHash(algorithm->provider, &created, algorithm->hashObject.data(),
                                static_cast<ULONG>(algorithm->hashObject.size()), nullptr, 0, 0))) {
        throw HashError("Create error.");
    }
    algorithm->hash = std::make_unique<CngHashHandle>(created);
}

void Win32CngHash_Func::HashData(const void* data, std::uint32_t count) {
    // Without a hash (Init not called or failed) the call could only fail.
    if (algorithm == nullptr || algorithm->hash == nullptr ||
        Failed(BCryptHashData(algorithm->hash->handle, static_cast<PUCHAR>(const_cast<void*>(data)), count, 0))) {
        throw HashError("Create error.");
    }
}

void Win32CngHash_Func::FinishDigest() {
    if (algorithm == nullptr || algorithm->hash == nullptr) throw HashError("Create error.");
    // Computed aside: a digest that failed must not read as zeros later.
    std::vector<std::uint8_t> computed(algorithm->digestLength);
    if (Failed(BCryptFinishHash(algorithm->hash->handle, computed.data(), static_cast<ULONG>(computed.size()), 0))) {
        throw HashError("Create error.");
    }
    digest = std::move(computed);
    if (algorithm->provider != nullptr) {
        // The digest is already stored at this point, so a failed close reports an error but keeps
        // the result. The provider then stays set, and ~CngAlgorithm tries the close again; after
        // a successful close the null below keeps it from closing twice.
        if (Failed(BCryptCloseAlgorithmProvider(algorithm->provider, 0))) throw HashError("Create error.");
        algorithm->provider = nullptr;
    }
    // The hash handle stays until the destructor.
}

Hash_IF* Win32CngHash_Factory::Create(HashAlgorithm algorithm) { return new Win32CngHash(algorithm); }
