// One segment through the flat interface as the engine uses it: creating the
// encoder (the systematic solve) plus R = 5% + 2 recovery blocks, and
// rebuilding the segment after R - 2 source blocks were lost. Throughput is
// segment bytes per second on one thread; peak_rss_MB is the process's peak
// resident memory so far (run one case per process to read it per case).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <vector>

#include "benchmarks/lost_blocks.h"
#include "codec/common/tessera.h"
#include "codec/tessera_v2.h"

namespace {

// Measures both directions of the codec on a pseudo-random segment. The encode case times a whole
// encoder lifetime, from creation through the recovery blocks to the free. The decode case makes
// its recovery blocks untimed, then times a fresh decoder per iteration: surviving source blocks
// go in first, recovery blocks follow until the decoder stops asking for more, and the segment is
// recovered. Source blocks have ids 0 to N - 1 and recovery blocks start at N, on both sides.
constexpr uint32_t kBlockBytes = 4096;

std::vector<uint8_t> Segment(uint32_t blockCount) {
    std::vector<uint8_t> segment(uint64_t{blockCount} * kBlockBytes);
    std::mt19937_64 random(blockCount);
    // Fills eight bytes per draw, lowest byte first, so the contents don't depend on the machine's
    // byte order. No tail is left over, since 4096 is a multiple of 8.
    for (size_t i = 0; i + 8 <= segment.size(); i += 8) {
        const uint64_t word = random();
        for (int b = 0; b < 8; ++b) segment[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return segment;
}

// Integer division rounds down: 1000 blocks give 52, 10000 give 502 and 60000 give 3002. The added
// 2 also keeps the decode case's recovery - 2 from going below zero.
uint32_t RecoveryCount(uint32_t blockCount) { return blockCount / 20 + 2; }

double PeakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The encoder of a segment, or null (the benchmark is then skipped).
tessera_v2::Codec* CreateEncoder(benchmark::State& state, const std::vector<uint8_t>& segment,
                                 uint8_t* descriptor) {
    uint32_t descriptorBytes = 0;
    tessera_v2::Codec* encoder = nullptr;
    // The codec is set up before the encoder is created. The descriptor buffer must hold 32 bytes,
    // and the caller owns the returned encoder and releases it with tessera_v2_free.
    if (tessera_init_(2) != Tessera_Success ||
        tessera_v2_encoder_create(segment.data(), segment.size(), kBlockBytes, descriptor, 32,
                                  &descriptorBytes, &encoder) != TesseraV2_Success) {
        state.SkipWithError("encoder creation failed");
        return nullptr;
    }
    return encoder;
}

void BM_CodecEncodeSegment(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> segment = Segment(n);
    const uint32_t recovery = RecoveryCount(n);
    std::vector<uint8_t> block(kBlockBytes);
    for (auto _ : state) {
        uint8_t descriptor[32];
        tessera_v2::Codec* encoder = CreateEncoder(state, segment, descriptor);
        if (encoder == nullptr) return;
        for (uint32_t i = 0; i < recovery; ++i) {
            uint32_t written = 0;
            // Each recovery block overwrites the last one, so the output buffer adds just one
            // block to the peak memory.
            tessera_v2_encode(encoder, n + i, block.data(), kBlockBytes, &written);
            benchmark::DoNotOptimize(block.data());
        }
        tessera_v2_free(encoder);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(segment.size()));
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}

void BM_CodecDecodeSegment(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> segment = Segment(n);
    const uint32_t recovery = RecoveryCount(n);
    uint8_t descriptor[32];
    tessera_v2::Codec* encoder = CreateEncoder(state, segment, descriptor);
    if (encoder == nullptr) return;
    std::vector<uint8_t> recoveryBlocks(uint64_t{recovery} * kBlockBytes);
    for (uint32_t i = 0; i < recovery; ++i) {
        uint32_t written = 0;
        tessera_v2_encode(encoder, n + i, recoveryBlocks.data() + uint64_t{i} * kBlockBytes,
                          kBlockBytes, &written);
    }
    tessera_v2_free(encoder);

    // R - 2 source blocks lost, spread over the segment.
    const std::vector<uint8_t> lost = SpreadLosses(n, recovery - 2, n + 1);
    std::vector<uint8_t> rebuilt(segment.size());
    for (auto _ : state) {
        tessera_v2::Codec* decoder = nullptr;
        if (tessera_v2_decoder_create(descriptor, 32, &decoder) != TesseraV2_Success) {
            state.SkipWithError("decoder creation failed");
            return;
        }
        // Starting at NeedMore lets the feeding begin. Both loops stop at the first other result,
        // so success ends the feeding early and an error is not overwritten by a later call.
        TesseraV2Result_t result = TesseraV2_NeedMore;
        for (uint32_t id = 0; id < n && result == TesseraV2_NeedMore; ++id) {
            if (lost[id]) continue;
            result = tessera_v2_decode(decoder, id, segment.data() + uint64_t{id} * kBlockBytes,
                                       kBlockBytes);
        }
        for (uint32_t i = 0; i < recovery && result == TesseraV2_NeedMore; ++i) {
            result = tessera_v2_decode(decoder, n + i,
                                       recoveryBlocks.data() + uint64_t{i} * kBlockBytes,
                                       kBlockBytes);
        }
        uint64_t written = 0;
        // Recovery is tried only after the decoder reported success. The failure path frees the
        // decoder itself, because it returns before the normal free.
        if (result != TesseraV2_Success ||
            tessera_v2_recover(decoder, rebuilt.data(), rebuilt.size(), &written) !=
                TesseraV2_Success) {
            tessera_v2_free(decoder);
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(rebuilt.data());
        tessera_v2_free(decoder);
    }
    // Compared after the loop to keep the cost out of the timing; it checks what the last
    // iteration wrote.
    if (rebuilt != segment) state.SkipWithError("rebuilt segment differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(segment.size()));
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}

BENCHMARK(BM_CodecEncodeSegment)->ArgName("N")->Arg(1000)->Arg(10000)->Arg(60000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecDecodeSegment)->ArgName("N")->Arg(1000)->Arg(10000)->Arg(60000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
