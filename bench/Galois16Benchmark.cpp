// The speed of the GF(2^16) region multiply-add, each version the processor
// runs: one factor over a 64 KiB block (held in cache) and over a 64 MiB
// region (memory speed); and 4 and 16 factors over a 64 KiB and a 1 MiB
// source (the work of 4 and 16 recovery files on one chunk of input), as one
// multi-factor call ("one_pass") and as one call per factor ("passes").
// Reports GB/s of source bytes times factors (10^9 bytes per second of CPU
// time) as the rate of the "GB" counter. Then the same 16 factors over 1 MiB
// spread over the cores (MultiplyAddRegionsOnAllCores, GB/s of wall time),
// and the wall time of RepairSolution::Solve for 1,024 and 4,096 missing
// slices (with SUNDRIX_BENCH_SOLVE_32768=1 also 32,768: 2 GiB of memory and
// minutes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "recovery/Galois16.h"
#include "recovery/ReedSolomon.h"

namespace {
// How the factors are applied: one multi-factor call, one call per
// factor, or the multi-factor call spread over the cores.
enum class Way { OnePass, Passes, AllCores };

// factors multiply-adds of a source of range(0) bytes per iteration.
void MultiplyAdd(benchmark::State& state, Galois16::Version version, std::size_t factors, Way way) {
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
        if (way == Way::OnePass)
            Galois16::MultiplyAddRegionsWith(version, constants.data(), factors, source.data(), pointers.data(), bytes);
        else if (way == Way::AllCores)
            Galois16::MultiplyAddRegionsOnAllCores(constants.data(), factors, source.data(), pointers.data(), bytes);
        else
            for (std::size_t k = 0; k < factors; ++k)
                Galois16::MultiplyAddRegionWith(version, constants[k], source.data(), pointers[k], bytes);
        benchmark::ClobberMemory();
    }
    const double work = static_cast<double>(state.iterations()) * static_cast<double>(bytes * factors);
    state.SetBytesProcessed(static_cast<std::int64_t>(work));
    state.counters["GB"] = benchmark::Counter(work / 1e9, benchmark::Counter::kIsRate);
}

void Register(Galois16::Version version, std::size_t factors, Way way, std::vector<std::int64_t> sizes) {
    std::string name = way == Way::AllCores ? std::string("Galois16_all_cores")
                                            : std::string("Galois16_") + Galois16::VersionName(version);
    name += "/factors:" + std::to_string(factors);
    if (factors > 1 && way != Way::AllCores) name += way == Way::OnePass ? "/one_pass" : "/passes";
    auto* run = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        MultiplyAdd(state, version, factors, way);
    });
    for (const std::int64_t size : sizes) run->Arg(size);
    run->Unit(benchmark::kMicrosecond)->MinTime(0.5);
    if (way == Way::AllCores) run->UseRealTime();
}

// range(0) missing slices spread over a full set, the first recovery slices
// (as `par2 create` numbers them) to rebuild them.
void Solve(benchmark::State& state) {
    const auto r = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> missing(r), exponents(r);
    for (std::uint32_t k = 0; k < r; ++k) missing[k] = static_cast<std::uint32_t>(std::uint64_t{k} * kLargestRepairCount / r);
    std::iota(exponents.begin(), exponents.end(), 0);
    for (auto _ : state) {
        RepairSolution solution;
        if (!solution.Solve(missing, exponents).empty()) state.SkipWithError("not solved");
    }
}

void RegisterAll() {
    Register(Galois16::AvailableVersions().back(), 16, Way::AllCores, {1 << 20});
    auto* solve = benchmark::RegisterBenchmark("RepairSolve", Solve)->Arg(1024)->Arg(4096);
    if (const char* largest = std::getenv("SUNDRIX_BENCH_SOLVE_32768"); largest && std::string(largest) == "1")
        solve->Arg(32768);
    solve->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

    for (const Galois16::Version version : Galois16::AvailableVersions()) {
        Register(version, 1, Way::Passes, {64 << 10, 64 << 20});
        if (version == Galois16::Version::Portable) continue;
        for (const std::size_t factors : {4, 16})
            for (const Way way : {Way::OnePass, Way::Passes}) Register(version, factors, way, {64 << 10, 1 << 20});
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
