// The direct precode encoding: the parity blocks of N source blocks computed
// without a solve, on one thread. Reports source bytes per second; set it
// beside the encoder's precode solve (codec_solver_bench.cpp), which does
// the same job for the solved code, and the per-block cost of the packet
// rows (codec_packet_rows_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/direct/TesseraV2Direct.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "galois/gf256.h"

namespace {

using namespace tessera_v2;

void BM_DirectPrecodeValues(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t blockBytes = static_cast<uint32_t>(state.range(1));
    const uint32_t family = static_cast<uint32_t>(state.range(2));
    if (gf256_init_(2) != 0) {
        state.SkipWithError("GF(256) setup failed");
        return;
    }
    // The encoder's dense count and matrix seed for this shape, with the
    // binary layout whose corner is always invertible: with the standard
    // layout a large N almost never gives an invertible corner.
    const SeedProfile profile = SelectSeedProfile(n, blockBytes);
    const uint64_t seed = MatrixSeedFromProfile(profile, 0, kMatrixTag);
    PrecodeParams params = family == 1 ? MakeMixedParams(n, seed) : MakeCertifiedParams(n, seed);
    params.denseCount = profile.denseCount;
    params.seedVariant = 1;
    PrecodeSystem system;
    if (!BuildPrecodeSystem(params, system)) {
        state.SkipWithError("precode build failed");
        return;
    }
    std::vector<uint8_t> source(static_cast<size_t>(n) * blockBytes);
    std::mt19937_64 random(n);
    for (auto& byte : source) byte = static_cast<uint8_t>(random());
    const uint32_t parityCount = params.denseCount + params.binaryCount + params.heavyCount;
    std::vector<uint8_t> parity(static_cast<size_t>(parityCount) * blockBytes);

    PrecodeEncodeStats stats;
    for (auto _ : state) {
        if (!ComputePrecodeValues(system, source.data(), blockBytes, parity.data(), &stats)) {
            state.SkipWithError("parity computation failed");
            return;
        }
        benchmark::DoNotOptimize(parity.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * blockBytes);
    state.counters["dense_xors"] = static_cast<double>(stats.denseBlockXors);
    state.counters["binary_xors"] = static_cast<double>(stats.binaryBlockXors);
    state.counters["heavy_muladds"] = static_cast<double>(stats.heavyMultiplyAdds);
}

// Arguments: block count, block size, coefficient family.
BENCHMARK(BM_DirectPrecodeValues)
    ->ArgNames({"N", "bytes", "family"})
    ->Args({1000, 4096, 0})
    ->Args({10000, 4096, 0})
    ->Args({1000, 4096, 1})
    ->Args({10000, 4096, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
