// Throughput of the GF(256) region operations on each processor path, over
// cache-resident regions of 4 KiB and 64 KiB on one core. Bytes per second
// count the destination bytes for the single-source operations and the
// source bytes read for the multi-source XOR. A path the processor lacks is
// listed as skipped, so the report shows what could not be measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "galois/gf256.h"
#include "galois/gf256_testing.h"
#include "gf256_bench_paths.h"

namespace {

using gf256_testing::PathLevel;

constexpr int kSizes[] = {4 << 10, 64 << 10};
constexpr uint8_t kCoefficient = 0x6C;

// Regions of n random bytes in one arena, 64-byte aligned and staggered so
// that no two start at the same offset modulo 4 KiB: loads that alias a
// recent store in the low address bits would stall and measure the arena,
// not the kernel.
class Regions {
public:
    Regions(int count, int n) : stride_(size_t(n) + 4096 + 1088) {
        storage_.resize(stride_ * size_t(count) + 64);
        std::mt19937 rng(7);
        for (auto& b : storage_) b = uint8_t(rng());
        base_ = storage_.data() + (64 - reinterpret_cast<uintptr_t>(storage_.data()) % 64) % 64;
    }
    uint8_t* at(int k) { return base_ + stride_ * size_t(k); }

private:
    size_t stride_;
    std::vector<uint8_t> storage_;
    uint8_t* base_ = nullptr;
};

using gf256_bench::EnterPath;

// One single-source operation over range(0) bytes.
using SingleOp = void (*)(uint8_t* dst, const uint8_t* src, int bytes);

void BM_Single(benchmark::State& state, PathLevel level, SingleOp op) {
    if (!EnterPath(state, level)) return;
    gf256_testing::ScopedPaths scoped(level.paths);
    const int n = int(state.range(0));
    Regions regions(2, n);
    uint8_t* dst = regions.at(0);
    const uint8_t* src = regions.at(1);
    for (auto _ : state) {
        op(dst, src, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

struct SingleCase {
    const char* name;
    SingleOp op;
};
const SingleCase kSingleCases[] = {
    {"gf256_muladd_mem", [](uint8_t* d, const uint8_t* s, int n) { gf256_muladd_mem(d, kCoefficient, s, n); }},
    {"gf256_mul_mem", [](uint8_t* d, const uint8_t* s, int n) { gf256_mul_mem(d, s, kCoefficient, n); }},
    {"gf256_add_mem", [](uint8_t* d, const uint8_t* s, int n) { gf256_add_mem(d, s, n); }},
};

// Multi-source add of range(1) sources with the thread's wide switch set as
// asked; the switch only matters where the processor has AVX2.
void BM_AddMulti(benchmark::State& state, PathLevel level, bool wide) {
    if (!EnterPath(state, level)) return;
    gf256_testing::ScopedPaths scoped(level.paths);
    const int n = int(state.range(0));
    const int count = int(state.range(1));
    Regions regions(count + 1, n);
    uint8_t* dst = regions.at(0);
    std::vector<const void*> srcs;
    for (int j = 1; j <= count; ++j) srcs.push_back(regions.at(j));
    const int previous = gf256_set_thread_wide_xor(wide ? 1 : 0);
    for (auto _ : state) {
        gf256_add_multi_mem(dst, srcs.data(), count, n);
        benchmark::ClobberMemory();
    }
    gf256_set_thread_wide_xor(previous);
    state.SetBytesProcessed(int64_t(state.iterations()) * n * count);
}

void RegisterAll() {
    for (const PathLevel& level : gf256_testing::kPathLevels) {
        const std::string path = level.name;
        for (int size : kSizes) {
            for (const SingleCase& c : kSingleCases)
                benchmark::RegisterBenchmark((std::string(c.name) + "/" + path).c_str(), BM_Single, level, c.op)
                    ->Arg(size);
            for (int count : {8, 16}) {
                benchmark::RegisterBenchmark(("gf256_add_multi_mem/wide/" + path).c_str(), BM_AddMulti, level, true)
                    ->Args({size, count});
                benchmark::RegisterBenchmark(("gf256_add_multi_mem/plain/" + path).c_str(), BM_AddMulti, level, false)
                    ->Args({size, count});
            }
        }
    }
}

const bool kRegistered = (RegisterAll(), true);

}  // namespace
