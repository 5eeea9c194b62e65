// Library start-up: the version check, the one setup run shared by racing
// threads, and the region self-test on every path, which must also catch a
// region operation that writes one wrong byte or one byte too many.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "galois/gf256_setup.h"
#include "gf256_test_util.h"

namespace {

TEST(Gf256Init, WrongVersionsAreRefused) {
    for (int version : {1, 3, 0, -2}) EXPECT_EQ(gf256_init_(version), -1) << "version " << version;
    EXPECT_EQ(gf256_init_(2), 0);
    EXPECT_EQ(gf256_init_(2), 0);
}

// In a fresh process: nothing is built before the first gf256_init_(2) (a
// wrong version and a null feature query build nothing), and two threads
// that start the setup together both see it succeed.
[[noreturn]] void FreshProcessStartUp() {
    bool ok = gf256_init_(1) == -1 && gf256_init_(3) == -1;
    gf256_get_active_x86_cpu_features(nullptr);
    ok = ok && GF256Ctx.ExpTable[0] == 0 && GF256Ctx.MulTable[2 * 256 + 3] == 0 && GF256Ctx.Polynomial == 0;
    std::atomic<int> first{99}, second{99};
    std::thread a([&] { first = gf256_init_(2); });
    std::thread b([&] { second = gf256_init_(2); });
    a.join();
    b.join();
    ok = ok && first == 0 && second == 0;
    ok = ok && GF256Ctx.MulTable[0x6C * 256 + 0xAA] == 0x7C && GF256Ctx.Polynomial == 0x14D;
    std::exit(ok ? 0 : 1);
}

TEST(Gf256InitDeathTest, FreshProcessBuildsOnceOnVersionTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FreshProcessStartUp(), ::testing::ExitedWithCode(0), "");
}

class SelfTestPaths : public gf256_test::PathTest {};

TEST_P(SelfTestPaths, PassesOnThisPath) { EXPECT_TRUE(gf256_detail::RegionSelfTest(gf256_detail::LibraryRegionOps())); }

GF256_INSTANTIATE_PATHS(SelfTestPaths);

// Faulty stand-ins: the real operation followed by one flipped byte inside
// the region, or by one byte written just past its end.
enum class Fault { WrongByte, PastEnd };

template <Fault F>
void Spoil(void* dst, int bytes) noexcept {
    static_cast<uint8_t*>(dst)[F == Fault::WrongByte ? bytes / 2 : bytes] ^= 0x01;
}

struct FaultCase {
    const char* name;
    gf256_detail::RegionOps ops;
};

template <Fault F>
std::vector<FaultCase> FaultCases() {
    using gf256_detail::RegionOps;
    std::vector<FaultCase> cases;
    auto with = [](const char* name, auto change) {
        RegionOps ops = gf256_detail::LibraryRegionOps();
        change(ops);
        return FaultCase{name, ops};
    };
    cases.push_back(with("add_mem", [](RegionOps& o) {
        o.add_mem = [](void* d, const void* s, int n) noexcept { gf256_add_mem(d, s, n), Spoil<F>(d, n); };
    }));
    cases.push_back(with("add2_mem", [](RegionOps& o) {
        o.add2_mem = [](void* d, const void* x, const void* y, int n) noexcept {
            gf256_add2_mem(d, x, y, n), Spoil<F>(d, n);
        };
    }));
    cases.push_back(with("addset_mem", [](RegionOps& o) {
        o.addset_mem = [](void* d, const void* x, const void* y, int n) noexcept {
            gf256_addset_mem(d, x, y, n), Spoil<F>(d, n);
        };
    }));
    cases.push_back(with("add_multi_mem", [](RegionOps& o) {
        o.add_multi_mem = [](void* d, const void* const* s, int k, int n) noexcept {
            gf256_add_multi_mem(d, s, k, n), Spoil<F>(d, n);
        };
    }));
    cases.push_back(with("addset_multi_mem", [](RegionOps& o) {
        o.addset_multi_mem = [](void* d, const void* const* s, int k, int n) noexcept {
            gf256_addset_multi_mem(d, s, k, n), Spoil<F>(d, n);
        };
    }));
    cases.push_back(with("muladd_mem", [](RegionOps& o) {
        o.muladd_mem = [](void* d, uint8_t c, const void* s, int n) noexcept {
            gf256_muladd_mem(d, c, s, n), Spoil<F>(d, n);
        };
    }));
    cases.push_back(with("muladd_multi_mem", [](RegionOps& o) {
        o.muladd_multi_mem = [](void* const* d, const uint8_t* c, int k, const void* s, int n) noexcept {
            gf256_muladd_multi_mem(d, c, k, s, n), Spoil<F>(d[k - 1], n);
        };
    }));
    cases.push_back(with("mul_mem", [](RegionOps& o) {
        o.mul_mem = [](void* d, const void* s, uint8_t c, int n) noexcept { gf256_mul_mem(d, s, c, n), Spoil<F>(d, n); };
    }));
    return cases;
}

TEST(SelfTest, CatchesAWrongByteInAnyOperation) {
    ASSERT_EQ(gf256_init_(2), 0);
    for (const FaultCase& c : FaultCases<Fault::WrongByte>())
        EXPECT_FALSE(gf256_detail::RegionSelfTest(c.ops)) << c.name;
    EXPECT_TRUE(gf256_detail::RegionSelfTest(gf256_detail::LibraryRegionOps()));
}

TEST(SelfTest, CatchesAWriteBeyondTheLength) {
    ASSERT_EQ(gf256_init_(2), 0);
    for (const FaultCase& c : FaultCases<Fault::PastEnd>()) EXPECT_FALSE(gf256_detail::RegionSelfTest(c.ops)) << c.name;
    EXPECT_TRUE(gf256_detail::RegionSelfTest(gf256_detail::LibraryRegionOps()));
}

}  // namespace
