// The speed of the GF(2^16) region multiply-add, each version the processor
// runs: one factor over a 64 KiB block (held in cache) and over a 64 MiB
// region (memory speed); and 4 and 16 factors over a 64 KiB and a 1 MiB
// source (the work of 4 and 16 recovery files on one chunk of input), as one
// multi-factor call ("one_pass") and as one call per factor ("passes").
// Reports GB/s of source bytes times factors (10^9 bytes per second of CPU
// time) as the rate of the "GB" counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/Galois16.h"

namespace {
// factors multiply-adds of a source of range(0) bytes per iteration, in
// one call or one call per factor.
void MultiplyAdd(benchmark::State& state, Galois16::Version version, std::size_t factors, bool onePass) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> source(bytes);
    for (std::size_t i = 0; i < bytes; ++i) source[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    std::vector<std::vector<unsigned char>> destinations(factors, std::vector<unsigned char>(bytes));
    std::vector<unsigned char*> pointers;
    std::vector<std::uint16_t> constants;
    for (std::size_t k = 0; k < factors; ++k) {
        pointers.push_back(destinations[k].data());
        constants.push_back(Galois16::Power(2, 16 * static_cast<std::uint32_t>(k) + 1));
    }
    for (auto _ : state) {
        if (onePass)
            Galois16::MultiplyAddRegionsWith(version, constants.data(), factors, source.data(), pointers.data(), bytes);
        else
            for (std::size_t k = 0; k < factors; ++k)
                Galois16::MultiplyAddRegionWith(version, constants[k], source.data(), pointers[k], bytes);
        benchmark::ClobberMemory();
    }
    const double work = static_cast<double>(state.iterations()) * static_cast<double>(bytes * factors);
    state.SetBytesProcessed(static_cast<std::int64_t>(work));
    state.counters["GB"] = benchmark::Counter(work / 1e9, benchmark::Counter::kIsRate);
}

void Register(Galois16::Version version, std::size_t factors, bool onePass, std::vector<std::int64_t> sizes) {
    std::string name = std::string("Galois16_") + Galois16::VersionName(version) + "/factors:" + std::to_string(factors);
    if (factors > 1) name += onePass ? "/one_pass" : "/passes";
    auto* run = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        MultiplyAdd(state, version, factors, onePass);
    });
    for (const std::int64_t size : sizes) run->Arg(size);
    run->Unit(benchmark::kMicrosecond)->MinTime(0.5);
}

void RegisterAll() {
    for (const Galois16::Version version : Galois16::AvailableVersions()) {
        Register(version, 1, false, {64 << 10, 64 << 20});
        if (version == Galois16::Version::Portable) continue;
        for (const std::size_t factors : {4, 16})
            for (const bool onePass : {true, false}) Register(version, factors, onePass, {64 << 10, 1 << 20});
    }
}
}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
