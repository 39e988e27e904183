#pragma once
// A Hash_IF on a platform's non-virtual _Func base (derived from second,
// after the interface). The base's steps throw HashError; here each
// operation turns that into its message line and a false result.
//
// The base provides:
//   a constructor taking the HashAlgorithm (inherited here)
//   std::vector<std::uint8_t> digest;    empty until a digest was computed
//   void StartDigest();                  everything Init does
//   void HashData(const void*, std::uint32_t);
//   void FinishDigest();                 stores digest, releases the provider
#include <cstdint>

#include "hash/HashMessage.h"
#include "hash/Hash_IF.h"
#include "hash/HexDigest.h"

template <class Func>
class ReportingHash final : public Hash_IF, public Func {
public:
    using Func::Func;

    bool Init() override {
        return RunReportingFailure([this] { this->StartDigest(); });
    }
    bool Update(const void* data, std::uint32_t count) override {
        return RunReportingFailure([&] { this->HashData(data, count); });
    }
    // Nothing is buffered, so there is nothing to do at the end of the data.
    bool EndInput() override { return true; }
    bool GetHexString(char* buffer, std::uint32_t size) override { return WriteHexDigest(this->digest, buffer, size); }
    bool Finish() override {
        return RunReportingFailure([this] { this->FinishDigest(); });
    }
    ~ReportingHash() override = default;
};
