// Processor features: the pure mapping from raw CPUID/XCR0 values, the
// detection on this machine against the compiler's own processor query, and
// what gf256_get_active_x86_cpu_features reports.
#include "galois/gf256_setup.h"
#include "gf256_test_util.h"

namespace {

constexpr uint32_t kSSSE3 = 1u << 9, kOSXSAVE = 1u << 27, kAVX = 1u << 28;
constexpr uint32_t kAVX2 = 1u << 5, kAVX512F = 1u << 16, kAVX512BW = 1u << 30;
// GFNI is reported in leaf 7 ECX, while the leaf 7 bits above come from EBX. It therefore stays
// out of kLeaf7All, and each row passes it as a separate value.
constexpr uint32_t kGFNI = 1u << 8;
constexpr uint32_t kLeaf1All = kSSSE3 | kOSXSAVE | kAVX;
constexpr uint32_t kLeaf7All = kAVX2 | kAVX512F | kAVX512BW;

// The raw values run in the order highest basic leaf, leaf 1 ECX, leaf 7 EBX, leaf 7 ECX, XCR0.
struct SelectCase {
    const char* name;
    GF256CpuidValues in;
    GF256CpuFeatures out;  // HasSSSE3, HasAVX2, HasAVX512GFNI, HasAVX512F
};

// A CPUID bit counts only if its leaf exists and, for the wide registers, if XCR0 shows their
// state enabled. AVX2 needs XCR0 bits 1 and 2: 0xE4 has bit 2 but not bit 1, so it drops AVX2 and
// AVX-512 alike. AVX-512 also needs bits 5 to 7: 0xA6 lacks bit 6 and keeps only AVX2. Bit 0 is
// not required, as the rows with 0x6 and 0xE6 show. HasAVX512GFNI needs the F, BW and GFNI bits
// together.
const SelectCase kSelectCases[] = {
    {"everything", {7, kLeaf1All, kLeaf7All, kGFNI, 0xE7}, {1, 1, 1, 1}},
    {"no basic leaves", {0, kLeaf1All, kLeaf7All, kGFNI, 0xE7}, {0, 0, 0, 0}},
    {"ssse3 only", {7, kSSSE3, kLeaf7All, kGFNI, 0xE7}, {1, 0, 0, 0}},
    {"avx state not saved by the os", {7, kSSSE3 | kAVX, kLeaf7All, kGFNI, 0xE7}, {1, 0, 0, 0}},
    {"no avx bit", {7, kSSSE3 | kOSXSAVE, kLeaf7All, kGFNI, 0xE7}, {1, 0, 0, 0}},
    {"ymm state off in xcr0", {7, kLeaf1All, kLeaf7All, kGFNI, 0x3}, {1, 0, 0, 0}},
    {"xmm state off in xcr0", {7, kLeaf1All, kLeaf7All, kGFNI, 0xE4}, {1, 0, 0, 0}},
    {"no avx-512 state", {7, kLeaf1All, kLeaf7All, kGFNI, 0x7}, {1, 1, 0, 0}},
    {"one avx-512 state bit missing", {7, kLeaf1All, kLeaf7All, kGFNI, 0xA6}, {1, 1, 0, 0}},
    {"max leaf 6", {6, kLeaf1All, kLeaf7All, kGFNI, 0xE7}, {1, 0, 0, 0}},
    {"avx-512 without gfni", {7, kLeaf1All, kLeaf7All, 0, 0xE7}, {1, 1, 0, 1}},
    {"gfni without avx-512 bw", {7, kLeaf1All, kAVX2 | kAVX512F, kGFNI, 0xE7}, {1, 1, 0, 1}},
    {"gfni and bw without avx-512 f", {7, kLeaf1All, kAVX2 | kAVX512BW, kGFNI, 0xE7}, {1, 1, 0, 0}},
    {"avx2 without ssse3 bit", {7, kOSXSAVE | kAVX, kAVX2, 0, 0x6}, {0, 1, 0, 0}},
    {"avx-512 f without avx2", {7, kLeaf1All, kAVX512F, 0, 0xE6}, {1, 0, 0, 1}},
};

// Fields are compared by value, not by truth, so a raw mask such as 1 << 9 in place of 1 counts as
// a difference.
bool SameFeatures(const GF256CpuFeatures& a, const GF256CpuFeatures& b) {
    return a.HasSSSE3 == b.HasSSSE3 && a.HasAVX2 == b.HasAVX2 && a.HasAVX512GFNI == b.HasAVX512GFNI &&
           a.HasAVX512F == b.HasAVX512F;
}

TEST(CpuFeatures, SelectMapsRawValues) {
    for (const SelectCase& c : kSelectCases) {
        // 7 is never an expected value, so a field the mapping leaves unwritten fails in every
        // row.
        GF256CpuFeatures out{7, 7, 7, 7};
        gf256_select_x86_cpu_features(&c.in, &out);
        EXPECT_TRUE(SameFeatures(out, c.out))
            << c.name << ": got " << out.HasSSSE3 << out.HasAVX2 << out.HasAVX512GFNI << out.HasAVX512F;
    }
}

TEST(CpuFeatures, SelectWithNullPointers) {
    gf256_select_x86_cpu_features(nullptr, nullptr);
    const GF256CpuidValues in{7, kLeaf1All, kLeaf7All, kGFNI, 0xE7};
    gf256_select_x86_cpu_features(&in, nullptr);
    // Starts as all ones, so the zeros expected below prove that a null input clears the output
    // instead of leaving it alone.
    GF256CpuFeatures out{1, 1, 1, 1};
    gf256_select_x86_cpu_features(nullptr, &out);
    EXPECT_TRUE(SameFeatures(out, {0, 0, 0, 0}));
}

#if defined(__x86_64__)
// The compiler's run-time query reads CPUID and XCR0 on its own: an
// independent opinion of what this processor and operating system allow.
TEST(CpuFeatures, DetectionAgreesWithTheCompilersQuery) {
    ASSERT_EQ(gf256_init_(2), 0);
    __builtin_cpu_init();
    const gf256_detail::ActivePaths hw = gf256_testing::DetectedPaths();
    // The builtin may return any nonzero value for yes, so it is reduced to a bool before the
    // comparison.
    EXPECT_EQ(hw.ssse3, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(hw.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(hw.avx512, __builtin_cpu_supports("avx512f") != 0);

    const GF256CpuidValues raw = gf256_detail::ReadCpuidValues();
    EXPECT_GE(raw.MaxBasicLeaf, 1u);
    // Reading XCR0 without OSXSAVE raises an invalid-opcode fault, so the value has to stay 0
    // unless both bits are set.
    if (!((raw.Leaf1Ecx & kOSXSAVE) && (raw.Leaf1Ecx & kAVX))) {
        EXPECT_EQ(raw.Xcr0, 0u) << "XCR0 read without OSXSAVE";
    }
}
#endif

// The name the version line shows is that of the paths really in use: each
// rung of the ladder the processor can run, and the detected paths again
// once the switch is undone.
TEST(CpuFeatures, ActivePathNameFollowsTheActivePaths) {
    ASSERT_EQ(gf256_init_(2), 0);
    // Paired by index with kPathLevels: a new level needs its name at the same position, and a
    // name left off the end would compile as a null pointer.
    const char* const kNames[gf256_testing::kPathLevelCount] = {
        "portable", "ssse3", "avx2", "avx512f", "avx512bw", "avx512+gfni"};
    // Held as a std::string, so the later checks compare text rather than pointers.
    const std::string detected = gf256_active_path_name();
    const gf256_detail::ActivePaths hw = gf256_testing::DetectedPaths();
    for (int i = 0; i < gf256_testing::kPathLevelCount; ++i) {
        const gf256_testing::PathLevel& level = gf256_testing::kPathLevels[i];
        const gf256_detail::ActivePaths& p = level.paths;
        if (p.ssse3 == hw.ssse3 && p.avx2 == hw.avx2 && p.avx512 == hw.avx512 &&
            p.avx512bw == hw.avx512bw && p.gfni == hw.gfni) {
            EXPECT_EQ(detected, kNames[i]) << "what this processor runs";
        }
        if (!gf256_testing::Supported(p)) continue;
        // Must be a named object: it keeps the switch in force until the end of this iteration,
        // whereas an unnamed temporary would undo it before the name is read.
        gf256_testing::ScopedPaths scoped(p);
        EXPECT_STREQ(gf256_active_path_name(), kNames[i]) << level.name;
    }
    EXPECT_EQ(gf256_active_path_name(), detected) << "scoped paths not restored";
}

TEST(CpuFeatures, ActiveFeaturesFollowTheActivePaths) {
    ASSERT_EQ(gf256_init_(2), 0);
    gf256_get_active_x86_cpu_features(nullptr);
    const gf256_detail::ActivePaths hw = gf256_testing::DetectedPaths();
    GF256CpuFeatures f{9, 9, 9, 9};
    gf256_get_active_x86_cpu_features(&f);
    // The third field is expected to be 0 even where the processor has GFNI.
    EXPECT_TRUE(SameFeatures(f, {hw.ssse3, hw.avx2, 0, hw.avx512}));

    // The test switch narrows what callers are told, too.
    for (const gf256_testing::PathLevel& level : gf256_testing::kPathLevels) {
        // Levels beyond this processor are not skipped here; the expected values are masked with
        // the detected ones instead. A level with avx512 on a machine without it must still report
        // 0.
        gf256_testing::ScopedPaths scoped(level.paths);
        gf256_get_active_x86_cpu_features(&f);
        EXPECT_TRUE(SameFeatures(f, {level.paths.ssse3 && hw.ssse3, level.paths.avx2 && hw.avx2, 0,
                                     level.paths.avx512 && hw.avx512}))
            << level.name;
    }
    gf256_get_active_x86_cpu_features(&f);
    EXPECT_TRUE(SameFeatures(f, {hw.ssse3, hw.avx2, 0, hw.avx512})) << "scoped paths not restored";
}

}  // namespace
