// One segment of 256 MiB (32768 blocks of 8 KiB) encoded and decoded through
// the ranged interface on 1, 4, 8 and 15 threads, one range each: the solve and
// the 5% + 2 recovery blocks (also with the recovery blocks kept, as create
// encodes), and the rebuild of the R - 2 lost data blocks from the others and
// the recovery blocks. Throughput is segment bytes per
// second of wall time; the CPU column is the whole process's, every range
// thread included.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec/common/tessera.h"

namespace {

constexpr uint32_t kBlockCount = 32768;
constexpr uint32_t kBlockBytes = 8192;
constexpr uint32_t kRecovery = kBlockCount / 20 + 2;

const std::vector<uint8_t>& Segment() {
    static const std::vector<uint8_t> segment = [] {
        std::vector<uint8_t> bytes(uint64_t{kBlockCount} * kBlockBytes);
        std::mt19937_64 random(3);
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t word = random();
            for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
        return bytes;
    }();
    return segment;
}

template <typename Body>
void OnThreads(uint32_t count, Body&& body) {
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < count; ++i) threads.emplace_back([&, i] { body(i); });
    for (std::thread& thread : threads) thread.join();
}

// A finished ranged encoder with its recovery blocks in `recovery`, or null.
// With `reused`, that earlier handle is prepared again over its memory (and
// freed on failure). With `kept`, its ranges make the recovery blocks
// themselves, slice by slice, as create's crews do.
tessera_v2::Codec* Encode(uint32_t ranges, uint8_t* descriptor, std::vector<uint8_t>& recovery,
                          tessera_v2::Codec* reused = nullptr, bool kept = false) {
  const std::vector<uint8_t>& segment = Segment();
  tessera_v2::Codec* handle = reused;
  const TesseraV2Result_t prepared =
      reused != nullptr ? tessera_v2_encoder_reprepare(reused, segment.data(), segment.size(),
                                                       kBlockBytes, ranges)
                        : tessera_v2_encoder_prepare(segment.data(), segment.size(), kBlockBytes,
                                                     ranges, &handle);
  if (prepared != TesseraV2_Success ||
      (kept && tessera_v2_encoder_keep_recovery(handle, kRecovery) != TesseraV2_Success)) {
    tessera_v2_free(handle);
    return nullptr;
  }
  std::atomic<bool> failed{false};
  OnThreads(ranges, [&](uint32_t r) {
    if (tessera_v2_encoder_run_range(handle, r) != TesseraV2_Success) failed = true;
  });
  uint32_t descriptorBytes = 0;
  if (failed || tessera_v2_encoder_finish(handle, descriptor, 32, &descriptorBytes) != 0) {
    tessera_v2_free(handle);
    return nullptr;
  }
  recovery.resize(uint64_t{kRecovery} * kBlockBytes);
  OnThreads(ranges, [&](uint32_t r) {
    for (uint32_t i = 0; i < kRecovery; ++i) {
      tessera_v2_encode_range(handle, kBlockCount + i, r,
                              recovery.data() + uint64_t{i} * kBlockBytes, kBlockBytes);
    }
  });
  return handle;
}

void BM_RangedEncode(benchmark::State& state) {
    const uint32_t ranges = tessera_v2_range_count(kBlockBytes, static_cast<uint32_t>(state.range(0)));
    if (tessera_init_(2) != Tessera_Success) return state.SkipWithError("codec start-up failed");
    Segment();
    std::vector<uint8_t> recovery;
    for (auto _ : state) {
        uint8_t descriptor[32];
        tessera_v2::Codec* handle = Encode(ranges, descriptor, recovery);
        if (handle == nullptr) return state.SkipWithError("ranged encode failed");
        tessera_v2_free(handle);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Segment().size()));
}

// Segment after segment through one handle, as create's crews encode: the
// block memory is bought by the first iteration only. With `kept`, the
// ranges run the solve as a program over cache-sized slices and write the
// recovery blocks themselves, as create asks them to.
void EncodeSegmentAfterSegment(benchmark::State& state, bool kept) {
  const uint32_t ranges =
      tessera_v2_range_count(kBlockBytes, static_cast<uint32_t>(state.range(0)));
  if (tessera_init_(2) != Tessera_Success) return state.SkipWithError("codec start-up failed");
  Segment();
  std::vector<uint8_t> recovery;
  tessera_v2::Codec* handle = nullptr;
  for (auto _ : state) {
    uint8_t descriptor[32];
    handle = Encode(ranges, descriptor, recovery, handle, kept);
    if (handle == nullptr) return state.SkipWithError("ranged encode failed");
  }
  tessera_v2_free(handle);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Segment().size()));
}

void BM_RangedEncodeReprepared(benchmark::State& state) { EncodeSegmentAfterSegment(state, false); }
void BM_RangedEncodeKept(benchmark::State& state) { EncodeSegmentAfterSegment(state, true); }

void BM_RangedDecode(benchmark::State& state) {
    const uint32_t ranges = tessera_v2_range_count(kBlockBytes, static_cast<uint32_t>(state.range(0)));
    if (tessera_init_(2) != Tessera_Success) return state.SkipWithError("codec start-up failed");
    const std::vector<uint8_t>& segment = Segment();
    uint8_t descriptor[32];
    std::vector<uint8_t> recovery;
    tessera_v2::Codec* encoder = Encode(ranges, descriptor, recovery);
    if (encoder == nullptr) return state.SkipWithError("ranged encode failed");
    tessera_v2_free(encoder);
    // Lose R - 2 data blocks spread over the segment.
    std::vector<uint32_t> lost;
    for (uint32_t i = 0; i + 2 < kRecovery; ++i) lost.push_back(i * (kBlockCount / (kRecovery - 2)));
    std::vector<uint8_t> out(segment.size());
    for (auto _ : state) {
        tessera_v2::Codec* handle = nullptr;
        if (tessera_v2_decoder_prepare(descriptor, 32, ranges, &handle) != TesseraV2_Success) {
            return state.SkipWithError("decoder prepare failed");
        }
        size_t next = 0;
        for (uint32_t id = 0; id < kBlockCount; ++id) {
            if (next < lost.size() && lost[next] == id) {
                ++next;
                continue;
            }
            tessera_v2_decoder_add(handle, id, segment.data() + uint64_t{id} * kBlockBytes, kBlockBytes);
        }
        for (uint32_t i = 0; i < kRecovery; ++i) {
            tessera_v2_decoder_add(handle, kBlockCount + i, recovery.data() + uint64_t{i} * kBlockBytes,
                                   kBlockBytes);
        }
        // The blocks surely suffice: no check. Every range solves before any
        // range is written out.
        std::atomic<bool> failed{false};
        {
            OnThreads(ranges, [&](uint32_t r) {
                if (tessera_v2_decoder_run_range(handle, r) != TesseraV2_Success) failed = true;
            });
        }
        if (!failed) {
            OnThreads(ranges, [&](uint32_t r) {
                if (tessera_v2_recover_range(handle, r, lost.data(), static_cast<uint32_t>(lost.size()),
                                             out.data(), out.size()) != TesseraV2_Success) {
                    failed = true;
                }
            });
        }
        tessera_v2_free(handle);
        if (failed) return state.SkipWithError("ranged decode failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(segment.size()));
}

// 1, 4, 8 and 15 range threads, wall time, the CPU of every thread.
void RangeThreadCounts(benchmark::internal::Benchmark* benchmark) {
  for (const int threads : {1, 4, 8, 15}) benchmark->Arg(threads);
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
}

BENCHMARK(BM_RangedEncode)->Apply(RangeThreadCounts);
BENCHMARK(BM_RangedEncodeReprepared)->Apply(RangeThreadCounts);
BENCHMARK(BM_RangedEncodeKept)->Apply(RangeThreadCounts);
BENCHMARK(BM_RangedDecode)->Apply(RangeThreadCounts);

}  // namespace
