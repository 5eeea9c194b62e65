// The one processor detection of the program: the features read from raw
// CPUID and XCR0 values, and this processor's features against the
// compiler's own query.
#include "galois/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using galois::CpuFeatures;

constexpr uint32_t Bit(unsigned n) { return uint32_t(1) << n; }

// Leaf 1 ECX: PCLMUL 1, SSSE3 9, SSE4.1 19, OSXSAVE 27, AVX 28.
constexpr uint32_t kLeaf1All = Bit(1) | Bit(9) | Bit(19) | Bit(27) | Bit(28);
// Leaf 7 EBX: AVX2 5, AVX-512F 16, SHA 29, AVX-512BW 30, AVX-512VL 31.
constexpr uint32_t kLeaf7EbxAll = Bit(5) | Bit(16) | Bit(29) | Bit(30) | Bit(31);
// Leaf 7 ECX: GFNI 8, VPCLMULQDQ 10.
constexpr uint32_t kLeaf7EcxAll = Bit(8) | Bit(10);

struct Case {
    const char* what;
    GF256CpuidValues raw;
    CpuFeatures want;
};

// Fields in order: ssse3, sse41, pclmul, sha, avx2, vpclmulqdq, avx512f,
// avx512bw, avx512vl, gfni.
constexpr CpuFeatures kNone{};
constexpr CpuFeatures kLegacy{true, true, true, false, false, false, false, false, false, false};
constexpr CpuFeatures kXmmOnly{true, true, true, true, false, false, false, false, false, false};
constexpr CpuFeatures kAvxState{true, true, true, true, true, true, false, false, false, false};
constexpr CpuFeatures kAll{true, true, true, true, true, true, true, true, true, true};

const Case kCases[] = {
    {"nothing reported", {}, kNone},
    {"no leaf 1", {0, kLeaf1All, kLeaf7EbxAll, kLeaf7EcxAll, 0xE7}, kNone},
    {"no leaf 7", {6, kLeaf1All, kLeaf7EbxAll, kLeaf7EcxAll, 0xE7}, kLegacy},
    // The system keeps the wide registers off: SHA works on XMM state anyway.
    {"XCR0 without AVX state", {7, kLeaf1All, kLeaf7EbxAll, kLeaf7EcxAll, 0x3}, kXmmOnly},
    {"no OSXSAVE", {7, kLeaf1All & ~Bit(27), kLeaf7EbxAll, kLeaf7EcxAll, 0xE7}, kXmmOnly},
    {"AVX state only", {7, kLeaf1All, kLeaf7EbxAll, kLeaf7EcxAll, 0x7}, kAvxState},
    {"everything", {7, kLeaf1All, kLeaf7EbxAll, kLeaf7EcxAll, 0xE7}, kAll},
};

void ExpectSame(const CpuFeatures& got, const CpuFeatures& want) {
    EXPECT_EQ(got.ssse3, want.ssse3);
    EXPECT_EQ(got.sse41, want.sse41);
    EXPECT_EQ(got.pclmul, want.pclmul);
    EXPECT_EQ(got.sha, want.sha);
    EXPECT_EQ(got.avx2, want.avx2);
    EXPECT_EQ(got.vpclmulqdq, want.vpclmulqdq);
    EXPECT_EQ(got.avx512f, want.avx512f);
    EXPECT_EQ(got.avx512bw, want.avx512bw);
    EXPECT_EQ(got.avx512vl, want.avx512vl);
    EXPECT_EQ(got.gfni, want.gfni);
}

TEST(CpuFeatures, FollowTheRawValuesAndTheSavedRegisterState) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ExpectSame(galois::CpuFeaturesFrom(c.raw), c.want);
    }
    // One feature bit at a time turns on exactly its feature.
    GF256CpuidValues one{7, Bit(27) | Bit(28), 0, Bit(10), 0xE7};
    CpuFeatures want;
    want.vpclmulqdq = true;
    ExpectSame(galois::CpuFeaturesFrom(one), want);
}

#if defined(__x86_64__)
// The detection agrees with the compiler's, which reads the same registers by
// its own code.
TEST(CpuFeatures, ThisProcessorMatchesTheCompilersQuery) {
    __builtin_cpu_init();
    const CpuFeatures& f = galois::DetectedCpuFeatures();
    EXPECT_EQ(f.ssse3, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(f.sse41, __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(f.pclmul, __builtin_cpu_supports("pclmul") != 0);
    EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(f.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(f.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
    EXPECT_EQ(f.avx512vl, __builtin_cpu_supports("avx512vl") != 0);
#if !defined(__clang__)
    // clang's query knows neither of these.
    EXPECT_EQ(f.sha, __builtin_cpu_supports("sha") != 0);
    EXPECT_EQ(f.vpclmulqdq, __builtin_cpu_supports("vpclmulqdq") != 0);
    EXPECT_EQ(f.gfni, f.avx512f && __builtin_cpu_supports("gfni") != 0);
#endif
    EXPECT_EQ(&f, &galois::DetectedCpuFeatures()) << "detected once";
}
#endif

}  // namespace
