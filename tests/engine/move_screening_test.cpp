#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/align/gap_scan.h"
#include "engine/container/pairing.h"
#include "engine/io/file.h"
#include "support/damage_fixture.h"
#include "support/environment.h"
#include "support/rerun_self.h"

namespace dulo {
namespace {

using test::Damage;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t SIZE = 256 * KiB;  // 64 blocks of 4 KiB

// A protected 256 KiB file with some damage, open for screening.
test::DamagedFile damaged(const std::vector<Damage>& damages, std::uint32_t blockSize = 4096) {
  return test::DamagedFile(SIZE, {blockSize, SIZE, 5}, damages);
}

// A displacement pass (deadline included) unless `exhaustive`.
GapScan scanOf(test::DamagedFile& f, bool plain,
               GapScan::Clock::duration timeLimit = kSearchTimeLimit, bool exhaustive = false) {
  GapScan::Setup setup;
  setup.displacementMode = true;
  setup.exhaustive = exhaustive;
  setup.range = f.data.size();
  setup.timeLimit = timeLimit;
  setup.plainScreening = plain;
  return GapScan(f.data, f.pairing.container, f.data.size(), std::move(setup));
}

TEST(MoveScreening, FindsTheSmallestCutThatBringsBackTheNextBlock) {
  test::DamagedFile s = damaged({Damage::cut(64 * KiB, 4096)});
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "rolling");
    GapScan scan = scanOf(s, plain);
    EXPECT_EQ(scan.screenCuts(64 * KiB, 0, 1, 4096), 4096u);
    EXPECT_EQ(scan.screenCuts(64 * KiB, 0, 1, 4095), 0u);
    EXPECT_EQ(scan.screenCuts(64 * KiB, 0, 4096, 4096), 4096u);
    EXPECT_EQ(scan.screenCuts(64 * KiB, 0, 4097, 20000), 0u);
    // Nothing was inserted there.
    EXPECT_EQ(scan.screenInserts(64 * KiB, 0, 1, 20000), 0u);
  }
}

TEST(MoveScreening, CutSizesBeyondTheNextBlockUseTheBlocksAfterIt) {
  // 10000 bytes cut just before 64 KiB: the block at 64 KiB + 12 KiB is
  // the first whole one after the cut.
  test::DamagedFile s = damaged({Damage::cut(64 * KiB, 10000)});
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "rolling");
    GapScan scan = scanOf(s, plain);
    EXPECT_EQ(scan.screenCuts(64 * KiB, 0, 1, 20000), 10000u);
    EXPECT_EQ(scan.screenCuts(64 * KiB, 0, 1, 9999), 0u);
    // From a later anchor the same bytes are a cut of 10000 too.
    EXPECT_EQ(scan.screenCuts(64 * KiB + 3000, 0, 1, 20000), 10000u);
  }
}

TEST(MoveScreening, FindsTheSmallestInsert) {
  test::DamagedFile s = damaged({Damage::insert(64 * KiB + 50, 300)});
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "rolling");
    GapScan scan = scanOf(s, plain);
    EXPECT_EQ(scan.screenInserts(68 * KiB, 0, 1, 20000), 300u);
    EXPECT_EQ(scan.screenInserts(68 * KiB, 0, 301, 20000), 0u);
    EXPECT_EQ(scan.screenInserts(68 * KiB, 0, 300, 300), 300u);
    // Seen from a displacement already 100 bytes further on.
    EXPECT_EQ(scan.screenInserts(68 * KiB, -100, 1, 20000), 200u);
    EXPECT_EQ(scan.screenCuts(68 * KiB, -400, 1, 20000), 100u);
  }
}

TEST(MoveScreening, PlainAndRollingAgreeEverywhere) {
  // Moves of several sizes, blocks with a short last one (6000-byte blocks
  // leave 4144 bytes for the last of 44), and a chunk moved: screening
  // from many anchors, displacements and size ranges must give the same
  // sizes both ways, the plain way at far more reads.
  test::DamagedFile s = damaged({Damage::cut(20000, 700), Damage::insert(90000, 1300),
                                 Damage::move(150000, 2000, 170000), Damage::cut(240000, 5)},
                                6000);
  struct Range {
    std::uint64_t lo, hi;
  };
  const Range kRanges[] = {{1, 4000}, {650, 2100}, {1, 1}, {6001, 9000}};
  const std::int64_t kDisplacements[] = {0, 700, -600, -1300, 2000, -250000};
  const std::uint64_t kAnchors[] = {0,      19990,  20000,  89967,  90000,    149000,
                                    152000, 169990, 239900, 250000, SIZE + 10};
  GapScan rolling = scanOf(s, false);
  GapScan plain = scanOf(s, true);
  int found = 0;
  for (std::uint64_t anchor : kAnchors) {
    for (std::int64_t d : kDisplacements) {
      for (const Range& r : kRanges) {
        const std::uint64_t cut = rolling.screenCuts(anchor, d, r.lo, r.hi);
        EXPECT_EQ(cut, plain.screenCuts(anchor, d, r.lo, r.hi))
            << "cuts at " << anchor << " d " << d << " [" << r.lo << ", " << r.hi << "]";
        const std::uint64_t insert = rolling.screenInserts(anchor, d, r.lo, r.hi);
        EXPECT_EQ(insert, plain.screenInserts(anchor, d, r.lo, r.hi))
            << "inserts at " << anchor << " d " << d << " [" << r.lo << ", " << r.hi << "]";
        found += (cut != 0) + (insert != 0);
      }
    }
  }
  EXPECT_GT(found, 10);  // the comparison is not only of zeros
  EXPECT_LT(rolling.steps * 50, plain.steps);
}

TEST(MoveScreening, WindowsOutsideTheFileAreNeverRead) {
  test::DamagedFile s = damaged({});
  GapScan scan = scanOf(s, false);
  // A displacement beyond the block's own offset puts every window before
  // the file's start; an insert larger than the rest of the file puts them
  // past its end.
  EXPECT_EQ(scan.screenCuts(0, 8192 + 20000, 1, 10000), 0u);
  EXPECT_EQ(scan.screenInserts(60 * KiB, 0, SIZE, 2 * SIZE), 0u);
  EXPECT_EQ(scan.screenCuts(SIZE, 0, 1, 100000), 0u);  // no block after the end
  EXPECT_EQ(scan.steps, 0u);
  // Only the candidates inside the file are read: one chunk.
  EXPECT_EQ(scan.screenInserts(60 * KiB, 0, 1, 2 * SIZE), 0u);
  EXPECT_EQ(scan.steps, 1u);
}

TEST(MoveScreening, PastTheDeadlineNothingIsRead) {
  test::DamagedFile s = damaged({Damage::cut(64 * KiB, 4096), Damage::insert(128 * KiB + 50, 300)});
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "rolling");
    GapScan late = scanOf(s, plain, GapScan::Clock::duration::zero());
    EXPECT_EQ(late.screenCuts(64 * KiB, 0, 1, 4096), 0u);
    EXPECT_EQ(late.screenInserts(132 * KiB, 4096, 1, 4096), 0u);
    EXPECT_EQ(late.steps, 0u);
    // The exhaustive mode never looks at the clock.
    GapScan exhaustive = scanOf(s, plain, GapScan::Clock::duration::zero(), true);
    EXPECT_EQ(exhaustive.screenCuts(64 * KiB, 0, 1, 4096), 4096u);
    EXPECT_EQ(exhaustive.screenInserts(132 * KiB, 4096, 1, 4096), 300u);
  }
}

TEST(MoveScreening, BlocksLargerThanAChunkStillFitOneWindow) {
  // 5 MiB blocks: a chunk holds two of them rather than 4 MiB.
  constexpr std::uint64_t block = 5 * 1024 * KiB;
  test::DamagedFile f(3 * block, {std::uint32_t(block), 3 * block, 5},
                      {Damage::insert(block + 10, 77)});
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "rolling");
    GapScan scan = scanOf(f, plain);
    EXPECT_EQ(scan.screenInserts(2 * block, 0, 1, 1000), 77u);
    // Seen from 277 bytes of displacement: a cut of 200 brings block 2 back.
    EXPECT_EQ(scan.screenCuts(block + 1, -277, 1, 1000), 200u);
  }
}

// Checked in child processes started with the environment of each case.
TEST(ScreeningMode, FollowsTheEnvironment) {
  const char* expected = std::getenv("DULO_TEST_EXPECT_PLAIN");
  if (expected == nullptr) GTEST_SKIP() << "run by ScreeningMode.IsReadOncePerProcess";
  EXPECT_EQ(GapScan::rollingDisabled(), std::string(expected) == "1");
}

TEST(ScreeningMode, IsReadOncePerProcess) {
  struct Case {
    const char* environment;  // passed to the child
    bool plain;
  };
  const Case kCases[] = {
      {"DULO_NO_ROLL=1", true},
      {"DULO_NO_ROLL=0", false},
      {"DULO_NO_ROLL=", false},
      {"DULO_NO_ROLL", false},
      // Values the program refuses (checkOverrides) keep the default here.
      {"DULO_NO_ROLL=yes", false},
      {"DULO_NO_ROLL=00", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.environment);
    const test::ChildRun run = test::rerunTests(
        "ScreeningMode.FollowsTheEnvironment",
        {c.environment, c.plain ? "DULO_TEST_EXPECT_PLAIN=1" : "DULO_TEST_EXPECT_PLAIN=0"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
  // Later changes of this process's environment do not count.
  const bool before = GapScan::rollingDisabled();
  const char* old = std::getenv("DULO_NO_ROLL");
  const std::string saved = old ? old : "";
  test::setVariable("DULO_NO_ROLL", before ? "0" : "1");
  EXPECT_EQ(GapScan::rollingDisabled(), before);
  if (old) {
    test::setVariable("DULO_NO_ROLL", saved.c_str());
  } else {
    test::removeVariable("DULO_NO_ROLL");
  }
}

}  // namespace
}  // namespace dulo
