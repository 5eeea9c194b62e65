// A segment at capacity (as many usable recovery blocks as damaged data
// blocks) counts as repairable only when the decoder can rebuild it from the
// blocks that are left, which a solve over their ids decides; repair then
// does exactly what the report says. Real containers, made by the codec.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/container.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/ops/create.h"
#include "engine/ops/segment_repair.h"
#include "engine/ops/verify.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

struct Case {
  const char* name;
  std::uint64_t size;
  std::uint32_t level;
  std::vector<std::uint32_t> lostData;      // data blocks of segment 0 flipped
  std::vector<std::uint32_t> lostRecovery;  // recovery blocks of segment 0 flipped
  bool rebuilds;
};

// Blocks of 4096 bytes throughout. Every case is at capacity, so a count of
// blocks says yes to all of them; the sets that cannot be rebuilt were found
// by feeding real decoders.
const Case kCases[] = {
    // 10 data blocks, 3 recovery blocks: the case of the report that verify
    // called repairable and repair could not do.
    {"40 KiB, data 1 and 9, recovery 0", 40960, 5, {1, 9}, {0}, false},
    {"40 KiB, data 2 and 9, recovery 2", 40960, 5, {2, 9}, {2}, false},
    {"40 KiB, data 1 and 9, recovery 1", 40960, 5, {1, 9}, {1}, true},
    {"40 KiB, data 1, recovery 0 and 2", 40960, 5, {1}, {0, 2}, true},
    // 25 data blocks, 5 recovery blocks.
    {"100 KiB, five data blocks", 102400, 10, {1, 8, 15, 16, 23}, {}, false},
    {"100 KiB, four data blocks and recovery 3", 102400, 10, {0, 9, 15, 23}, {3}, false},
    {"100 KiB, five other data blocks", 102400, 10, {1, 8, 15, 16, 22}, {}, true},
    // 256 data blocks, 15 recovery blocks: one of them is left.
    {"1 MiB, data 219, all recovery blocks but 8",
     1048576,
     5,
     {219},
     {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14},
     false},
    {"1 MiB, data 219, all recovery blocks but 7",
     1048576,
     5,
     {219},
     {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14},
     true},
};

constexpr std::uint32_t kBlock = 4096;

void flipAt(std::string& bytes, std::uint64_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
}

TEST(RebuildVerdict, AtCapacityTheSolveDecidesAndRepairDoesWhatItSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string data = dir.file("data.bin");
    const std::string recovery = dir.file("data.bin.recovery");
    const std::string original = test::patternBytes(c.size, 3);
    test::writeFile(data, original);
    const Params params = Params::choose(c.size, c.level, std::uint64_t{256} << 20, 0);
    ASSERT_EQ(params.blockSize, kBlock);
    createRecovery(data, recovery, "data.bin", params, 2, {}, Container::kFlagSeparate);

    std::string damaged = original;
    for (const std::uint32_t j : c.lostData) flipAt(damaged, std::uint64_t{j} * kBlock + 17);
    test::writeFile(data, damaged);
    std::string container = test::readFile(recovery);
    const Pairing before = pairingFor(data, recovery, false);
    for (const std::uint32_t i : c.lostRecovery) {
      flipAt(container, before.container.segments[0].recoveryOffset + std::uint64_t{i} * kBlock);
    }
    test::writeFile(recovery, container);

    const Pairing pairing = pairingFor(data, recovery, false);
    const Report report = verifyRecovery(pairing, Alignment::identity(c.size), 2, {});
    const SegmentReport& segment = report.segments[0];
    ASSERT_EQ(segment.damaged, c.lostData);
    ASSERT_EQ(segment.usable, segment.damaged.size());
    EXPECT_EQ(segment.rebuildable, c.rebuilds);
    EXPECT_EQ(report.segmentRepairable(0), c.rebuilds);
    EXPECT_EQ(report.repairable, c.rebuilds);

    for (const std::uint32_t threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      test::writeFile(data, damaged);
      if (c.rebuilds) {
        repairRecovery(pairing, data, report, threads);
        EXPECT_TRUE(test::readFile(data) == original);
        continue;
      }
      // Refused before anything is written.
      EXPECT_EQ(test::errorOf([&] { repairRecovery(pairing, data, report, threads); }),
                "segment 0: not enough intact data to repair (" +
                    std::to_string(c.lostData.size()) + " damaged, " +
                    std::to_string(segment.usable) + " usable recovery blocks)");
      EXPECT_TRUE(test::readFile(data) == damaged);
    }
  }
}

// The verdict follows the report: once damaged blocks come back (as other
// copies give them back), summarize() judges the segment again.
TEST(RebuildVerdict, SummarizeJudgesTheBlocksAsTheyAreNow) {
  test::TempDir dir;
  const std::string data = dir.file("data.bin");
  const std::string recovery = dir.file("data.bin.recovery");
  const std::string original = test::patternBytes(40960, 3);
  test::writeFile(data, original);
  createRecovery(data, recovery, "data.bin", Params::choose(40960, 5, std::uint64_t{256} << 20, 0),
                 1, {}, Container::kFlagSeparate);
  std::string damaged = original;
  flipAt(damaged, 1 * kBlock);
  flipAt(damaged, 9 * kBlock);
  test::writeFile(data, damaged);
  std::string container = test::readFile(recovery);
  flipAt(container, pairingFor(data, recovery, false).container.segments[0].recoveryOffset);
  test::writeFile(recovery, container);

  Report report =
      verifyRecovery(pairingFor(data, recovery, false), Alignment::identity(40960), 1, {});
  ASSERT_FALSE(report.repairable);
  report.segments[0].damaged = {9};
  report.summarize();
  EXPECT_TRUE(report.segments[0].rebuildable);
  EXPECT_TRUE(report.repairable);
  report.segments[0].damaged = {1, 9};
  report.summarize();
  EXPECT_FALSE(report.repairable);
}

// Segments alike share their code, so the 40 KiB sets above decide four
// segments of 40 KiB the same way, judged one at a time or side by side. A
// repair refuses the report before it rebuilds anything, the segment before
// the first that cannot be rebuilt included.
TEST(RebuildVerdict, EverySegmentIsJudgedOnItsOwnWithAnyThreadCount) {
  constexpr std::uint64_t kSegment = 40960;
  const std::vector<Case> kSegments = {kCases[2], kCases[0], kCases[3], kCases[1]};
  test::TempDir dir;
  const std::string data = dir.file("data.bin");
  const std::string recovery = dir.file("data.bin.recovery");
  const std::string original = test::patternBytes(4 * kSegment, 5);
  test::writeFile(data, original);
  createRecovery(data, recovery, "data.bin", Params::choose(4 * kSegment, 5, kSegment, 0), 2, {},
                 Container::kFlagSeparate);
  std::string damaged = original;
  std::string container = test::readFile(recovery);
  const Pairing before = pairingFor(data, recovery, false);
  ASSERT_EQ(before.container.segments.size(), 4u);
  for (std::size_t s = 0; s < 4; ++s) {
    const Segment& segment = before.container.segments[s];
    for (const std::uint32_t j : kSegments[s].lostData) {
      flipAt(damaged, segment.offset + std::uint64_t{j} * kBlock);
    }
    for (const std::uint32_t i : kSegments[s].lostRecovery) {
      flipAt(container, segment.recoveryOffset + std::uint64_t{i} * kBlock);
    }
  }
  test::writeFile(data, damaged);
  test::writeFile(recovery, container);
  const Pairing pairing = pairingFor(data, recovery, false);
  for (const std::uint32_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const Report report = verifyRecovery(pairing, Alignment::identity(4 * kSegment), threads, {});
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_EQ(report.segments[s].rebuildable, kSegments[s].rebuilds) << "segment " << s;
    }
    EXPECT_FALSE(report.repairable);
    EXPECT_EQ(test::errorOf([&] { repairRecovery(pairing, data, report, threads); }),
              "segment 1: not enough intact data to repair (2 damaged, 2 usable recovery blocks)");
    EXPECT_TRUE(test::readFile(data) == damaged);
  }
}

}  // namespace
}  // namespace dulo
