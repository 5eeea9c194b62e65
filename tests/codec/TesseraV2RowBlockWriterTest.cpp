// The one way a row's block is written from its sources: whatever the
// destination held before, it ends as the right-hand side XOR every source,
// for any source count across the batch boundaries, on every processor path.
#include "codec/solve/TesseraV2SolveForward.h"

#include <gtest/gtest.h>

#include <vector>

#include "solve_test_support.h"

namespace tessera_v2 {
namespace {

using testing::ForEachProcessorPath;
using testing::RandomBytes;

using Block = std::vector<uint8_t>;

TEST(RowBlockWriter, OverwritesWithRightHandSideXorEverySource) {
  struct Case {
    uint32_t sources;
    bool rhs;
  };
  // Around the first batch of 16 (the right-hand side counts as one) and the
  // later batches of 8.
  const Case cases[] = {{0, false}, {0, true},  {1, false},  {1, true},  {15, true},
                        {16, false}, {16, true}, {17, false}, {24, true}, {33, true}};
  const uint32_t bytes = 8256;  // whole vectors and a ragged tail
  std::mt19937 random(18);
  for (const Case& c : cases) {
    const Block rhs = RandomBytes(random, bytes);
    std::vector<Block> sources;
    for (uint32_t s = 0; s < c.sources; ++s) sources.push_back(RandomBytes(random, bytes));
    Block expected(bytes, 0);
    if (c.rhs) expected = rhs;
    for (const Block& source : sources) {
      for (uint32_t i = 0; i < bytes; ++i) expected[i] ^= source[i];
    }
    ForEachProcessorPath([&] {
      Block destination(bytes, 0xA5);  // stale bytes that must not show through
      RowBlockWriter writer(destination.data(), bytes, c.rhs ? rhs.data() : nullptr);
      for (const Block& source : sources) writer.Add(source.data());
      writer.Finish();
      EXPECT_EQ(destination, expected) << c.sources << " sources, rhs " << c.rhs;
    });
  }
}

}  // namespace
}  // namespace tessera_v2
