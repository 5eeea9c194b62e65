#include "engine/align/gap_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/io/file.h"
#include "support/damage_fixture.h"
#include "support/span_text.h"

namespace dulo {
namespace {

using test::Damage;
using test::Protection;
using test::spansText;

constexpr std::uint64_t MiB = 1048576;
constexpr std::int64_t P4 = 4 * MiB;
const Protection SMALL{4096, MiB, 5};  // 1024 blocks, 15 recovery blocks per segment

using ScanFile = test::DamagedFile;

GapScan scanOf(ScanFile& f, GapScan::Setup setup) {
  return GapScan(f.data, f.pairing.container, f.data.size(), std::move(setup));
}

GapScan::Setup displacementPass(std::uint64_t range, bool exhaustive = false) {
  GapScan::Setup setup;
  setup.displacementMode = true;
  setup.exhaustive = exhaustive;
  setup.range = range;
  return setup;
}

GapScan::Setup cutOnlyPass(std::uint64_t missing) {
  GapScan::Setup setup;
  setup.range = missing;
  return setup;
}

std::vector<Damage> flipBlocks(std::uint64_t first, std::uint64_t count, std::uint64_t every = 1) {
  std::vector<Damage> flips;
  for (std::uint64_t n = first; n < first + count; n += every)
    flips.push_back(Damage::flip(n * 4096 + 7));
  return flips;
}

TEST(GapScan, ResumptionProbesNearThenAtDoublingDistances) {
  struct Case {
    std::uint64_t badBlocks;  // blocks 0 to badBlocks - 1 do not match
    std::uint64_t resumed;
  };
  const Case kCases[] = {{1, 1}, {5, 6}, {7, 8}, {9, 16}, {20, 32}, {600, 1024}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.badBlocks);
    ScanFile f(P4, SMALL, flipBlocks(0, c.badBlocks));
    GapScan scan = scanOf(f, displacementPass(P4));
    EXPECT_EQ(scan.resumeAt(0, 0), c.resumed);
  }
}

TEST(GapScan, PassOverAnIntactFileFindsNothing) {
  ScanFile f(P4, SMALL, {});
  for (bool displacement : {false, true}) {
    GapScan scan = scanOf(f, displacement ? displacementPass(P4) : cutOnlyPass(4096));
    Alignment out;
    out.fileSize = 12345;
    EXPECT_FALSE(scan.run(out));
    EXPECT_EQ(out.fileSize, 12345u);
    EXPECT_EQ(scan.skipped, 0u);
  }
}

TEST(GapScan, CutOnlyPassFindsABlockAlignedCut) {
  ScanFile f(P4, SMALL, {Damage::cut(MiB, 4096)});
  GapScan scan = scanOf(f, cutOnlyPass(4096));
  Alignment out;
  ASSERT_TRUE(scan.run(out));
  EXPECT_EQ(spansText(out.spans), spansText({{0, 1048576, 0}, {1052672, P4, 4096}}));
  EXPECT_EQ(scan.skipped, 0u);
  EXPECT_EQ(scan.longRuns, 0u);
  EXPECT_TRUE(out.derived && out.scanned && !out.searched);
  EXPECT_EQ(out.fileSize, std::uint64_t(P4 - 4096));
}

TEST(GapScan, DisplacementPassFindsAnInsertAtABlockBoundary) {
  ScanFile f(P4, SMALL, {Damage::insert(MiB, 100)});
  GapScan scan = scanOf(f, displacementPass(P4 + 100));
  Alignment out;
  ASSERT_TRUE(scan.run(out));
  EXPECT_EQ(spansText(out.spans), spansText({{0, 1048576, 0}, {1048576, P4, -100}}));
  EXPECT_EQ(scan.skipped, 0u);
}

TEST(GapScan, ANominalBlockSizeOfZeroDividesNothing) {
  // Only a hand-built container has one; the count of blocks a cut costs
  // must still not divide by it.
  ScanFile f(P4, SMALL, {Damage::cut(MiB, 10000)});
  f.pairing.container.blockSize = 0;
  GapScan scan = scanOf(f, cutOnlyPass(10000));
  Alignment out;
  ASSERT_TRUE(scan.run(out));
  EXPECT_EQ(spansText(out.spans), spansText({{0, 1048576, 0}, {1060864, P4, 10000}}));
}

TEST(GapScan, ShortDamagedRunsArePassedOverUnlessExhaustive) {
  ScanFile f(P4, SMALL, flipBlocks(100, 8));
  {
    GapScan scan = scanOf(f, displacementPass(P4));
    Alignment out;
    EXPECT_FALSE(scan.run(out));
    EXPECT_EQ(scan.shortRuns, 1u);
    EXPECT_EQ(scan.longRuns, 0u);
    EXPECT_EQ(scan.skipped, 8u);
  }
  {
    GapScan scan = scanOf(f, displacementPass(P4, true));
    Alignment out;
    EXPECT_FALSE(scan.run(out));
    EXPECT_EQ(scan.shortRuns, 0u);
    EXPECT_EQ(scan.longRuns, 1u);  // screened for a move, none found
    EXPECT_EQ(scan.skipped, 8u);
  }
}

TEST(GapScan, PassEndsAfterTooManyShortRuns) {
  // 1 KiB blocks in segments of 160 with 10 recovery blocks: the stride
  // check probes every fourth block, so each run of three bad blocks in
  // every four is met in turn.
  const Protection blocks{1024, 160 * 1024, 5};
  const std::uint64_t size = 27 * 160 * 1024;  // 4320 blocks
  std::vector<Damage> damage{Damage::insert(8 * 1024, 100)};
  for (std::uint64_t n = 16; n + 2 < 4320; n += 4) {
    for (std::uint64_t k = 0; k < 3; ++k) damage.push_back(Damage::flip((n + k) * 1024 + 5));
  }
  ScanFile f(size, blocks, damage);
  GapScan scan = scanOf(f, displacementPass(size + 100));
  Alignment out;
  ASSERT_TRUE(scan.run(out));
  EXPECT_EQ(scan.shortRuns, 1025u);
  EXPECT_EQ(scan.skipped, 3u * 1025);
  // The last span runs to the end of the file at the displacement reached.
  EXPECT_EQ(spansText(out.spans), spansText({{0, 8192, 0}, {8192, std::int64_t(size), -100}}));
}

TEST(GapScan, CutOnlyPassStopsLookingOnceAllMissingBytesAreExplained) {
  // After the cut the rest of the file is damaged: nothing is left missing,
  // so those runs are not screened.
  std::vector<Damage> damage = flipBlocks(768, 256);
  damage.push_back(Damage::cut(MiB, 4096));
  ScanFile f(P4, SMALL, damage);
  GapScan::Setup setup = cutOnlyPass(4096);
  std::vector<std::uint64_t> done;
  setup.progress = [&](const char* label, std::uint64_t d, std::uint64_t total) {
    EXPECT_STREQ(label, kPhaseGapScan);
    EXPECT_EQ(total, 4096u);
    done.push_back(d);
  };
  GapScan scan = scanOf(f, std::move(setup));
  Alignment out;
  ASSERT_TRUE(scan.run(out));
  EXPECT_EQ(spansText(out.spans), spansText({{0, 1048576, 0}, {1052672, P4, 4096}}));
  // One window before the cut was found and one report for the cut itself.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 4096}));
  EXPECT_EQ(scan.longRuns, 65u);
}

TEST(WalkFile, SwitchedOffReadsNothing) {
  File closed;  // any read would throw
  Container container;
  Alignment out;
  EXPECT_FALSE(walkFile(closed, container, 100, 10, true, false, {}, {}, out));
}

TEST(WalkFile, MoreMissingThanTheRecoveryDataCoversNeedsTheExhaustiveMode) {
  // 52 recovery blocks beyond two per segment cover 208 KiB; 300 KiB are cut.
  ScanFile f(P4, SMALL, {Damage::cut(MiB, 300 * 1024)});
  const std::uint64_t size = f.data.size();
  std::vector<std::string> labels;
  const ProgressFn progress = [&](const char* label, std::uint64_t, std::uint64_t) {
    labels.push_back(label);
  };
  Alignment out;
  EXPECT_FALSE(
      walkFile(f.data, f.pairing.container, size, 300 * 1024, false, false, {}, progress, out));
  EXPECT_TRUE(labels.empty());
  ASSERT_TRUE(
      walkFile(f.data, f.pairing.container, size, 300 * 1024, false, true, {}, progress, out));
  EXPECT_EQ(spansText(out.spans), spansText({{0, 1048576, 0}, {1355776, P4, 307200}}));
  ASSERT_FALSE(labels.empty());
  for (const std::string& label : labels) EXPECT_EQ(label, kPhaseExhaustive);
}

TEST(WalkFile, ReportsItsPhases) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    std::uint64_t missing;
    bool exhaustive;
    const char* label;
    std::uint64_t total;  // 0: the budget of the pass
  };
  const Case kCases[] = {
      {"cut", {Damage::cut(MiB + 10, 100)}, 100, false, kPhaseGapScan, 100},
      {"insert", {Damage::insert(MiB + 10, 100)}, 0, false, kPhaseDisplacement, 0},
      {"insert, exhaustive", {Damage::insert(MiB + 10, 100)}, 0, true, kPhaseExhaustive, 1024},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScanFile f(P4, SMALL, c.damage);
    std::vector<std::string> labels;
    std::uint64_t lastDone = 0, lastTotal = 0;
    const ProgressFn progress = [&](const char* label, std::uint64_t done, std::uint64_t total) {
      labels.push_back(label);
      lastDone = done;
      lastTotal = total;
    };
    Alignment out;
    ASSERT_TRUE(walkFile(f.data, f.pairing.container, f.data.size(), c.missing, false, c.exhaustive,
                         {}, progress, out));
    ASSERT_FALSE(labels.empty());
    for (const std::string& label : labels) EXPECT_EQ(label, c.label);
    // (X + range + 64) x 4 steps: X = 4 x 13, range = the file's length.
    const std::uint64_t total = c.total != 0 ? c.total : (52 + P4 + 100 + 64) * 4;
    EXPECT_EQ(lastTotal, total);
    if (c.missing != 0) {
      EXPECT_EQ(lastDone, c.missing);
    }
  }
}

}  // namespace
}  // namespace dulo
