// The processor features every vector path of the program rests on - the
// GF(256) region operations, the codec (through them), CRC-32 and SHA-256 -
// detected in this one place. A feature that needs the wide registers counts
// only when the operating system saves them (XCR0, read after CPUID reports
// OSXSAVE), so a processor or virtual machine that keeps them off, or an
// emulator that hides AVX-512, gets the narrower paths.
//
// Also the size of a core's second-level cache, which the codec sizes its
// cache-blocked work by.
//
// Threads: DetectedCpuFeatures and DetectedL2CacheBytes read the processor once, on first use,
// safely against concurrent first use; the result never changes. CpuFeaturesFrom is a pure
// function.
#pragma once

#include "galois/gf256.h"

namespace galois {

struct CpuFeatures {
    bool ssse3 = false;
    bool sse41 = false;
    bool pclmul = false;
    bool sha = false;         // the SHA extension (SHA-256 rounds)
    bool avx2 = false;        // with the AVX register state saved
    bool vpclmulqdq = false;  // with the AVX register state saved
    bool avx512f = false;     // this and the two below: with the AVX-512 state saved
    bool avx512bw = false;
    bool avx512vl = false;
    bool gfni = false;
};

// The features the raw CPUID and XCR0 values report; all false for zeros.
CpuFeatures CpuFeaturesFrom(const GF256CpuidValues& raw) noexcept;

// This processor's features (all false off x86-64).
const CpuFeatures& DetectedCpuFeatures() noexcept;

// The size of one core's second-level cache from CPUID leaf 0x80000006
// (ECX bits 31..16, in KiB, as both AMD and Intel report it), given the
// highest extended leaf and that leaf's ECX; 0 when the processor does not
// say.
uint64_t L2CacheBytesFrom(uint32_t maxExtendedLeaf, uint32_t leaf80000006Ecx) noexcept;
// This processor's (read once; 0 off x86-64 or when it does not say).
uint64_t DetectedL2CacheBytes() noexcept;

}  // namespace galois
