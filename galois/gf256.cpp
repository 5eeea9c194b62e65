// Start-up of the GF(256) library: the one setup run per process and its
// public entries. The run is a function-local static, so it happens
// exactly once however many threads arrive together, everyone waits for its
// end, and it cannot fail as a mechanism; its result is final.
#include "galois/gf256.h"
#include "galois/gf256_paths.h"
#include "galois/gf256_setup.h"

namespace {

constexpr int kInterfaceVersion = 2;
constexpr int kInitOk = 0;
constexpr int kInitWrongVersion = -1;
constexpr int kInitSelfTestFailed = -3;

int RunSetup() noexcept {
    using namespace gf256_detail;
    DetectProcessor();
    BuildTables(GF256Ctx);
    if (!CheckTables(GF256Ctx)) return kInitSelfTestFailed;
    return RegionSelfTest(LibraryRegionOps()) ? kInitOk : kInitSelfTestFailed;
}

int SetupResult() noexcept {
    static const int result = RunSetup();
    return result;
}

}  // namespace

extern "C" {

int gf256_init_(int version) noexcept {
    if (version != kInterfaceVersion) return kInitWrongVersion;
    return SetupResult();
}

void gf256_get_active_x86_cpu_features(GF256CpuFeatures* out) noexcept {
    if (out == nullptr) return;
    *out = GF256CpuFeatures{0, 0, 0, 0};
    // No vector path is reported on the strength of an unverified setup.
    if (SetupResult() != kInitOk) return;
    const gf256_detail::ActivePaths paths = gf256_detail::LoadActivePaths();
    out->HasSSSE3 = paths.ssse3 ? 1 : 0;
    out->HasAVX2 = paths.avx2 ? 1 : 0;
    out->HasAVX512F = paths.avx512 ? 1 : 0;
}

const char* gf256_active_path_name(void) noexcept {
    if (SetupResult() != kInitOk) return "none (self-test failed)";
    const gf256_detail::ActivePaths paths = gf256_detail::LoadActivePaths();
    if (paths.gfni) return "avx512+gfni";
    if (paths.avx512bw) return "avx512bw";
    if (paths.avx512) return "avx512f";
    if (paths.avx2) return "avx2";
    if (paths.ssse3) return "ssse3";
    return "portable";
}

}  // extern "C"
