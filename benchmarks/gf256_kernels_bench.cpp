// The multi-source XOR and multiply-add kernels on each processor path, in
// GB/s: over 8 KiB blocks that stay in the first-level cache, and over 8 KiB
// blocks picked at random from a 256 MiB arena, as the solver meets them
// (every call a fresh set, so the blocks come from memory). Bytes count the
// source and destination bytes each call touches once. A path the processor
// lacks is listed as skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "galois/gf256.h"
#include "galois/gf256_testing.h"
#include "gf256_bench_paths.h"

namespace {

using gf256_testing::PathLevel;

constexpr int kBlockBytes = 8192;
constexpr size_t kScatteredArena = size_t(256) << 20;
// Room for 17 distinct blocks: the second-level cache.
constexpr size_t kCachedArena = size_t(17) * kBlockBytes;

// An arena of random bytes and a stream of block addresses in it.
class Arena {
public:
    explicit Arena(size_t bytes) : storage_(bytes + 64), blocks_(bytes / kBlockBytes) {
        std::mt19937_64 rng(11);
        for (size_t i = 0; i + 8 <= storage_.size(); i += 8) {
            const uint64_t word = rng();
            for (int b = 0; b < 8; ++b) storage_[i + b] = uint8_t(word >> (8 * b));
        }
        base_ = storage_.data() + (64 - reinterpret_cast<uintptr_t>(storage_.data()) % 64) % 64;
    }
    // Block k of the arena, wrapping.
    uint8_t* block(size_t k) { return base_ + (k % blocks_) * kBlockBytes; }
    size_t blocks() const { return blocks_; }

private:
    std::vector<uint8_t> storage_;
    size_t blocks_;
    uint8_t* base_ = nullptr;
};

using gf256_bench::EnterPath;

enum class Kernel { AddMulti, AddsetMulti, MulAdd, MulAddMulti };

// One call of the kernel on `count` sources (or destinations) from `picks`.
void RunOnce(Kernel kernel, Arena& arena, const size_t* picks, int count) {
    const void* srcs[16];
    void* dsts[16];
    static const uint8_t kCoefficients[16] = {0x6C, 0x02, 0x8E, 0xF3, 0x11, 0x5A, 0xC7, 0x3D,
                                              0x99, 0x24, 0xB0, 0x47, 0xE5, 0x1F, 0x72, 0xDA};
    uint8_t* first = arena.block(picks[0]);
    for (int j = 0; j < count; ++j) {
        srcs[j] = arena.block(picks[j + 1]);
        dsts[j] = arena.block(picks[j + 1]);
    }
    switch (kernel) {
        case Kernel::AddMulti: gf256_add_multi_mem(first, srcs, count, kBlockBytes); break;
        case Kernel::AddsetMulti: gf256_addset_multi_mem(first, srcs, count, kBlockBytes); break;
        case Kernel::MulAdd: gf256_muladd_mem(arena.block(picks[1]), kCoefficients[0], first, kBlockBytes); break;
        case Kernel::MulAddMulti: gf256_muladd_multi_mem(dsts, kCoefficients, count, first, kBlockBytes); break;
    }
}

int64_t BytesPerCall(Kernel kernel, int count) {
    switch (kernel) {
        case Kernel::AddMulti: return int64_t(count + 2) * kBlockBytes;  // sources, read and write
        case Kernel::AddsetMulti: return int64_t(count + 1) * kBlockBytes;
        case Kernel::MulAdd: return int64_t(3) * kBlockBytes;
        case Kernel::MulAddMulti: return int64_t(2 * count + 1) * kBlockBytes;
    }
    return 0;
}

// The arenas, made once (safely from several benchmark threads at once); each
// thread of a threaded run has a small arena of its own, as each range of a
// segment has its own blocks.
Arena& ScatteredArena() {
    static Arena arena(kScatteredArena);
    return arena;
}
Arena& CachedArena() {
    thread_local Arena arena(kCachedArena);
    return arena;
}

// Runs the kernel over fresh block sets until the state stops.
void RunCalls(benchmark::State& state, Kernel kernel, bool scattered) {
    Arena& arena = scattered ? ScatteredArena() : CachedArena();
    const int count = int(state.range(0));
    const int previous = gf256_set_thread_wide_xor(1);
    // Distinct blocks per call: an odd stride from a random start in the
    // large arena (an odd stride never meets itself within 17 steps of a
    // power-of-two block count), or the first count + 1 blocks of the small.
    std::mt19937_64 rng(5 + uint64_t(state.thread_index()));
    std::vector<size_t> picks(size_t(count) + 1);
    for (auto _ : state) {
        const size_t start = scattered ? rng() % arena.blocks() : 0;
        for (size_t j = 0; j < picks.size(); ++j) picks[j] = start + j * (scattered ? 4099 : 1);
        RunOnce(kernel, arena, picks.data(), count);
        benchmark::ClobberMemory();
    }
    gf256_set_thread_wide_xor(previous);
    state.SetBytesProcessed(int64_t(state.iterations()) * BytesPerCall(kernel, count));
}

void BM_Kernel(benchmark::State& state, PathLevel level, Kernel kernel, bool scattered) {
    if (!EnterPath(state, level)) return;
    const gf256_testing::ScopedPaths scoped(level.paths);
    RunCalls(state, kernel, scattered);
}

// The same on several threads at once, on the path the processor picks: how
// far the machine's caches and memory let the kernels scale with threads,
// which bounds what one segment shared out over a crew can gain. Bytes are
// those of all threads together.
void BM_KernelThreads(benchmark::State& state, Kernel kernel, bool scattered) {
    if (gf256_init_(2) != 0) {
        state.SkipWithError("gf256 start-up self-test failed");
        return;
    }
    RunCalls(state, kernel, scattered);
}

struct KernelCase {
    const char* name;
    Kernel kernel;
    int count;
};
const KernelCase kCases[] = {
    {"add_multi/8", Kernel::AddMulti, 8},     {"add_multi/16", Kernel::AddMulti, 16},
    {"addset_multi/5", Kernel::AddsetMulti, 5}, {"muladd", Kernel::MulAdd, 1},
    {"muladd_multi/4", Kernel::MulAddMulti, 4},
};

void RegisterAll() {
    for (const bool scattered : {false, true}) {
        for (const KernelCase& c : kCases) {
            for (const PathLevel& level : gf256_testing::kPathLevels) {
                const std::string name = std::string("gf256_kernel/") + c.name + "/" +
                                         (scattered ? "scattered256MiB" : "cached") + "/" + level.name;
                benchmark::RegisterBenchmark(name.c_str(), BM_Kernel, level, c.kernel, scattered)->Arg(c.count);
            }
        }
    }
}

void RegisterThreaded() {
    const int most = std::max(1, int(std::thread::hardware_concurrency()));
    for (const bool scattered : {false, true}) {
        const std::string name = std::string("gf256_kernel_threads/add_multi/8/") +
                                 (scattered ? "scattered256MiB" : "cached");
        auto* bench = benchmark::RegisterBenchmark(name.c_str(), BM_KernelThreads, Kernel::AddMulti,
                                                   scattered);
        bench->Arg(8)->UseRealTime();
        for (const int threads : {1, std::max(1, most / 2), most}) bench->Threads(threads);
    }
}

const bool kRegistered = (RegisterAll(), RegisterThreaded(), true);

}  // namespace
