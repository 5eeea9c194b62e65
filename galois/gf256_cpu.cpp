// Part of gf256_setup.h.
// The GF(256) side of processor detection: the process-wide flags that choose
// the vector paths of the region operations, set from the features that
// galois/cpu_features.h detects for the whole program.
#include "galois/cpu_features.h"
#include "galois/gf256.h"
#include "galois/gf256_paths.h"
#include "galois/gf256_setup.h"

namespace {

gf256_detail::ActivePaths g_detected{false, false, false, false, false};

}  // namespace

namespace gf256_detail {

std::atomic<bool> CpuHasSSSE3{false};
std::atomic<bool> CpuHasAVX2{false};
std::atomic<bool> CpuHasTargetAVX512{false};
std::atomic<bool> CpuHasAVX512BW{false};
std::atomic<bool> CpuHasGFNI{false};

ActivePaths DetectedPaths() noexcept { return g_detected; }

void DetectProcessor() noexcept {
    const galois::CpuFeatures& f = galois::DetectedCpuFeatures();
    // The byte shuffles need AVX-512BW beside F; GFNI counts only with both.
    const bool bw = f.avx512f && f.avx2 && f.avx512bw;
    g_detected = {f.ssse3, f.avx2, f.avx512f, bw, bw && f.gfni};
    StoreActivePaths(g_detected);
}

}  // namespace gf256_detail

extern "C" void gf256_select_x86_cpu_features(const GF256CpuidValues* in, GF256CpuFeatures* out) noexcept {
    if (out == nullptr) return;
    *out = GF256CpuFeatures{0, 0, 0, 0};
    if (in == nullptr) return;
    const galois::CpuFeatures f = galois::CpuFeaturesFrom(*in);
    out->HasSSSE3 = f.ssse3 ? 1 : 0;
    out->HasAVX2 = f.avx2 ? 1 : 0;
    out->HasAVX512F = f.avx512f ? 1 : 0;
    out->HasAVX512GFNI = f.avx512f && f.avx512bw && f.gfni ? 1 : 0;
}
