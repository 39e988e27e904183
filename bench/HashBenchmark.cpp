// The speed of the hash layer in 1 MiB updates: the platform's MD5 and
// SHA-256 as the engine drives them (Init, Update, EndInput, Finish), the
// portable MD5 of one stream and of two or three streams over the same
// bytes (Md5UpdateBoth, Md5UpdateThree), and CRC-32. Reports MB/s (10^6
// bytes per second of CPU time, as openssl speed counts them, so other load
// on the machine hardly matters) as the rate of the "MB" counter: per
// stream where there are several.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hash/Crc32.h"
#include "hash/Md5.h"
#include "hash/PlatformHash.h"

namespace {
constexpr std::uint32_t kChunkSize = 1048576;

std::vector<unsigned char> Chunk() {
    std::vector<unsigned char> chunk(kChunkSize);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    return chunk;
}

// The "MB" counter and bytes per second of range(0) chunks hashed per iteration.
void CountBytes(benchmark::State& state) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)) * kChunkSize;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// One digest of range(0) chunks of 1 MiB per iteration.
void PlatformHash(benchmark::State& state, HashAlgorithm algorithm) {
    const std::vector<unsigned char> chunk = Chunk();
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
    CountBytes(state);
}

void PlatformHashMd5(benchmark::State& state) { PlatformHash(state, HashAlgorithm::Md5); }
void PlatformHashSha256(benchmark::State& state) { PlatformHash(state, HashAlgorithm::Sha256); }

// The portable MD5 of range(0) chunks per iteration.
void PortableMd5(benchmark::State& state) {
    const std::vector<unsigned char> chunk = Chunk();
    for (auto _ : state) {
        Md5 md5;
        for (std::int64_t i = 0; i < state.range(0); ++i) md5.Update(chunk.data(), chunk.size());
        benchmark::DoNotOptimize(md5.Digest());
    }
    CountBytes(state);
}

// Two portable MD5 streams over the same range(0) chunks per iteration, the
// second range(1) bytes ahead of the first (0: block-aligned, as the input's
// MD5 and a piece's of whole MB). "MB" counts each byte once: per stream.
void PortableMd5UpdateBoth(benchmark::State& state) {
    const std::vector<unsigned char> chunk = Chunk();
    for (auto _ : state) {
        Md5 first, second;
        second.Update(chunk.data(), static_cast<std::size_t>(state.range(1)));
        for (std::int64_t i = 0; i < state.range(0); ++i) Md5UpdateBoth(first, second, chunk.data(), chunk.size());
        benchmark::DoNotOptimize(first.Digest());
        benchmark::DoNotOptimize(second.Digest());
    }
    CountBytes(state);
}

// Three portable MD5 streams over the same range(0) chunks per iteration,
// block-aligned; "MB" per stream.
void PortableMd5UpdateThree(benchmark::State& state) {
    const std::vector<unsigned char> chunk = Chunk();
    for (auto _ : state) {
        Md5 first, second, third;
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            Md5UpdateThree(first, second, third, chunk.data(), chunk.size());
        }
        benchmark::DoNotOptimize(first.Digest());
        benchmark::DoNotOptimize(second.Digest());
        benchmark::DoNotOptimize(third.Digest());
    }
    CountBytes(state);
}

// CRC-32 of range(0) chunks per iteration.
void Crc32Speed(benchmark::State& state) {
    const std::vector<unsigned char> chunk = Chunk();
    for (auto _ : state) {
        std::uint32_t crc = 0;
        for (std::int64_t i = 0; i < state.range(0); ++i) crc = Crc32(crc, chunk.data(), chunk.size());
        benchmark::DoNotOptimize(crc);
    }
    CountBytes(state);
}
}  // namespace

BENCHMARK(PlatformHashMd5)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PlatformHashSha256)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PortableMd5)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PortableMd5UpdateBoth)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PortableMd5UpdateThree)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Crc32Speed)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
