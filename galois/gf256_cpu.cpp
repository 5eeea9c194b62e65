// Part of gf256_setup.h.
// Processor detection for the GF(256) region operations: raw CPUID and XCR0
// values, their mapping to features, and the process-wide flags that choose
// the vector paths. XCR0 is read only after CPUID says the operating system
// saves extended state, so a processor or a virtual machine that reports AVX
// but keeps its registers off never takes an AVX path; and because the flags
// follow what the processor and XCR0 actually report, a run under an
// emulator that hides AVX-512 simply takes the AVX2 path.
#include "galois/gf256.h"
#include "galois/gf256_paths.h"
#include "galois/gf256_setup.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

constexpr uint32_t Bit(unsigned n) { return uint32_t(1) << n; }

constexpr uint32_t kLeaf1EcxSSSE3 = Bit(9);
constexpr uint32_t kLeaf1EcxOSXSAVE = Bit(27);
constexpr uint32_t kLeaf1EcxAVX = Bit(28);
constexpr uint32_t kLeaf7EbxAVX2 = Bit(5);
constexpr uint32_t kLeaf7EbxAVX512F = Bit(16);
constexpr uint32_t kLeaf7EbxAVX512BW = Bit(30);
constexpr uint32_t kLeaf7EcxGFNI = Bit(8);
// XMM and YMM state enabled.
constexpr uint64_t kXcr0AvxState = 0x6;
// XMM, YMM, opmask and both halves of the 512-bit registers enabled.
constexpr uint64_t kXcr0Avx512State = 0xE6;

gf256_detail::ActivePaths g_detected{false, false, false, false, false};

}  // namespace

namespace gf256_detail {

std::atomic<bool> CpuHasSSSE3{false};
std::atomic<bool> CpuHasAVX2{false};
std::atomic<bool> CpuHasTargetAVX512{false};
std::atomic<bool> CpuHasAVX512BW{false};
std::atomic<bool> CpuHasGFNI{false};

ActivePaths DetectedPaths() noexcept { return g_detected; }

GF256CpuidValues ReadCpuidValues() noexcept {
    GF256CpuidValues v{};
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    v.MaxBasicLeaf = eax;
    if (v.MaxBasicLeaf == 0) return v;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    v.Leaf1Ecx = ecx;
    if ((v.Leaf1Ecx & kLeaf1EcxOSXSAVE) && (v.Leaf1Ecx & kLeaf1EcxAVX)) {
        uint32_t lo = 0, hi = 0;
        // XGETBV by its encoding, so the file needs no XSAVE target.
        __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
        v.Xcr0 = (uint64_t(hi) << 32) | lo;
    }
    if (v.MaxBasicLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        v.Leaf7Ebx = ebx;
        v.Leaf7Ecx = ecx;
    }
#endif
    return v;
}

void DetectProcessor() noexcept {
    const GF256CpuidValues raw = ReadCpuidValues();
    GF256CpuFeatures f;
    gf256_select_x86_cpu_features(&raw, &f);
    // The byte shuffles need AVX-512BW beside F; GFNI counts only with both.
    const bool bw = f.HasAVX512F != 0 && f.HasAVX2 != 0 && (raw.Leaf7Ebx & kLeaf7EbxAVX512BW) != 0;
    g_detected = {f.HasSSSE3 != 0, f.HasAVX2 != 0, f.HasAVX512F != 0, bw, bw && f.HasAVX512GFNI != 0};
    StoreActivePaths(g_detected);
}

}  // namespace gf256_detail

extern "C" void gf256_select_x86_cpu_features(const GF256CpuidValues* in, GF256CpuFeatures* out) noexcept {
    if (out == nullptr) return;
    *out = GF256CpuFeatures{0, 0, 0, 0};
    if (in == nullptr || in->MaxBasicLeaf == 0) return;
    const uint32_t ssse3 = (in->Leaf1Ecx & kLeaf1EcxSSSE3) ? 1 : 0;
    out->HasSSSE3 = ssse3;
    const bool avxEnabled = (in->Leaf1Ecx & kLeaf1EcxOSXSAVE) && (in->Leaf1Ecx & kLeaf1EcxAVX) &&
                            (in->Xcr0 & kXcr0AvxState) == kXcr0AvxState;
    if (!avxEnabled || in->MaxBasicLeaf <= 6) return;
    out->HasAVX2 = (in->Leaf7Ebx & kLeaf7EbxAVX2) ? 1 : 0;
    if ((in->Xcr0 & kXcr0Avx512State) != kXcr0Avx512State) return;
    out->HasAVX512F = (in->Leaf7Ebx & kLeaf7EbxAVX512F) ? 1 : 0;
    const bool gfni = (in->Leaf7Ebx & kLeaf7EbxAVX512F) && (in->Leaf7Ebx & kLeaf7EbxAVX512BW) &&
                      (in->Leaf7Ecx & kLeaf7EcxGFNI);
    out->HasAVX512GFNI = gfni ? 1 : 0;
}
