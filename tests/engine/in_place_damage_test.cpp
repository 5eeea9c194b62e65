// Damage in place: a file of the protected length whose damaged runs (zeroed
// sectors, the most common damage) all end where the data lines up again is
// not searched for moves, which once took twenty times as long as checking
// the file. What the walk cannot pass over as damage in place (data that
// lines up nowhere after a run, or more damage than the recovery data could
// rebuild) is searched as before, and a verdict of not repairable still gets
// its closer look.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/align/alignment_detection.h"
#include "engine/io/file.h"
#include "engine/ops/second_look.h"
#include "engine/ops/verify.h"
#include "support/damage_fixture.h"
#include "support/span_text.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using test::spansText;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t P = 4 * MiB;
// 4 KiB blocks in 1 MiB segments: 256 blocks and 15 recovery blocks each,
// 13 of them beyond the two every segment carries.
const test::Protection SMALL{4096, MiB, 5};
constexpr GapScan::Clock::duration kNoDeadline = std::chrono::hours(24);

// What the walk in place says, whether the walk ran (the alignment's
// searched flag, set when that walk was all there was to do) and whether the
// search reported progress, as it does before every move size it screens.
struct Outcome {
  InPlace inPlace;
  bool searched, reported;
};
constexpr Outcome IN_PLACE{InPlace::DamagedInPlace, false, false};
constexpr Outcome WALKED{InPlace::Unmoved, true, false};
constexpr Outcome SEARCHED{InPlace::Unknown, true, true};

Damage zero(std::uint64_t at, std::uint64_t length) { return Damage::zero(at, length); }

struct Case {
  const char* name;
  std::vector<Damage> damages;
  Outcome outcome;
  std::vector<Span> spans;
};

const Case kCases[] = {
    // Ten blocks at the start, twelve in the second segment, ten in the
    // fourth: each run longer than damage is passed over without a search.
    {"zeroed runs that fit",
     {zero(0, 37000), zero(MiB + MiB / 2 + 1000, 45000), zero(3 * MiB + 5, 40000)},
     IN_PLACE,
     {{0, P, 0}}},
    // The last run reaches the file's end, which its length lines up.
    {"zeroed end", {zero(MiB + 5, 40000), zero(P - 30000, 30000)}, IN_PLACE, {{0, P, 0}}},
    // Twenty blocks in one segment: more than its recovery data rebuilds,
    // so only a search can tell whether they moved.
    {"zeroed runs beyond the recovery data",
     {zero(0, 37000), zero(MiB + MiB / 2 + 1000, 80000)},
     SEARCHED,
     {{0, P, 0}}},
    // Runs short enough to be damage anyway: the walk was the whole walk.
    {"short damaged runs",
     {zero(16 * 4096 + 100, 3 * 4096), zero(2 * MiB, 100)},
     WALKED,
     {{0, P, 0}}},
    // After the bad start nothing lines up where it belongs: the whole file
    // would be damage.
    {"displaced at the right length",
     {Damage::insert(0, 3), Damage::cut(P - 3, 3)},
     SEARCHED,
     {{0, P - 3, -3}}},
    // Nothing lines up after the insert: half the file would be damage.
    {"inserted in the middle, lost at the end",
     {Damage::insert(2 * MiB + 1000, 100), Damage::cut(P - 100, 100)},
     SEARCHED,
     {{0, 2097152, 0}, {2101248, P - 100, -100}}},
    // Blocks line up again after the moved chunk, but more of them moved
    // than the recovery data rebuilds: the search finds the chunk.
    {"chunk moved far on",
     {Damage::move(1258298, 2000, 2516683)},
     SEARCHED,
     {{0, 1257472, 0}, {1261568, 2514944, 2000}, {2519040, P, 0}}},
};

TEST(InPlaceDamage, RunsThatEndWhereTheDataLinesUpAgainAreNotSearched) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, SMALL);
    file.damage(c.damages);
    const Pairing pairing = resolvePairing(file.dataPath);
    File data;
    data.open(file.dataPath, File::Mode::Read);
    EXPECT_EQ(walkInPlace(data, pairing.container, data.size()), c.outcome.inPlace);

    std::uint32_t reports = 0;
    const ProgressFn progress = [&](const char*, std::uint64_t, std::uint64_t) { ++reports; };
    const Alignment a =
        detectAlignment(pairing, nullptr, false, progress, false, false, kNoDeadline);
    EXPECT_EQ(spansText(a.spans), spansText(c.spans));
    EXPECT_EQ(a.searched, c.outcome.searched);
    EXPECT_EQ(a.scanned, c.spans.size() > 1 || c.spans.front().displacement != 0);
    EXPECT_EQ(reports != 0, c.outcome.reported);
  }
}

// Flips a byte in each of the first `count` recovery blocks of segment `s`.
void damageRecoveryBlocks(const test::ProtectedFile& file, std::size_t s, std::uint32_t count) {
  const Segment segment = resolvePairing(file.dataPath).container.segments.at(s);
  std::string bytes = test::readFile(file.recoveryPath);
  for (std::uint32_t i = 0; i < count; ++i) {
    bytes[segment.recoveryOffset + std::uint64_t{i} * segment.blockSize + 5] ^= 0x40;
  }
  test::writeFile(file.recoveryPath, bytes);
}

// A chunk moved a few blocks on looks like damage in place that fits, and
// is taken for it; when the verification then finds the segment beyond its
// recovery data, the closer look searches the file and finds the chunk.
TEST(InPlaceDamage, AVerdictOfNotRepairableStillGetsTheCloserLook) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, SMALL);
  file.damage({Damage::move(2 * MiB + 1000, 3000, 2 * MiB + 1000 + 10 * 4096)});
  damageRecoveryBlocks(file, 2, 5);
  const Pairing pairing = resolvePairing(file.dataPath);
  Alignment alignment = detectAlignment(pairing, nullptr, false, {}, false, false, kNoDeadline);
  EXPECT_TRUE(alignment.trivial());
  EXPECT_FALSE(alignment.searched);
  Report report = verifyRecovery(pairing, alignment, 2, {});
  EXPECT_FALSE(report.repairable);

  EXPECT_TRUE(secondLook(pairing, alignment, report, 2, false, {}, {}));
  EXPECT_TRUE(report.repairable);
  EXPECT_TRUE(alignment.scanned);
  EXPECT_EQ(
      alignment.describe().rfind("1 gap(s) cut out of the middle (2.9 KB: 2.9 KB at 2.0 MB)", 0),
      0u)
      << alignment.describe();
  EXPECT_LE(report.damagedBlocks, 3u);
}

}  // namespace
}  // namespace dulo
