// Block XOR batching, scaled block additions and projection-row XOR: the
// batching schedule, the counters, and equal bytes on every processor path
// and with the wide switches on or off.
#include "codec/blocks/TesseraV2SolveXor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "solve_test_support.h"

namespace tessera_v2 {
namespace {

using testing::ForEachProcessorPath;
using testing::RandomBytes;
using testing::SlowMul;

using Block = std::vector<uint8_t>;

// Draws from the caller's generator in order, so a fixed seed and an unchanged order of calls
// reproduce the same blocks.
std::vector<Block> RandomBlocks(std::mt19937& random, size_t count, size_t bytes) {
  std::vector<Block> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back(RandomBytes(random, bytes));
  return blocks;
}

// Plain byte-by-byte reference the batched code is compared with. It uses only the first `count`
// sources, so a test can ask for the state after part of a run. `count` must not exceed the number
// of sources, and each source must be at least as long as `start`.
Block XorOf(const Block& start, const std::vector<Block>& sources, size_t count) {
  Block sum = start;
  for (size_t s = 0; s < count; ++s)
    for (size_t i = 0; i < sum.size(); ++i) sum[i] ^= sources[s][i];
  return sum;
}

TEST(BatchedBlockXor, AccumulatorFlushesEverySixteenAndOnFlush) {
  std::mt19937 random(1);
  const uint32_t bytes = 129;
  const auto sources = RandomBlocks(random, 33, bytes);
  Block destination = RandomBytes(random, bytes);
  const Block start = destination;
  // The last field is the number of pending sources and starts at 0. Pending sources are not yet
  // in the destination, so the destination is complete only after Flush.
  BatchedBlockXorAccumulator sum{destination.data(), bytes, {}, 0};
  for (size_t s = 0; s < sources.size(); ++s) {
    sum.Add(sources[s].data());
    // The sixteenth Add itself writes the batch out, so the count is back at 0 without a Flush.
    if (s == 15) {
      EXPECT_EQ(sum.count, 0u);
      EXPECT_EQ(destination, XorOf(start, sources, 16));
    }
  }
  // 33 sources make two full batches of 16 and one left over: the destination holds 32 of them
  // until Flush adds the last.
  EXPECT_EQ(sum.count, 1u);
  EXPECT_EQ(destination, XorOf(start, sources, 32));
  sum.Flush();
  EXPECT_EQ(sum.count, 0u);
  EXPECT_EQ(destination, XorOf(start, sources, 33));
  sum.Flush();  // nothing pending: no change
  EXPECT_EQ(destination, XorOf(start, sources, 33));
}

TEST(BatchedBlockXor, InitializerWithNoSource) {
  Block destination(40, 0xA5);
  // With `started` at 0 the destination's old content counts as garbage, so a flush without any
  // source must still write zeros, the XOR of nothing.
  BatchedBlockXorInitializer zeroing{destination.data(), 40, 0, {}, 0, 16, 0};
  zeroing.Flush();
  EXPECT_EQ(destination, Block(40, 0));

  Block kept(40, 0xA5);
  // With `started` at 1 the destination already holds a sum, so an empty flush must leave it
  // alone. The flush still lowers the batch limit from 16 to 8.
  BatchedBlockXorInitializer keeping{kept.data(), 40, 1, {}, 0, 16, 0};
  keeping.Flush();
  EXPECT_EQ(kept, Block(40, 0xA5));
  EXPECT_EQ(keeping.started, 1);
  EXPECT_EQ(keeping.batchLimit, 8u);
}

TEST(BatchedBlockXor, InitializerOverwritesThenAddsInEights) {
  std::mt19937 random(2);
  const uint32_t bytes = 77;
  const auto sources = RandomBlocks(random, 20, bytes);
  const Block zero(bytes, 0);
  Block destination = RandomBytes(random, bytes);  // garbage: must not matter
  // Set up the way the solver does, with the first source already pending.
  BatchedBlockXorInitializer sum{destination.data(), bytes, 0, {sources[0].data()}, 1, 16, 0};
  // One pending source plus these 15 reach the limit of 16. That batch overwrites the destination,
  // sets `started`, and lowers the limit to 8 for the batches that follow.
  for (size_t s = 1; s < 16; ++s) sum.Add(sources[s].data());
  EXPECT_EQ(sum.started, 1);
  EXPECT_EQ(sum.batchLimit, 8u);
  EXPECT_EQ(destination, XorOf(zero, sources, 16));
  // Four more sources stay below the new limit of 8, so they are still pending until the explicit
  // Flush.
  for (size_t s = 16; s < 20; ++s) sum.Add(sources[s].data());
  EXPECT_EQ(sum.count, 4u);
  sum.Flush();
  EXPECT_EQ(destination, XorOf(zero, sources, 20));
}

TEST(BatchedBlockXor, SameBytesOnEveryProcessorPathAndWideSwitch) {
  std::mt19937 random(3);
  // Lengths on and beside the 32 and 64 byte boundaries, plus 1029 = 16 * 64 + 5, which leaves a
  // short tail after many full vectors.
  for (uint32_t bytes : {1u, 31u, 32u, 63u, 64u, 255u, 1029u}) {
    // Counts below, at and above a batch. For the initializer 40 is 16 + 3 * 8, while for the
    // accumulator it is 2 * 16 with 8 left for Flush.
    for (size_t count : {1u, 2u, 3u, 9u, 16u, 17u, 40u}) {
      const auto sources = RandomBlocks(random, count, bytes);
      const Block start = RandomBytes(random, bytes);
      const Block wantAdded = XorOf(start, sources, count);
      const Block wantSet = XorOf(Block(bytes, 0), sources, count);
      // Inputs and expected bytes are made outside this loop, so every path is held to the same
      // answer.
      ForEachProcessorPath([&] {
        for (bool wide : {false, true}) {
          ScopedWideXor scope(wide);
          Block added = start;
          BatchedBlockXorAccumulator accumulator{added.data(), bytes, {}, 0};
          // Starts from random bytes rather than zeros, so an initializer that added to the old
          // content instead of overwriting it would fail.
          Block set = start;
          BatchedBlockXorInitializer initializer{set.data(), bytes, 0, {}, 0, 16, 0};
          for (const Block& s : sources) {
            accumulator.Add(s.data());
            initializer.Add(s.data());
          }
          accumulator.Flush();
          initializer.Flush();
          ASSERT_EQ(added, wantAdded) << bytes << " bytes, " << count << " sources";
          ASSERT_EQ(set, wantSet) << bytes << " bytes, " << count << " sources";
        }
      });
    }
  }
}

TEST(AddScaledBlocks, CountsAndBytes) {
  std::mt19937 random(4);
  for (uint32_t bytes : {5u, 60u, 300u}) {
    const Block source = RandomBytes(random, bytes);
    // One coefficient for each case: 0 changes nothing and is not counted, 1 is a plain XOR, and 7
    // needs a real multiplication. That is why both counters below end at 1, not 3.
    const uint8_t coefficients[] = {0, 1, 7};
    const std::vector<Block> start = RandomBlocks(random, 3, bytes);
    ForEachProcessorPath([&] {
      std::vector<Block> rows = start;
      void* destinations[] = {rows[0].data(), rows[1].data(), rows[2].data()};
      PrecodeSolveStats stats;
      AddScaledBlocks(destinations, coefficients, 3, source.data(), bytes, stats);
      EXPECT_EQ(stats.blockXorCount, 1u);
      EXPECT_EQ(stats.blockMulCount, 1u);
      for (size_t r = 0; r < 3; ++r)
        for (size_t i = 0; i < bytes; ++i)
          ASSERT_EQ(rows[r][i], start[r][i] ^ SlowMul(coefficients[r], source[i]));

      PrecodeSolveStats single;
      // Repeats the work one row at a time. `single` is shared by the three calls, so its counters
      // must add up to the same totals as the joint call.
      for (size_t r = 0; r < 3; ++r) {
        Block row = start[r];
        AddScaledBlock(row.data(), coefficients[r], source.data(), bytes, single);
        ASSERT_EQ(row, rows[r]);
      }
      EXPECT_EQ(single.blockXorCount, 1u);
      EXPECT_EQ(single.blockMulCount, 1u);
    });
  }
}

// Asks the GF(256) library for its active features instead of querying the processor directly.
bool HasAvx2() {
  GF256CpuFeatures features{};
  gf256_get_active_x86_cpu_features(&features);
  return features.HasAVX2 != 0;
}

// The kernel takes its source count as a template argument, so a run-time loop cannot vary it. The
// fold runs the lambda once per K, and K + 1 turns the sequence 0, 1, 2... into counts from 1 up
// to kMaxBatchSources.
template <uint32_t... K>
void CheckProjectionKernels(std::integer_sequence<uint32_t, K...>) {
  (
      [] {
        constexpr uint32_t count = K + 1;
        SCOPED_TRACE(count);
        std::mt19937 random(count);
        std::vector<std::vector<uint64_t>> rows(count, std::vector<uint64_t>(7));
        std::vector<const uint64_t*> sources;
        for (auto& row : rows) {
          // One draw gives 32 bits, so two are joined to fill the word.
          for (auto& word : row) word = (uint64_t{random()} << 32) | random();
          sources.push_back(row.data());
        }
        std::vector<uint64_t> destination(7, 0x0123456789ABCDEFull);
        const auto start = destination;
        // The return value is the number of words done. Three words do not fill a group of four,
        // so nothing may be written.
        EXPECT_EQ(XorProjectionSourceBatchAVX2<count>(destination.data(), sources.data(), 3), 0u);
        EXPECT_EQ(destination, start);
        // Of seven words only the first four are done. The other three must keep their start
        // value, as they are left to the caller.
        EXPECT_EQ(XorProjectionSourceBatchAVX2<count>(destination.data(), sources.data(), 7), 4u);
        for (size_t w = 0; w < 7; ++w) {
          uint64_t want = start[w];
          if (w < 4)
            for (const auto& row : rows) want ^= row[w];
          EXPECT_EQ(destination[w], want) << "word " << w;
        }
      }(),
      ...);
}

TEST(ProjectionXor, KernelDoesWholeGroupsOfFour) {
  if (!HasAvx2()) GTEST_SKIP() << "processor lacks AVX2";
  CheckProjectionKernels(std::make_integer_sequence<uint32_t, kMaxBatchSources>{});
}

TEST(ProjectionXor, WideAndPortableGiveIdenticalWords) {
  std::mt19937 random(5);
  // Zero words, less than one group of four, whole groups, and groups with a tail, such as 67 = 16
  // * 4 + 3.
  for (uint32_t words : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 31u, 64u, 67u}) {
    for (uint32_t count : {1u, 2u, 5u, 15u, 16u, 17u, 40u}) {
      std::vector<std::vector<uint64_t>> rows(count, std::vector<uint64_t>(words));
      for (auto& row : rows)
        for (auto& word : row) word = (uint64_t{random()} << 32) | random();
      std::vector<uint64_t> want(words, 0xFEEDFACECAFEBEEFull);
      const auto start = want;
      for (const auto& row : rows)
        for (uint32_t w = 0; w < words; ++w) want[w] ^= row[w];
      for (bool wide : {false, true}) {
        // On a processor without AVX2 asking for wide leaves it off, so both passes then take the
        // portable way and must still agree.
        ScopedWideProjection scope(wide);
        auto got = start;
        ProjectionRowBatch batch{got.data(), words, {}, 0};
        for (const auto& row : rows) batch.Add(row.data());
        batch.Flush();
        ASSERT_EQ(got, want) << words << " words, " << count << " rows, wide " << wide;
      }
    }
  }
}

TEST(ScopedWideProjection, RestoresBothSwitchesAlsoOnException) {
  // This test does not go through ForEachProcessorPath, which otherwise initializes the library.
  ASSERT_EQ(gf256_init_(2), 0);
  ASSERT_FALSE(TargetWideProjectionXorEnabled());
  const bool wide = HasAvx2();
  try {
    ScopedWideProjection outer(true);
    EXPECT_EQ(TargetWideProjectionXorEnabled(), wide);
    {
      // Nested scopes: the inner one must restore the value it found, which is on, and not simply
      // switch off.
      ScopedWideProjection inner(true);
      EXPECT_EQ(TargetWideProjectionXorEnabled(), wide);
    }
    EXPECT_EQ(TargetWideProjectionXorEnabled(), wide);  // the inner one put back "on"
    // Unwinding destroys `outer` before the handler is entered, so the switches can be checked
    // after the catch.
    throw std::runtime_error("leave the solve");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(TargetWideProjectionXorEnabled());
  // The setter returns the previous value, so each of these calls reads the thread's switch as
  // well as setting it.
  EXPECT_EQ(gf256_set_thread_wide_xor(0), 0);  // was off again before this call

  {
    ScopedWideProjection disabled(false);
    EXPECT_FALSE(TargetWideProjectionXorEnabled());
    EXPECT_EQ(gf256_set_thread_wide_xor(0), 0);
  }
  {
    // Turns on only the block XOR switch and leaves projection alone. Passing 1 below keeps the
    // switch on, so the final 0 after the block shows that the destructor reset it.
    ScopedWideXor xorOnly(true);
    EXPECT_FALSE(TargetWideProjectionXorEnabled());
    EXPECT_EQ(gf256_set_thread_wide_xor(1), 1);
  }
  EXPECT_EQ(gf256_set_thread_wide_xor(0), 0);
}

TEST(ScopedWideProjection, NeverEnablesWithoutAvx2) {
  // Declared before `scope`, so it is destroyed after it and the restricted paths stay in force
  // throughout.
  gf256_testing::ScopedPaths noAvx2({true, false, false});
  ScopedWideProjection scope(true);
  EXPECT_FALSE(TargetWideProjectionXorEnabled());
  EXPECT_FALSE(WideProjectionApplies(1, 1000, 4096));
}

TEST(WideProjectionApplies, Conditions) {
  if (!HasAvx2()) GTEST_SKIP() << "processor lacks AVX2";
  struct Case {
    uint32_t family, blockCount, blockBytes;
    bool applies;
  };
  // The block count decides in these rows: 64000 is accepted and 64001 refused, for either family.
  // Small blocks of 64 or 511 bytes do not prevent it.
  const Case kCases[] = {
      {1, 64000, 512, true}, {1, 2, 4096, true},     {0, 1000, 4096, true},
      {0, 1000, 64, true},   {1, 1000, 511, true},   {1, 64001, 4096, false},
      {0, 64001, 4096, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(WideProjectionApplies(c.family, c.blockCount, c.blockBytes), c.applies)
        << c.family << " " << c.blockCount << " " << c.blockBytes;
}

TEST(IsZeroBlock, FindsAnyNonZeroByte) {
  // Lengths around whole 8-byte words. An empty block counts as zero.
  for (uint32_t bytes : {0u, 1u, 7u, 8u, 9u, 64u, 67u}) {
    Block block(bytes, 0);
    EXPECT_TRUE(IsZeroBlock(block.data(), bytes));
    for (uint32_t i = 0; i < bytes; ++i) {
      // The single non-zero byte visits every position and is cleared again, so each check depends
      // on that byte alone.
      block[i] = 0x10;
      EXPECT_FALSE(IsZeroBlock(block.data(), bytes)) << bytes << " " << i;
      block[i] = 0;
    }
  }
}

}  // namespace
}  // namespace tessera_v2
