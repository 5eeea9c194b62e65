// Entry of the console program. Until the command layer arrives it starts the
// GF(256) library and reports the processor paths it chose and whether its
// start-up self-test passed: exit 0 when it did, 2 when it did not.
#include <cstdio>

#include "galois/gf256.h"

namespace {
const char* YesNo(uint32_t flag) { return flag ? "yes" : "no"; }
}  // namespace

int main() {
    const int result = gf256_init_(2);
    GF256CpuFeatures features;
    gf256_get_active_x86_cpu_features(&features);
    std::printf("gf256: SSSE3 %s, AVX2 %s, AVX-512 %s; self-test %s\n", YesNo(features.HasSSSE3),
                YesNo(features.HasAVX2), YesNo(features.HasAVX512F), result == 0 ? "OK" : "FAILED");
    return result == 0 ? 0 : 2;
}
