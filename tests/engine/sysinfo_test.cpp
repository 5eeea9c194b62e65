/*
 * Checks the reported machine facts against loose bounds that hold on differing machines, and peak
 * memory against a block of known size.
 */
#include "engine/io/sysinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulo {
namespace {

TEST(Sysinfo, PlausibleFacts) {
  EXPECT_GE(sysinfo::cores(), 1u);
  std::uint64_t total = 1, available = 1;
  sysinfo::physicalMemory(total, available);
  EXPECT_GT(total, 0u);
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, total);
  EXPECT_STREQ(sysinfo::arch(), "x86-64");
#ifdef _WIN32
  EXPECT_STREQ(sysinfo::os(), "Windows");
#else
  EXPECT_STREQ(sysinfo::os(), "Linux");
#endif
}

TEST(Sysinfo, PeakRssSeesMemoryTouched) {
  const std::uint64_t before = sysinfo::peakRss();
  EXPECT_GT(before, 0u);
  std::vector<char> block(64 << 20, 1);  // touched, so it is resident
  volatile char keep = block[block.size() / 2];
  (void)keep;
  // The block is still alive here, and a peak cannot fall, so the figure must reach its 64 MiB
  // (67,108,864 bytes) whatever was used before.
  const std::uint64_t after = sysinfo::peakRss();
  EXPECT_GE(after, before);
  EXPECT_GE(after, static_cast<std::uint64_t>(block.size()));
}

}  // namespace
}  // namespace dulo
