#pragma once
// The portable MD5 (hash/Md5.h) as a hash object of the engine, failing the
// way the platform's objects do. POSIX builds take their MD5 from here: it
// is about 5% faster than OpenSSL's on the machines we measure, and the MD5
// sets the pace of a split and of a join. Windows keeps CNG's.
#include <cstdint>
#include <vector>

#include "base/Errors.h"
#include "hash/Md5.h"
#include "hash/ReportingHash.h"

class PortableMd5_Func {
public:
    std::vector<std::uint8_t> digest;  // empty until a successful Finish

    explicit PortableMd5_Func(HashAlgorithm = HashAlgorithm::Md5) {}

    void StartDigest() {
        md5_ = Md5();
        started_ = true;
    }
    // Throws "DigestUpdate error." before StartDigest or after FinishDigest.
    void HashData(const void* data, std::uint32_t count) {
        if (!started_) throw HashError("DigestUpdate error.");
        md5_.Update(data, count);
    }
    // Throws "DigestFinal error." before StartDigest or after FinishDigest;
    // the digest then stays as it was.
    void FinishDigest() {
        if (!started_) throw HashError("DigestFinal error.");
        const auto computed = md5_.Digest();
        digest.assign(computed.begin(), computed.end());
        started_ = false;
    }

private:
    Md5 md5_;
    bool started_ = false;
};

using PortableMd5Hash = ReportingHash<PortableMd5_Func>;
