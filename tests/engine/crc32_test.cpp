/*
 * Runs each CRC-32 routine in one table through the same checks, with zlib's crc32_z as the judge
 * of the results. For each table row the fixture settles on one function pointer before the test
 * body starts, or skips the test when the processor lacks the routine. The bodies then vary
 * length, alignment, start value and split point over seeded random bytes, so a failure repeats. A
 * last test checks the list of variants itself, which the fixture searches by name.
 */
#include "engine/checksum/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "support/rerun_self.h"

// The 512-bit folding steps on four 128-bit lanes (crc32_fold512_emulated.cpp).
std::uint32_t crc32Fold512OnFourLanes(const void* data, std::size_t length, std::uint32_t start);

namespace {

// zlib is the independent reference.
std::uint32_t reference(const unsigned char* p, std::size_t n, std::uint32_t start) {
  return static_cast<std::uint32_t>(crc32_z(start, p, n));
}

// Random bytes in a 64-byte-aligned buffer, so that offsets 0..63 reach every
// alignment the routines distinguish.
class AlignedBytes {
 public:
  // The 64 spare bytes let a read of n bytes start at any offset up to 63 and stay inside the
  // buffer.
  explicit AlignedBytes(std::size_t n, std::uint64_t seed = 1)
      : data_(new (std::align_val_t(64)) unsigned char[n + 64]) {
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < n + 64; ++i) data_[i] = static_cast<unsigned char>(random());
  }
  const unsigned char* at(std::size_t offset) const { return data_.get() + offset; }

 private:
  struct Free {
    // Memory from the aligned new[] must go back through the matching aligned delete[], which
    // unique_ptr's default deleter would not call.
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };
  std::unique_ptr<unsigned char[], Free> data_;
};

struct Routine {
  const char* label;
  const char* variantName;  // looked up in crc32Variants; null when always present
  dulo::Crc32Fn fn;         // used when variantName is null
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the struct's
// raw bytes.
void PrintTo(const Routine& r, std::ostream* os) { *os << r.label; }

std::uint32_t dispatched(const void* d, std::size_t n, std::uint32_t s) {
  return dulo::crc32(d, n, s);
}

const Routine kRoutines[] = {
    {"SliceBy8", nullptr, &dulo::detail::crc32SliceBy8},
    {"SsePclmulqdq", "sse-pclmulqdq", nullptr},
    {"Avx512Vpclmulqdq", "avx512-vpclmulqdq", nullptr},
    {"Fold512OnFourLanes", "sse-pclmulqdq", &crc32Fold512OnFourLanes},
    {"Dispatched", nullptr, &dispatched},
};

class Crc32Routine : public ::testing::TestWithParam<Routine> {
 protected:
  void SetUp() override {
    const Routine& r = GetParam();
    fn_ = r.variantName == nullptr ? r.fn : nullptr;
    if (r.variantName == nullptr) return;
    const dulo::Crc32Variant* list = nullptr;
    const std::size_t count = dulo::crc32Variants(list);
    for (std::size_t i = 0; i < count; ++i)
      if (std::strcmp(list[i].name, r.variantName) == 0) fn_ = r.fn != nullptr ? r.fn : list[i].fn;
    // Skipping in SetUp keeps the test body from running, so a null fn_ is never called.
    if (fn_ == nullptr) GTEST_SKIP() << "this processor cannot run " << r.variantName;
  }
  dulo::Crc32Fn fn_ = nullptr;
};

TEST_P(Crc32Routine, CheckValueAndEmptyInput) {
  EXPECT_EQ(fn_("123456789", 9, 0), 0xCBF43926u);
  for (std::uint32_t start : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu})
    EXPECT_EQ(fn_("", 0, start), start);
}

TEST_P(Crc32Routine, MatchesZlibForEveryShortLengthAndAlignment) {
  const std::size_t maxLength = 700;
  AlignedBytes bytes(maxLength + 64, 2);
  std::mt19937 random(3);
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (std::size_t n = 0; n <= maxLength; ++n) {
      const std::uint32_t start = n % 3 == 0 ? 0u : static_cast<std::uint32_t>(random());
      const unsigned char* p = bytes.at(offset);
      ASSERT_EQ(fn_(p, n, start), reference(p, n, start))
          << "offset " << offset << ", length " << n << ", start " << start;
    }
  }
}

TEST_P(Crc32Routine, MatchesZlibForLargeLengths) {
  const std::size_t kLengths[] = {
      4095, 4096, 65536 + 7, 1048576 + 13, 3 * 1048576 + 255, 16 * 1048576 + 3};
  // The longest read ends at 63 + 16 MiB + 3, which is 66 bytes past 16 MiB, so it also relies on
  // the constructor's spare bytes.
  AlignedBytes bytes(16 * 1048576 + 64, 4);
  for (std::size_t n : kLengths) {
    for (std::size_t offset : {0, 1, 8, 37, 63}) {
      const unsigned char* p = bytes.at(offset);
      ASSERT_EQ(fn_(p, n, 0x12345678u), reference(p, n, 0x12345678u))
          << "offset " << offset << ", length " << n;
    }
  }
}

TEST_P(Crc32Routine, ContinuingFromAnySplitGivesTheWhole) {
  const std::size_t n = 1500;
  AlignedBytes bytes(n, 5);
  const unsigned char* p = bytes.at(3);
  const std::uint32_t whole = fn_(p, n, 0);
  ASSERT_EQ(whole, reference(p, n, 0));
  // The first part's CRC is the second part's start value; splits 0 and n leave one side empty.
  for (std::size_t split = 0; split <= n; ++split)
    ASSERT_EQ(fn_(p + split, n - split, fn_(p, split, 0)), whole) << "split at " << split;
}

INSTANTIATE_TEST_SUITE_P(AllRoutines, Crc32Routine, ::testing::ValuesIn(kRoutines),
                         [](const ::testing::TestParamInfo<Routine>& info) {
                           // GoogleTest allows no dashes in these names, so the label serves here
                           // rather than variantName.
                           return info.param.label;
                         });

TEST(Crc32Variants, ListThisProcessorsRoutinesTableFirst) {
  const dulo::Crc32Variant* list = nullptr;
  const std::size_t count = dulo::crc32Variants(list);
  ASSERT_GE(count, 1u);
  ASSERT_LE(count, 3u);
  EXPECT_STREQ(list[0].name, "slice-by-8");
  // Counts the entries accounted for and indexes the next one: with both processor features the
  // names sit at 1 and 2, and it ends at 3.
  std::size_t expected = 1;
  if (dulo::detail::cpuHasPclmul()) {
    EXPECT_STREQ(list[expected++].name, "sse-pclmulqdq");
  }
  if (dulo::detail::cpuHasVpclmulAvx512()) {
    EXPECT_STREQ(list[expected++].name, "avx512-vpclmulqdq");
  }
  EXPECT_EQ(count, expected);
  const dulo::Crc32Variant* again = nullptr;
  EXPECT_EQ(dulo::crc32Variants(again), count);
  EXPECT_EQ(again, list);
}

}  // namespace
