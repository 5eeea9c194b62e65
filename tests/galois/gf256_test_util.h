// Shared pieces of the GF(256) tests: a field multiply that owes nothing to
// the library's tables, guarded regions that catch writes outside their
// bounds, and the fixture that runs a test once per processor path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "galois/gf256.h"
#include "galois/gf256_testing.h"

namespace gf256_test {

// Shift-and-add product reduced modulo 0x14D: the definition of the field,
// independent of every table.
inline uint8_t RefMul(uint8_t a, uint8_t b) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i)
        if ((b >> i) & 1) r ^= unsigned(a) << i;
    for (int bit = 14; bit >= 8; --bit)
        if (r & (1u << bit)) r ^= 0x14Du << (bit - 8);
    return uint8_t(r);
}

// True when the sanitizer run of the test script is shrinking heavy sweeps.
inline bool Sanitized() {
    const char* v = std::getenv("DULO_SANITIZED");
    return v != nullptr && *v != '\0' && *v != '0';
}

// A region of `length` bytes at `offset` bytes past a 64-byte aligned start,
// with guard bytes on both sides that must never change.
class GuardedRegion {
public:
    static constexpr int kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xC3;

    GuardedRegion(int length, int offset) : length_(length < 0 ? 0 : length), offset_(offset) {
        storage_.assign(size_t(kGuard + offset_ + length_ + kGuard + 64), kGuardByte);
        auto addr = reinterpret_cast<uintptr_t>(storage_.data());
        base_ = size_t((64 - addr % 64) % 64);
    }
    uint8_t* data() { return storage_.data() + base_ + kGuard + offset_; }
    const uint8_t* data() const { return storage_.data() + base_ + kGuard + offset_; }
    int length() const { return length_; }
    uint8_t& operator[](int i) { return data()[i]; }

    void Fill(std::mt19937& rng) {
        for (int i = 0; i < length_; ++i) data()[i] = uint8_t(rng());
    }
    std::vector<uint8_t> Bytes() const { return {data(), data() + length_}; }

    // True when every byte before and after the region still holds the guard.
    bool GuardsIntact() const {
        const uint8_t* p = storage_.data() + base_;
        for (int i = 0; i < kGuard + offset_; ++i)
            if (p[i] != kGuardByte) return false;
        const uint8_t* after = data() + length_;
        for (int i = 0; i < kGuard; ++i)
            if (after[i] != kGuardByte) return false;
        return true;
    }

private:
    std::vector<uint8_t> storage_;
    size_t base_ = 0;
    int length_;
    int offset_;
};

// Runs each test once per processor path (portable, SSSE3, AVX2, AVX-512),
// skipping a path this processor does not have.
class PathTest : public ::testing::TestWithParam<gf256_testing::PathLevel> {
protected:
    void SetUp() override {
        ASSERT_EQ(gf256_init_(2), 0);
        if (!gf256_testing::Supported(GetParam().paths))
            GTEST_SKIP() << "this processor lacks the " << GetParam().name << " path";
        scoped_ = std::make_unique<gf256_testing::ScopedPaths>(GetParam().paths);
    }
    void TearDown() override { scoped_.reset(); }

private:
    std::unique_ptr<gf256_testing::ScopedPaths> scoped_;
};

inline std::string PathLevelName(const ::testing::TestParamInfo<gf256_testing::PathLevel>& info) {
    return info.param.name;
}

// Lengths that cross every stage boundary of every path: all of 0..300, then
// longer odd and even ones. The sanitizer run keeps the short ones only.
inline std::vector<int> SweepLengths() {
    std::vector<int> lengths;
    const int shortMax = Sanitized() ? 140 : 300;
    for (int n = 0; n <= shortMax; ++n) lengths.push_back(n);
    for (int n : {383, 511, 512, 513, 1000, 1023, 4095, 4096, 4133}) lengths.push_back(n);
    return lengths;
}

}  // namespace gf256_test

namespace gf256_testing {
// Names the path in test listings instead of dumping its bytes.
inline void PrintTo(const PathLevel& level, std::ostream* os) { *os << level.name; }
}  // namespace gf256_testing

#define GF256_INSTANTIATE_PATHS(suite) \
    INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::ValuesIn(gf256_testing::kPathLevels), gf256_test::PathLevelName)
