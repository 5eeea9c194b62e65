/*
 * Turns raw CPUID and XCR0 values into feature flags and a cache size. Reading the processor is
 * kept apart from interpreting the values, so CpuFeaturesFrom and L2CacheBytesFrom can be run on
 * made-up input. The Detected functions join the two halves and keep the answer in a
 * function-local static. Off x86-64 the raw values stay zero, which yields no features and a size
 * of 0.
 */
#include "galois/cpu_features.h"

#include "galois/gf256_setup.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace galois {
namespace {

// n must stay below 32, the width of the shifted value.
constexpr uint32_t Bit(unsigned n) { return uint32_t(1) << n; }

constexpr uint32_t kLeaf1EcxPCLMUL = Bit(1);
constexpr uint32_t kLeaf1EcxSSSE3 = Bit(9);
constexpr uint32_t kLeaf1EcxSSE41 = Bit(19);
constexpr uint32_t kLeaf1EcxOSXSAVE = Bit(27);
constexpr uint32_t kLeaf1EcxAVX = Bit(28);
constexpr uint32_t kLeaf7EbxAVX2 = Bit(5);
constexpr uint32_t kLeaf7EbxAVX512F = Bit(16);
constexpr uint32_t kLeaf7EbxSHA = Bit(29);
constexpr uint32_t kLeaf7EbxAVX512BW = Bit(30);
constexpr uint32_t kLeaf7EbxAVX512VL = Bit(31);
constexpr uint32_t kLeaf7EcxGFNI = Bit(8);
constexpr uint32_t kLeaf7EcxVPCLMULQDQ = Bit(10);
// XMM and YMM state enabled.
constexpr uint64_t kXcr0AvxState = 0x6;
// XMM, YMM, opmask and both halves of the 512-bit registers enabled.
constexpr uint64_t kXcr0Avx512State = 0xE6;

}  // namespace

// The early returns form a ladder: flags that need no wide registers come first, then those
// needing the AVX state, then those needing the AVX-512 state. With Xcr0 = 0x7 the AVX test passes
// (0x7 & 0x6 = 0x6), but 0x7 & 0xE6 = 0x6 is not 0xE6, so the last four flags, gfni among them,
// stay false.
CpuFeatures CpuFeaturesFrom(const GF256CpuidValues& raw) noexcept {
    CpuFeatures f;
    if (raw.MaxBasicLeaf == 0) return f;
    f.ssse3 = (raw.Leaf1Ecx & kLeaf1EcxSSSE3) != 0;
    f.sse41 = (raw.Leaf1Ecx & kLeaf1EcxSSE41) != 0;
    f.pclmul = (raw.Leaf1Ecx & kLeaf1EcxPCLMUL) != 0;
    if (raw.MaxBasicLeaf < 7) return f;
    f.sha = (raw.Leaf7Ebx & kLeaf7EbxSHA) != 0;
    // The AVX bit alone shows only what the processor can do; OSXSAVE and XCR0 show that the
    // system saves the registers.
    const bool avxState = (raw.Leaf1Ecx & kLeaf1EcxOSXSAVE) && (raw.Leaf1Ecx & kLeaf1EcxAVX) &&
                          (raw.Xcr0 & kXcr0AvxState) == kXcr0AvxState;
    if (!avxState) return f;
    f.avx2 = (raw.Leaf7Ebx & kLeaf7EbxAVX2) != 0;
    f.vpclmulqdq = (raw.Leaf7Ecx & kLeaf7EcxVPCLMULQDQ) != 0;
    if ((raw.Xcr0 & kXcr0Avx512State) != kXcr0Avx512State) return f;
    f.avx512f = (raw.Leaf7Ebx & kLeaf7EbxAVX512F) != 0;
    f.avx512bw = (raw.Leaf7Ebx & kLeaf7EbxAVX512BW) != 0;
    f.avx512vl = (raw.Leaf7Ebx & kLeaf7EbxAVX512VL) != 0;
    f.gfni = (raw.Leaf7Ecx & kLeaf7EcxGFNI) != 0;
    return f;
}

}  // namespace galois

namespace gf256_detail {

GF256CpuidValues ReadCpuidValues() noexcept {
    GF256CpuidValues v{};
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    v.MaxBasicLeaf = eax;
    if (v.MaxBasicLeaf == 0) return v;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    v.Leaf1Ecx = ecx;
    // XGETBV faults as an invalid instruction while OSXSAVE is clear, so the bit is tested first.
    // When skipped, Xcr0 stays 0 and CpuFeaturesFrom drops the wide features.
    if ((v.Leaf1Ecx & galois::kLeaf1EcxOSXSAVE) && (v.Leaf1Ecx & galois::kLeaf1EcxAVX)) {
        uint32_t lo = 0, hi = 0;
        // XGETBV by its encoding, so the file needs no XSAVE target.
        __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
        v.Xcr0 = (uint64_t(hi) << 32) | lo;
    }
    // Asking for a leaf above the maximum can return another leaf's data, which would read as
    // false features.
    if (v.MaxBasicLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        v.Leaf7Ebx = ebx;
        v.Leaf7Ecx = ecx;
    }
#endif
    return v;
}

}  // namespace gf256_detail

namespace galois {

const CpuFeatures& DetectedCpuFeatures() noexcept {
    static const CpuFeatures features = CpuFeaturesFrom(gf256_detail::ReadCpuidValues());
    return features;
}

uint64_t L2CacheBytesFrom(uint32_t maxExtendedLeaf, uint32_t leaf80000006Ecx) noexcept {
    if (maxExtendedLeaf < 0x80000006u) return 0;
    // An ECX of 0x02006040 gives 0x0200 = 512 KiB, that is 524288 bytes.
    return uint64_t{leaf80000006Ecx >> 16} * 1024;
}

uint64_t DetectedL2CacheBytes() noexcept {
    static const uint64_t bytes = [] {
#if defined(__x86_64__)
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        __cpuid(0x80000000u, eax, ebx, ecx, edx);
        const uint32_t maxExtended = eax;
        // Checked before the leaf is queried, as its registers mean nothing on a processor that
        // lacks it.
        if (maxExtended < 0x80000006u) return uint64_t{0};
        __cpuid(0x80000006u, eax, ebx, ecx, edx);
        return L2CacheBytesFrom(maxExtended, ecx);
#else
        return uint64_t{0};
#endif
    }();
    return bytes;
}

}  // namespace galois
