// The precode solve of the encoder: N source blocks of 4 KiB in, the N + E
// intermediate blocks out, on one thread. Reports source bytes per second
// and, from one extra solve, the peak resident memory the solve added on top
// of the source (Linux: VmHWM after resetting it through clear_refs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/resident_memory.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "codec/solve/TesseraV2Solve.h"
#include "galois/gf256.h"

namespace {

using namespace tessera_v2;

using bench_memory::ResetPeakResident;
using bench_memory::StatusKiB;

struct EncoderSolve {
    PrecodeSystem system;
    PacketRowConfig config;
    PacketRowRuntime runtime;
    std::vector<uint8_t> source;
    std::vector<SolvePacket> packets;
};

// The encoder's configuration for N blocks of B bytes (default options,
// attempt found by the search) and a random message.
bool Prepare(uint32_t n, uint32_t blockBytes, EncoderSolve& solve) {
    const SeedProfile profile = SelectSeedProfile(n, blockBytes);
    PrecodeParams params = MakeCertifiedParams(n, MatrixSeedFromProfile(profile, 0, kMatrixTag));
    params.denseCount = profile.denseCount;
    const PacketRowConfig config{PacketPeelSeedFromProfile(profile, kPacketTag), 3};
    if (SelectSystematicConfiguration(params, config, solve.system, solve.config, nullptr) !=
        Tessera_Success) {
        return false;
    }
    const PrecodeParams& p = solve.system.params;
    solve.runtime.Initialize(n, p.denseCount + p.binaryCount + p.heavyCount, 3);
    solve.source.resize(static_cast<size_t>(n) * blockBytes);
    std::mt19937_64 random(n);
    for (auto& byte : solve.source) byte = static_cast<uint8_t>(random());
    for (uint32_t i = 0; i < n; ++i) {
        solve.packets.push_back({i, solve.source.data() + static_cast<size_t>(i) * blockBytes});
    }
    return true;
}

TesseraResult_t Run(const EncoderSolve& solve, uint32_t blockBytes, std::vector<uint8_t>& out,
                    PrecodeSolveStats* stats) {
    return SolvePrecodeSystemForValidatedSystemWithRuntime(
        solve.system, solve.config, solve.runtime, solve.packets, blockBytes, out, stats, nullptr);
}

void BM_EncoderPrecodeSolve(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t blockBytes = static_cast<uint32_t>(state.range(1));
    if (gf256_init_(2) != 0) {
        state.SkipWithError("GF(256) setup failed");
        return;
    }
    EncoderSolve solve;
    if (!Prepare(n, blockBytes, solve)) {
        state.SkipWithError("no systematic attempt");
        return;
    }

    // One solve for the memory figures and the statistics.
    PrecodeSolveStats stats;
    const uint64_t baseKiB = StatusKiB("VmRSS");
    const bool peakKnown = ResetPeakResident();
    {
        std::vector<uint8_t> out;
        if (Run(solve, blockBytes, out, &stats) != Tessera_Success) {
            state.SkipWithError("solve failed");
            return;
        }
    }
    const uint64_t peakKiB = peakKnown ? StatusKiB("VmHWM") : 0;

    for (auto _ : state) {
        std::vector<uint8_t> out;
        Run(solve, blockBytes, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * blockBytes);
    const double segmentMiB = static_cast<double>(solve.source.size()) / (1 << 20);
    const double solveMiB = peakKiB > baseKiB ? static_cast<double>(peakKiB - baseKiB) / 1024 : 0;
    state.counters["segment_MiB"] = segmentMiB;
    state.counters["solve_peak_MiB"] = solveMiB;
    state.counters["peak_per_segment"] = solveMiB / segmentMiB;
    state.counters["inactivated"] = stats.inactiveCount;
    state.counters["arena_MiB"] = static_cast<double>(stats.arenaBytes) / (1 << 20);
}

// Arguments: block count, block size.
BENCHMARK(BM_EncoderPrecodeSolve)
    ->Args({1000, 4096})
    ->Args({10000, 4096})
    ->Args({60000, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
