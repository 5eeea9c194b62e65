// Packet-block evaluation, the inner loop of every create: one recovery block
// per call, the XOR of its packet row's intermediate blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "galois/gf256.h"

namespace {

using namespace tessera_v2;

// Evaluates one packet block per iteration against a fixed precode system and reports destination
// bytes per second and the mean number of terms. The system, the row runtime and the intermediate
// blocks are set up before the loop. The blocks are random bytes rather than a solved message,
// since the cost of an XOR does not depend on the values.
void BM_PacketBlockEvaluation(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t blockBytes = static_cast<uint32_t>(state.range(1));
    const bool wideXor = state.range(2) != 0;
    if (gf256_init_(2) != 0) {
        state.SkipWithError("GF(256) setup failed");
        return;
    }
    PrecodeSystem system;
    if (!BuildPrecodeSystem(MakeCertifiedParams(n, 0x1234), system)) {
        state.SkipWithError("precode build failed");
        return;
    }
    // Intermediate blocks beyond the n source ones. The runtime and the block array must use the
    // same sum, because rows pick from all n + extra blocks.
    const uint32_t extra =
        system.params.denseCount + system.params.binaryCount + system.params.heavyCount;
    const PacketRowConfig config{0x9E3779B9u, 3};
    PacketRowRuntime runtime;
    runtime.Initialize(n, extra, config.packetRowKind);

    std::vector<uint8_t> blocks(static_cast<size_t>(n + extra) * blockBytes);
    std::mt19937_64 random(n);
    for (auto& byte : blocks) byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> destination(blockBytes);

    // The switch only changes which kernel the set-XOR strategy reaches.
    const int previousWideXor = gf256_set_thread_wide_xor(wideXor ? 1 : 0);
    // Ids from n upwards are recovery blocks; a new id each time averages the cost over many
    // different rows.
    uint32_t id = n;
    uint64_t terms = 0, totalTerms = 0;
    for (auto _ : state) {
        EvaluatePacketBlockForValidatedSystemWithRuntime(system, config, runtime, blocks.data(),
                                                         blockBytes, id++, destination.data(),
                                                         &terms);
        totalTerms += terms;
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // The setting belongs to the thread and outlasts this function, so the old value is put back
    // for benchmarks that run later.
    gf256_set_thread_wide_xor(previousWideXor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * blockBytes);
    // kAvgIterations divides the sum by the iteration count, which gives terms per block.
    state.counters["terms"] =
        benchmark::Counter(static_cast<double>(totalTerms), benchmark::Counter::kAvgIterations);
}

// Arguments: block count, block size, wide-XOR switch.
BENCHMARK(BM_PacketBlockEvaluation)
    ->ArgNames({"N", "bytes", "wide"})
    ->Args({1000, 4096, 0})
    ->Args({10000, 4096, 0})
    ->Args({60000, 4096, 0})
    ->Args({60000, 4096, 1});

}  // namespace
