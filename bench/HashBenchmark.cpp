// The speed of the platform's MD5 and SHA-256 as the engine drives them: Init, Update in
// 1 MiB chunks, EndInput, Finish. Reports MB/s (10^6 bytes per second of
// CPU time, as openssl speed counts them, so other load on the machine
// hardly matters) as the rate of the "MB" counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hash/PlatformHash.h"

namespace {
constexpr std::uint32_t kChunkSize = 1048576;

// One digest of range(0) chunks of 1 MiB per iteration.
void PlatformHash(benchmark::State& state, HashAlgorithm algorithm) {
    std::vector<unsigned char> chunk(kChunkSize);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    const auto chunks = static_cast<std::uint64_t>(state.range(0));
    PlatformHash_Factory factory;
    for (auto _ : state) {
        std::unique_ptr<Hash_IF> hash(factory.Create(algorithm));
        bool ok = hash->Init();
        for (std::uint64_t i = 0; i < chunks && ok; ++i) ok = hash->Update(chunk.data(), kChunkSize);
        ok = ok && hash->EndInput() && hash->Finish();
        if (!ok) {
            state.SkipWithError("the hash failed");
            break;
        }
        benchmark::DoNotOptimize(hash.get());
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(chunks) * kChunkSize;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void PlatformHashMd5(benchmark::State& state) { PlatformHash(state, HashAlgorithm::Md5); }
void PlatformHashSha256(benchmark::State& state) { PlatformHash(state, HashAlgorithm::Sha256); }
}  // namespace

BENCHMARK(PlatformHashMd5)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PlatformHashSha256)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
