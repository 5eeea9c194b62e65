/*
 * Checks the rolling CRC-32 against slower computations of the same results: its tables against a
 * byte-by-byte construction, and the value after each slide against a CRC computed afresh over the
 * window. A set of tables belongs to one window length, and a rolling CRC is built from the tables
 * and a pointer to its first window. From then on the caller tracks the position and hands each
 * slide the two bytes at the window's ends. The table cache is checked by address for reuse and by
 * content for correctness.
 */
#include "engine/checksum/rolling_crc32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "engine/checksum/crc32.h"

namespace {

std::vector<unsigned char> randomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(random());
  return v;
}

// The tables as first defined: each byte shifted through W - 1 zero bytes one
// step at a time (256 x W steps).
dulo::RollingCrc32Tables slowTables(std::uint64_t w) {
  // Built for window 0 only to get an object: the window, all 256 entries and the preset are
  // overwritten below, so no compared field comes from the constructor being tested.
  dulo::RollingCrc32Tables t(0);
  t.window = w;
  for (std::uint32_t x = 0; x < 256; ++x) {
    std::uint32_t r = dulo::detail::kCrc32Tables[0][x];
    // Counts from 1 because the table lookup already takes in the byte itself: w = 3 gives two
    // zero steps. Windows 0 and 1 both run no step, so they differ only in the preset.
    for (std::uint64_t i = 1; i < w; ++i) r = dulo::detail::crc32ByteStep(r, 0);
    t.out[x] = r;
  }
  t.preset = 0xFFFFFFFFu;
  for (std::uint64_t i = 0; i < w; ++i) t.preset = dulo::detail::crc32ByteStep(t.preset, 0);
  return t;
}

void expectSameTables(const dulo::RollingCrc32Tables& a, const dulo::RollingCrc32Tables& b) {
  ASSERT_EQ(a.window, b.window);
  EXPECT_EQ(a.preset, b.preset) << "window " << a.window;
  for (int x = 0; x < 256; ++x)
    ASSERT_EQ(a.out[x], b.out[x]) << "window " << a.window << ", byte " << x;
}

TEST(RollingCrc32Tables, EqualTheByteByByteConstruction) {
  const std::uint64_t kWindows[] = {0, 1, 2, 3, 7, 17, 64, 255, 256, 1000, 4096, 8191, 8192, 12345};
  for (std::uint64_t w : kWindows) expectSameTables(dulo::RollingCrc32Tables(w), slowTables(w));
}

// Too large for the slow construction: one more zero byte must be one more
// byte step of every entry and of the preset.
TEST(RollingCrc32Tables, HugeWindowsAgreeWithTheirNeighbours) {
  for (std::uint64_t w :
       {std::uint64_t(1) << 30, (std::uint64_t(1) << 30) + 12345, std::uint64_t(1) << 40}) {
    // The slow tables would take 2^38 steps for a window of 2^30, while comparing neighbours takes
    // 257 whatever the length.
    const dulo::RollingCrc32Tables t(w), next(w + 1);
    EXPECT_EQ(next.preset, dulo::detail::crc32ByteStep(t.preset, 0)) << w;
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(next.out[x], dulo::detail::crc32ByteStep(t.out[x], 0)) << w;
  }
}

// After every slide of a random walk, either way, the value is the CRC-32 of
// the window it now covers.
TEST(RollingCrc32, AnySequenceOfSlidesGivesTheWindowsCrc) {
  struct Case {
    std::size_t window;
    std::size_t span;  // window positions 0..span
    int slides;
  };
  const Case kCases[] = {{1, 300, 2000},   {2, 300, 2000},   {3, 100, 1000},
                         {7, 300, 2000},   {64, 300, 2000},  {1024, 300, 1000},
                         {4096, 200, 600}, {8191, 200, 400}, {3 * 1048576 + 5, 300, 150}};
  std::mt19937 random(21);
  for (const Case& c : kCases) {
    // The extra `span` bytes keep the window inside the data at its last position, `span`.
    const std::vector<unsigned char> data = randomBytes(c.window + c.span, c.window);
    const dulo::RollingCrc32Tables tables(c.window);
    std::size_t pos = c.span / 2;
    dulo::RollingCrc32 rolling(tables, data.data() + pos);
    ASSERT_EQ(rolling.value(), dulo::crc32(data.data() + pos, c.window, 0))
        << "window " << c.window;
    for (int i = 0; i < c.slides; ++i) {
      // The ends force the direction, and only between them is it drawn. With window 7 and span
      // 300, the last forward slide starts at 299 and reads index 306, the final byte of 307.
      const bool forward = pos == 0 || (pos < c.span && random() % 2 == 0);
      if (forward) {
        rolling.slideForward(data[pos], data[pos + c.window]);
        ++pos;
      } else {
        // The same two bytes, in the same order, as the forward slide from pos - 1: here the first
        // enters and the second leaves. `pos` moves afterwards because the indices count from the
        // old position.
        rolling.slideBackward(data[pos - 1], data[pos - 1 + c.window]);
        --pos;
      }
      ASSERT_EQ(rolling.value(), dulo::crc32(data.data() + pos, c.window, 0))
          << "window " << c.window << ", slide " << i << " to " << pos;
    }
  }
}

TEST(RollingCrc32, ForwardThenBackwardRestoresTheRegister) {
  const std::vector<unsigned char> data = randomBytes(4096 + 1000, 5);
  const dulo::RollingCrc32Tables tables(4096);
  dulo::RollingCrc32 rolling(tables, data.data());
  for (std::size_t p = 0; p < 999; ++p) {
    const std::uint32_t before = rolling.reg;
    rolling.slideForward(data[p], data[p + 4096]);
    // Undone on a copy, so that the walk itself goes on from the slid state.
    dulo::RollingCrc32 back = rolling;
    back.slideBackward(data[p], data[p + 4096]);
    ASSERT_EQ(back.reg, before) << p;
  }
}

TEST(RollingCrc32, EmptyWindowIsTheCrcOfNoData) {
  const dulo::RollingCrc32Tables tables(0);
  const unsigned char none = 0;
  EXPECT_EQ(dulo::RollingCrc32(tables, &none).value(), 0u);
}

TEST(RollingCrc32TableCache, KeepsTheTwoMostRecentWindowLengths) {
  dulo::RollingCrc32TableCache cache;
  const dulo::RollingCrc32Tables* block = &cache.forWindow(8192);
  const dulo::RollingCrc32Tables* last = &cache.forWindow(1000);
  EXPECT_EQ(&cache.forWindow(8192), block);
  EXPECT_EQ(&cache.forWindow(1000), last);
  EXPECT_EQ(&cache.forWindow(8192), block);
  // A third length pushes out the one used least recently (1000); the two
  // in use stay where they are.
  const dulo::RollingCrc32Tables& third = cache.forWindow(77);
  EXPECT_EQ(third.window, 77u);
  EXPECT_EQ(&cache.forWindow(8192), block);
  EXPECT_EQ(&cache.forWindow(77), &third);
  // Compared before 1000 is asked for again: 8192 is now the length used least recently, so that
  // request pushes it out and `block` may no longer be used.
  expectSameTables(*block, dulo::RollingCrc32Tables(8192));
  expectSameTables(cache.forWindow(1000), dulo::RollingCrc32Tables(1000));
}

}  // namespace
