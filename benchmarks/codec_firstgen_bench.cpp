// The first-generation codec through its flat interface, beside the V2 codec
// of codec_api_bench: creating the encoder (peeling, the solve and the
// intermediate blocks) plus R = 5% + 2 recovery blocks, and rebuilding the
// message after R - 2 originals were lost. 4 KiB blocks, one thread;
// throughput is message bytes per second, peak_added_MB the memory one run
// adds to the process at its peak.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "benchmarks/lost_blocks.h"
#include "benchmarks/resident_memory.h"
#include "codec/common/tessera.h"

namespace {

// Times encoding and decoding of a random message with the first-generation codec, each iteration
// wrapped in a memory probe. Both benchmarks need tessera_init_ to succeed before they create a
// codec. Encoding builds and frees a new encoder in every iteration. Decoding makes its recovery
// blocks once beforehand, then in every iteration feeds a new decoder the surviving originals,
// followed by recovery blocks until it reports success. Errors inside the probed lambda travel out
// through a captured variable, because the benchmark can only be stopped after the lambda returns.
constexpr uint32_t kBlockBytes = 4096;

template <typename Run>
double PeakAddedMiB(Run run) {
    const uint64_t before = bench_memory::StatusKiB("VmRSS");
    // Without the reset, VmHWM would still hold the highest mark of the whole process so far, so a
    // failed reset makes the peak count as unknown.
    const bool known = bench_memory::ResetPeakResident();
    run();
    const uint64_t peak = known ? bench_memory::StatusKiB("VmHWM") : 0;
    // The comparison comes first because the values are unsigned: an unknown peak of 0 minus the
    // start would wrap to a huge number. A start of 102400 KiB and a peak of 112640 KiB give 10.
    return peak > before ? static_cast<double>(peak - before) / 1024 : 0;
}

std::vector<uint8_t> Message(uint32_t blockCount) {
    // Widened before multiplying: in 32 bits the product would wrap to 0 at 1048576 blocks.
    std::vector<uint8_t> message(uint64_t{blockCount} * kBlockBytes);
    // Seeding with the block count gives the same message for the same N in both benchmarks.
    std::mt19937_64 random(blockCount);
    // Only whole 8-byte words are written; the block size is a multiple of 8, so no tail stays
    // unfilled.
    for (size_t i = 0; i + 8 <= message.size(); i += 8) {
        const uint64_t word = random();
        for (int b = 0; b < 8; ++b) message[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return message;
}

// Integer division: 1000 blocks give 52 and 10000 give 502. The added 2 also keeps the decode
// benchmark's recovery - 2 from going below zero.
uint32_t RecoveryCount(uint32_t blockCount) { return blockCount / 20 + 2; }

void BM_FirstGenEncode(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> message = Message(n);
    const uint32_t recovery = RecoveryCount(n);
    std::vector<uint8_t> block(kBlockBytes);
    if (tessera_init_(2) != Tessera_Success) {
        state.SkipWithError("start-up failed");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        bool ok = true;
        const double added = PeakAddedMiB([&] {
            void* encoder = tessera_encoder_create(nullptr, message.data(), message.size(), kBlockBytes);
            ok = encoder != nullptr;
            // Recovery ids start at n. Each block overwrites the last in one buffer allocated
            // before the probe, so output storage does not count as added memory.
            for (uint32_t i = 0; ok && i < recovery; ++i) {
                uint32_t written = 0;
                tessera_encode(encoder, n + i, block.data(), kBlockBytes, &written);
                benchmark::DoNotOptimize(block.data());
            }
            tessera_free(encoder);
        });
        if (!ok) {
            state.SkipWithError("encoder creation failed");
            return;
        }
        // The largest reading is kept, since memory the allocator holds on to after a run raises
        // the next starting reading and can make later runs look smaller.
        peak = added > peak ? added : peak;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(message.size()));
    state.counters["peak_added_MB"] = peak;
}

void BM_FirstGenDecode(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> message = Message(n);
    const uint32_t recovery = RecoveryCount(n);
    if (tessera_init_(2) != Tessera_Success) {
        state.SkipWithError("start-up failed");
        return;
    }
    void* encoder = tessera_encoder_create(nullptr, message.data(), message.size(), kBlockBytes);
    if (encoder == nullptr) {
        state.SkipWithError("encoder creation failed");
        return;
    }
    std::vector<uint8_t> recoveryBlocks(uint64_t{recovery} * kBlockBytes);
    for (uint32_t i = 0; i < recovery; ++i) {
        uint32_t written = 0;
        // The block with id n + i lies at offset i * kBlockBytes; the decode loop relies on the
        // same pairing.
        tessera_encode(encoder, n + i, recoveryBlocks.data() + uint64_t{i} * kBlockBytes,
                       kBlockBytes, &written);
    }
    tessera_free(encoder);

    // R - 2 originals lost, spread over the message.
    const std::vector<uint8_t> lost = SpreadLosses(n, recovery - 2, n + 1);
    // Allocated and zero-filled before the probe, so its pages belong to the starting reading, not
    // to the decoder's share.
    std::vector<uint8_t> rebuilt(message.size());
    double peak = 0;
    for (auto _ : state) {
        // Has to start as NeedMore in every iteration: both feeding loops run only while it holds
        // and stop at success or an error.
        TesseraResult_t result = Tessera_NeedMore;
        const double added = PeakAddedMiB([&] {
            void* decoder = tessera_decoder_create(nullptr, message.size(), kBlockBytes);
            if (decoder == nullptr) {
                result = Tessera_OOM;
                return;
            }
            for (uint32_t id = 0; id < n && result == Tessera_NeedMore; ++id) {
                if (lost[id]) continue;
                result = tessera_decode(decoder, id, message.data() + uint64_t{id} * kBlockBytes,
                                        kBlockBytes);
            }
            // With n = 1000, 50 originals are lost and 950 are fed, so the 52 recovery blocks
            // bring the total to at most 1002, two more than n.
            for (uint32_t i = 0; i < recovery && result == Tessera_NeedMore; ++i) {
                result = tessera_decode(decoder, n + i,
                                        recoveryBlocks.data() + uint64_t{i} * kBlockBytes,
                                        kBlockBytes);
            }
            if (result == Tessera_Success) {
                result = tessera_recover(decoder, rebuilt.data(), rebuilt.size());
            }
            benchmark::DoNotOptimize(rebuilt.data());
            tessera_free(decoder);
        });
        // A decoder that still wants blocks after the last one also ends up here.
        if (result != Tessera_Success) {
            state.SkipWithError("decoding failed");
            return;
        }
        peak = added > peak ? added : peak;
    }
    // Compared once, outside the timed loop, so it checks the last iteration's output.
    if (rebuilt != message) state.SkipWithError("rebuilt message differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(message.size()));
    state.counters["peak_added_MB"] = peak;
}

BENCHMARK(BM_FirstGenEncode)->ArgName("N")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstGenDecode)->ArgName("N")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
