// The processor paths of the GF(256) region operations: the flags that choose
// them and the vector kernels behind them. Internal to galois, its tests and
// its benchmarks; everybody else uses gf256.h.
//
// Threads: the flags are written by the one-time setup (and by the test-only
// switch of gf256_testing.h) and read by every region operation once per
// call, as relaxed atomics: on x86 that is the same single byte load, and a
// thread that runs before the setup simply reads false and takes the plain
// path. The kernels keep no state.
//
// Each kernel is compiled for its own instruction set by a target attribute
// and must be reached only through a flag that says the processor has it.
// The single-source and multi-destination kernels do the largest multiple of
// their vector width that fits in bytes and return how much that was; the
// caller finishes the rest.
#pragma once

#include <atomic>
#include <cstdint>

#include "galois/gf256.h"

namespace gf256_detail {

extern std::atomic<bool> CpuHasSSSE3;
extern std::atomic<bool> CpuHasAVX2;
extern std::atomic<bool> CpuHasTargetAVX512;
extern std::atomic<bool> CpuHasAVX512BW;
extern std::atomic<bool> CpuHasGFNI;

// One snapshot of the flags, taken once per region operation. Each flag
// implies the ones before it: avx512 is AVX-512F (the XOR kernels), avx512bw
// adds the byte shuffles of the 64-byte multiplies, gfni the affine
// multiplies on 64-byte vectors.
struct ActivePaths {
    bool ssse3;
    bool avx2;
    bool avx512;
    bool avx512bw = false;
    bool gfni = false;
};

inline ActivePaths LoadActivePaths() noexcept {
    return {CpuHasSSSE3.load(std::memory_order_relaxed), CpuHasAVX2.load(std::memory_order_relaxed),
            CpuHasTargetAVX512.load(std::memory_order_relaxed), CpuHasAVX512BW.load(std::memory_order_relaxed),
            CpuHasGFNI.load(std::memory_order_relaxed)};
}

inline void StoreActivePaths(ActivePaths paths) noexcept {
    CpuHasSSSE3.store(paths.ssse3, std::memory_order_relaxed);
    CpuHasAVX2.store(paths.avx2, std::memory_order_relaxed);
    CpuHasTargetAVX512.store(paths.avx512, std::memory_order_relaxed);
    CpuHasAVX512BW.store(paths.avx512bw, std::memory_order_relaxed);
    CpuHasGFNI.store(paths.gfni, std::memory_order_relaxed);
}

// What processor detection found, kept so the test switch can only ever turn
// paths off, never on beyond the hardware. Written once by the setup.
ActivePaths DetectedPaths() noexcept;

// Number of threads whose wide-XOR switch is on; a cheap test that lets the
// multi-source XOR skip the thread-local read while nobody uses the switch.
extern std::atomic<int32_t> WideXorThreadCount;

// True when the calling thread has turned its wide-XOR switch on.
bool ThreadAllowsWideXor() noexcept;

// Most sources one wide kernel takes.
constexpr int kMaxWideSources = 16;

#if defined(__x86_64__)

// SSSE3: 16-byte shuffle multiplies.
int gf256_mul_mem_ssse3_target(uint8_t* dst, const uint8_t* src, uint8_t c, int bytes) noexcept;
// 32 bytes per step, then at most one 16-byte block.
int gf256_muladd_mem_ssse3_target(uint8_t* dst, uint8_t c, const uint8_t* src, int bytes) noexcept;
// Bytes [offset, end) of every destination, end - offset a multiple of 16.
void gf256_muladd_multi_mem_ssse3_target(void* const* dsts, const uint8_t* coefficients, int count,
                                         const uint8_t* src, int offset, int end) noexcept;

// AVX2: 32-byte XORs and shuffle multiplies.
int gf256_add_mem_avx2_target(uint8_t* dst, const uint8_t* src, int bytes) noexcept;
int gf256_add2_mem_avx2_target(uint8_t* dst, const uint8_t* x, const uint8_t* y, int bytes) noexcept;
int gf256_addset_mem_avx2_target(uint8_t* dst, const uint8_t* x, const uint8_t* y, int bytes) noexcept;
int gf256_mul_mem_avx2_target(uint8_t* dst, const uint8_t* src, uint8_t c, int bytes) noexcept;
int gf256_muladd_mem_avx2_target(uint8_t* dst, uint8_t c, const uint8_t* src, int bytes) noexcept;
int gf256_muladd_multi_mem_avx2_target(void* const* dsts, const uint8_t* coefficients, int count,
                                       const uint8_t* src, int bytes) noexcept;

// AVX-512BW: 64-byte shuffle multiply-adds; GFNI: the same with one affine
// instruction per 64 bytes. They do the largest multiple of 64 and return it.
int gf256_muladd_mem_avx512bw_target(uint8_t* dst, uint8_t c, const uint8_t* src, int bytes) noexcept;
int gf256_muladd_multi_mem_avx512bw_target(void* const* dsts, const uint8_t* coefficients, int count,
                                           const uint8_t* src, int bytes) noexcept;
int gf256_muladd_mem_gfni_target(uint8_t* dst, uint8_t c, const uint8_t* src, int bytes) noexcept;
int gf256_muladd_multi_mem_gfni_target(void* const* dsts, const uint8_t* coefficients, int count,
                                       const uint8_t* src, int bytes) noexcept;

// The 8x8 bit matrix of multiplying by c, as the affine instruction takes it:
// byte 7 - i holds row i, whose bit j is bit i of c * 2^j.
uint64_t AffineMatrixOf(uint8_t c) noexcept;

// Wide multi-source XOR kernels, one instance per source count. They accept
// any length of 0 or more; the dispatch hands them at least 32 (AVX2) or 64
// (AVX-512) bytes.
using MultiXorKernel = void (*)(uint8_t* dst, const void* const* srcs, int bytes) noexcept;
// Indexed by source count; entries below 3 are null.
extern const MultiXorKernel kAddMultiAvx2Kernels[kMaxWideSources + 1];
extern const MultiXorKernel kAddsetMultiAvx2Kernels[kMaxWideSources + 1];
extern const MultiXorKernel kAddMultiAvx512Kernels[kMaxWideSources + 1];
extern const MultiXorKernel kAddsetMultiAvx512Kernels[kMaxWideSources + 1];

#endif  // __x86_64__

}  // namespace gf256_detail
