#include "engine/ops/second_look.h"

#include <gtest/gtest.h>

#include "engine/align/alignment_detection.h"
#include "engine/ops/verify.h"
#include "support/damage_fixture.h"
#include "support/span_text.h"

namespace dulo {
namespace {

using test::Damage;
using test::spansText;

constexpr std::int64_t P8 = 8 * 1048576;
// One segment of 2048 blocks with 23 recovery blocks: the alignment samples
// every 32nd block, so a run of up to 31 blocks can move between two
// samples, and 24 damaged blocks are too many.
const test::Protection ONE_SEGMENT{4096, std::uint64_t(P8), 1};

// 4096 bytes cut out at block 33 and as many inserted at block 62: the
// blocks between moved one block towards the start, between two samples.
const std::vector<Damage> kMovedBetweenSamples{Damage::cut(33 * 4096, 4096),
                                               Damage::insert(62 * 4096 + 50, 4096)};
const std::vector<Span> kMovedSpans{
    {0, 33 * 4096, 0}, {34 * 4096, 62 * 4096, 4096}, {63 * 4096, P8, 0}};

TEST(SecondLook, LeavesAloneWhatItNeedNotLookAt) {
  Pairing pairing;
  pairing.dataPath = "/nonexistent/data.bin";  // any attempt to read fails
  struct Case {
    const char* name;
    bool skip, searched, repairable;
    std::uint64_t damaged;
  };
  const Case kCases[] = {
      {"skipped", true, false, false, 5},
      {"already walked", false, true, false, 5},
      {"repairable", false, false, true, 5},
      {"nothing to look for", false, false, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Alignment alignment = Alignment::identity(1000);
    alignment.searched = c.searched;
    Report report;
    report.alignment = Alignment::identity(1000);
    report.repairable = c.repairable;
    report.damagedBlocks = c.damaged;
    EXPECT_FALSE(secondLook(pairing, alignment, report, 1, c.skip, {}, {}));
    EXPECT_EQ(report.damagedBlocks, c.damaged);
  }
}

TEST(SecondLook, AdoptsDataMovedBetweenTheSamples) {
  test::DamagedFile f(P8, ONE_SEGMENT, kMovedBetweenSamples);
  Alignment alignment = detectAlignment(f.pairing, nullptr, false, {}, false, false);
  ASSERT_FALSE(alignment.searched);  // the quick check saw nothing wrong
  Report report = verifyRecovery(f.pairing, alignment, 2, {});
  ASSERT_FALSE(report.repairable);
  EXPECT_EQ(report.damagedBlocks, 30u);

  std::vector<std::string> phases;
  const ProgressFn search = [&](const char* label, std::uint64_t, std::uint64_t) {
    phases.push_back(label);
  };
  ASSERT_TRUE(secondLook(f.pairing, alignment, report, 2, false, search, {}));
  EXPECT_EQ(spansText(alignment.spans), spansText(kMovedSpans));
  EXPECT_TRUE(alignment.scanned && alignment.searched && alignment.derived);
  EXPECT_EQ(spansText(report.alignment.spans), spansText(kMovedSpans));
  EXPECT_EQ(report.damagedBlocks, 2u);  // the blocks the cut and the insert touched
  EXPECT_TRUE(report.repairable);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), kPhaseDisplacement);
}

TEST(SecondLook, KeepsWhatItCannotImprove) {
  // The alignment in use is already right; thirty flipped blocks elsewhere
  // are beyond the recovery data whatever the alignment.
  std::vector<Damage> damage = kMovedBetweenSamples;
  for (std::uint64_t n = 1025; n < 1055; ++n) damage.push_back(Damage::flip(n * 4096 + 11));
  test::DamagedFile f(P8, ONE_SEGMENT, damage);
  Alignment alignment = Alignment::identity(P8);
  alignment.spans = kMovedSpans;
  Report report = verifyRecovery(f.pairing, alignment, 2, {});
  ASSERT_FALSE(report.repairable);
  ASSERT_EQ(report.damagedBlocks, 32u);
  EXPECT_FALSE(secondLook(f.pairing, alignment, report, 2, false, {}, {}));
  EXPECT_FALSE(alignment.scanned || alignment.searched);
  EXPECT_EQ(report.damagedBlocks, 32u);
}

}  // namespace
}  // namespace dulo
