// Rebuilding one segment the way repair does, through the flat interface on
// one thread: a decoder fed the surviving source blocks and then recovery
// blocks until it succeeds, followed by the recovery of the segment. Two loss
// patterns per size: one where exactly N blocks suffice (one solve), and one
// where N fall short, so the decoder keeps its elimination state and
// finishes the solve from it with block N + 1 (the resumed path). Also the
// encoder side: creating the encoder plus R recovery blocks.
//
// Sizes: N = 1000, 10000 and 60000 blocks of 4 KiB, and 32768 blocks of
// 8 KiB (a 256 MiB segment). Counters: segment MB per second and the peak
// resident memory one run adds on top of the segment and its blocks
// (Linux: VmHWM after resetting it through clear_refs), per segment size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "benchmarks/resident_memory.h"
#include "codec/common/tessera.h"
#include "codec/message/TesseraV2PrecodeDecode.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec/tessera_v2.h"

namespace {

using bench_memory::ResetPeakResident;
using bench_memory::StatusKiB;

// Peak memory of one call of `run` beyond what the process held before, in
// MiB (0 where the kernel does not tell).
template <typename Run>
double PeakAddedMiB(Run run) {
    const uint64_t before = StatusKiB("VmRSS");
    const bool known = ResetPeakResident();
    run();
    const uint64_t peak = known ? StatusKiB("VmHWM") : 0;
    return peak > before ? static_cast<double>(peak - before) / 1024 : 0;
}

uint32_t RecoveryCount(uint32_t blockCount) { return blockCount / 20 + 2; }

// One segment with its descriptor and its recovery blocks.
struct Segment {
    uint32_t n = 0;
    uint32_t blockBytes = 0;
    std::vector<uint8_t> bytes;
    uint8_t descriptor[32] = {};
    std::vector<uint8_t> recovery;  // RecoveryCount(n) + kSpareRecovery blocks

    const uint8_t* Source(uint32_t id) const { return bytes.data() + uint64_t{id} * blockBytes; }
    const uint8_t* Recovery(uint32_t i) const {
        return recovery.data() + uint64_t{i} * blockBytes;
    }
};

constexpr uint32_t kSpareRecovery = 8;

bool MakeSegment(uint32_t n, uint32_t blockBytes, Segment& segment) {
    segment.n = n;
    segment.blockBytes = blockBytes;
    segment.bytes.resize(uint64_t{n} * blockBytes);
    std::mt19937_64 random(n);
    for (size_t i = 0; i + 8 <= segment.bytes.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(segment.bytes.data() + i, &word, 8);
    }
    uint32_t descriptorBytes = 0;
    tessera_v2::Codec* encoder = nullptr;
    if (tessera_init_(2) != Tessera_Success ||
        tessera_v2_encoder_create(segment.bytes.data(), segment.bytes.size(), blockBytes,
                                  segment.descriptor, 32, &descriptorBytes,
                                  &encoder) != TesseraV2_Success) {
        return false;
    }
    const uint32_t count = RecoveryCount(n) + kSpareRecovery;
    segment.recovery.resize(uint64_t{count} * blockBytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t written = 0;
        tessera_v2_encode(encoder, n + i, segment.recovery.data() + uint64_t{i} * blockBytes,
                          blockBytes, &written);
    }
    tessera_v2_free(encoder);
    return true;
}

// R - 2 source blocks lost, drawn from `seed`.
std::vector<uint8_t> LossPattern(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> lost(n, 0);
    std::mt19937_64 random(uint64_t{seed} * 7919 + n);
    for (uint32_t dropped = 0; dropped + 2 < RecoveryCount(n);) {
        const uint32_t id = static_cast<uint32_t>(random() % n);
        if (!lost[id]) {
            lost[id] = 1;
            ++dropped;
        }
    }
    return lost;
}

// Whether the first N blocks of the pattern (survivors, then recovery blocks
// in order) have full rank: a solve over 1-byte zero blocks gives the
// verdict of the real data, since it depends on the rows alone.
bool SolvesAtN(const Segment& segment, const std::vector<uint8_t>& lost) {
    tessera_v2::MessagePrecodeDecoder decoder;
    if (decoder.InitializeResult(segment.bytes.size(), segment.blockBytes, nullptr, nullptr) !=
        Tessera_Success) {
        return false;
    }
    static const uint8_t zero[2] = {0, 0};
    std::vector<tessera_v2::SolvePacket> packets;
    for (uint32_t id = 0; id < segment.n; ++id) {
        if (!lost[id]) packets.push_back({id, zero});
    }
    for (uint32_t i = 0; packets.size() < segment.n; ++i) packets.push_back({segment.n + i, zero});
    std::vector<uint8_t> out;
    const tessera_v2::PacketRowConfig config{decoder.PacketPeelSeed(), 3};
    return tessera_v2::SolvePrecodeSystem(decoder.System(), config, packets, 1, out, nullptr,
                                          nullptr) == Tessera_Success;
}

// The first pattern from `seed` on that solves at N (wantN) or needs more.
// The seeds below were found this way; the search only guards against a
// change of the codec's rows.
std::vector<uint8_t> FindPattern(const Segment& segment, uint32_t seed, bool wantN) {
    for (;; ++seed) {
        std::vector<uint8_t> lost = LossPattern(segment.n, seed);
        if (SolvesAtN(segment, lost) == wantN) return lost;
    }
}

// Feeds survivors then recovery blocks until done and recovers the segment.
// Returns the number of blocks fed, 0 on failure.
uint32_t Decode(const Segment& segment, const std::vector<uint8_t>& lost,
                std::vector<uint8_t>& rebuilt) {
    tessera_v2::Codec* decoder = nullptr;
    if (tessera_v2_decoder_create(segment.descriptor, 32, &decoder) != TesseraV2_Success) return 0;
    TesseraV2Result_t result = TesseraV2_NeedMore;
    uint32_t fed = 0;
    for (uint32_t id = 0; id < segment.n && result == TesseraV2_NeedMore; ++id) {
        if (lost[id]) continue;
        result = tessera_v2_decode(decoder, id, segment.Source(id), segment.blockBytes);
        ++fed;
    }
    const uint32_t available = RecoveryCount(segment.n) + kSpareRecovery;
    for (uint32_t i = 0; i < available && result == TesseraV2_NeedMore; ++i) {
        result = tessera_v2_decode(decoder, segment.n + i, segment.Recovery(i), segment.blockBytes);
        ++fed;
    }
    uint64_t written = 0;
    const bool ok = result == TesseraV2_Success &&
                    tessera_v2_recover(decoder, rebuilt.data(), rebuilt.size(), &written) ==
                        TesseraV2_Success;
    tessera_v2_free(decoder);
    return ok ? fed : 0;
}

// Arguments: N, block size, first loss-pattern seed to try, 1 for a pattern
// that solves at N, 0 for one that needs block N + 1.
void BM_SegmentDecode(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t blockBytes = static_cast<uint32_t>(state.range(1));
    const bool atN = state.range(3) != 0;
    Segment segment;
    if (!MakeSegment(n, blockBytes, segment)) {
        state.SkipWithError("encoder creation failed");
        return;
    }
    const std::vector<uint8_t> lost =
        FindPattern(segment, static_cast<uint32_t>(state.range(2)), atN);
    std::vector<uint8_t> rebuilt(segment.bytes.size());
    uint32_t fed = 0;
    const double peak = PeakAddedMiB([&] { fed = Decode(segment, lost, rebuilt); });
    if (fed != (atN ? n : n + 1) || rebuilt != segment.bytes) {
        state.SkipWithError("decoding failed or took other blocks than expected");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Decode(segment, lost, rebuilt));
    }
    const double segmentMiB = static_cast<double>(segment.bytes.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(segment.bytes.size()));
    state.counters["peak_MiB"] = peak;
    state.counters["peak_per_segment"] = peak / segmentMiB;
}

// Arguments: N, block size.
void BM_SegmentEncode(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t blockBytes = static_cast<uint32_t>(state.range(1));
    Segment segment;
    const double peak = PeakAddedMiB([&] {
        if (!MakeSegment(n, blockBytes, segment)) segment.n = 0;
    });
    if (segment.n == 0) {
        state.SkipWithError("encoder creation failed");
        return;
    }
    std::vector<uint8_t> block(blockBytes);
    for (auto _ : state) {
        uint8_t descriptor[32];
        uint32_t descriptorBytes = 0;
        tessera_v2::Codec* encoder = nullptr;
        tessera_v2_encoder_create(segment.bytes.data(), segment.bytes.size(), blockBytes,
                                  descriptor, 32, &descriptorBytes, &encoder);
        for (uint32_t i = 0; i < RecoveryCount(n); ++i) {
            uint32_t written = 0;
            tessera_v2_encode(encoder, n + i, block.data(), blockBytes, &written);
            benchmark::DoNotOptimize(block.data());
        }
        tessera_v2_free(encoder);
    }
    const double segmentMiB = static_cast<double>(segment.bytes.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(segment.bytes.size()));
    // Includes the recovery blocks MakeSegment keeps.
    state.counters["peak_MiB"] = peak;
    state.counters["peak_per_segment"] = peak / segmentMiB;
}

void DecodeSizes(benchmark::internal::Benchmark* b) {
    // N, block size, first seed that gives a pattern of the wanted kind.
    b->Args({1000, 4096, 2, 1})->Args({1000, 4096, 287, 0});
    b->Args({10000, 4096, 1, 1})->Args({10000, 4096, 556, 0});
    b->Args({32768, 8192, 1, 1})->Args({32768, 8192, 168, 0});
    b->Args({60000, 4096, 1, 1})->Args({60000, 4096, 792, 0});
    b->ArgNames({"N", "B", "seed", "atN"});
}

BENCHMARK(BM_SegmentDecode)->Apply(DecodeSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentEncode)
    ->Args({1000, 4096})
    ->Args({10000, 4096})
    ->Args({32768, 8192})
    ->Args({60000, 4096})
    ->ArgNames({"N", "B"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
