/*
 * Damages protected files in known ways and checks that detectAlignment explains where the
 * surviving bytes went. Most tests run one path: protectFile writes the data and its recovery
 * data, damage or replaceWith changes the file, resolvePairing pairs the two afterwards, and the
 * detected spans are compared with those worked out by hand. The big case table also verifies
 * through the detected alignment, so a set of spans has to fit the bytes as well as the expected
 * text. Later tests call the helpers edgesVerify, displacementSearchRange and gapScanChecks
 * directly, the last two on containers built in memory. The cancel flag and the DULO_NO_ROLL
 * variable reach beyond a single test: the flag has to be cleared again, and the variable is set
 * only in a child process.
 */
#include "engine/align/alignment_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/ops/verify.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/error_text.h"
#include "support/rerun_self.h"
#include "support/span_text.h"

namespace dulo {
namespace {

using test::Damage;
using test::spansText;
using test::Protection;
using test::TempDir;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1048576;
// Signed, because spans are: an insertion gives a negative displacement, and the bounds are
// computed with it.
constexpr std::int64_t P4 = 4 * MiB;        // the protected size of most cases
constexpr std::int64_t P256 = 256 * KiB;    // the small files
constexpr std::int64_t P3 = 3 * MiB + 1234;  // a file whose last segment has two short blocks

// 4 KiB blocks in 1 MiB segments: 15 recovery blocks per segment.
const Protection SMALL{4096, MiB, 5};
// 64 KiB blocks, one 4 MiB segment of 64 blocks with 6 recovery blocks.
const Protection LARGE{65536, 4 * MiB, 5};
// 4 KiB blocks, one 256 KiB segment of 64 blocks with 6 recovery blocks.
const Protection TINY{4096, 256 * KiB, 5};
// The block and segment sizes of SMALL, so an embedded case differs from its SMALL twin by the
// last field alone. A lost start is then expected with EXACT, where the twin expects ENDS.
const Protection EMBEDDED{4096, MiB, 5, true};

// The three flags an Alignment reports about how it was found. They are compared one by one, so
// the right spans found by the wrong route still fail a case.
struct Flags {
  bool derived, scanned, searched;
};
constexpr Flags EXACT{false, false, false};      // accepted without walking
constexpr Flags ENDS{true, false, false};        // a lost or extra end, by sampling
constexpr Flags WALKED{true, true, true};        // found by the walk
constexpr Flags NOTHING_MOVED{false, false, true};  // walked, nothing found

// One damaged file and everything detection must say about it. A span is {start, end,
// displacement} in protected positions, and a byte's place in the damaged file is its protected
// position minus the displacement. With {4096, P4, 4096} protected byte 4096 is at file position
// 0; with {0, P4, -300} protected byte 0 is at file position 300.
struct Case {
  const char* name;
  // The protected size before the damage; the damaged file may be shorter or longer.
  std::int64_t size;
  Protection protection;
  // Offsets count in the undamaged file, also when several damages are listed. In the case of
  // three cuts the second one, at 2097152, takes effect at exactly that protected position
  // although 500 bytes were already cut before it.
  std::vector<Damage> damages;
  // Screens every bad run, however short, at the price of a longer search. The same move of five
  // blocks is plain damage without it and a move with it.
  bool exhaustive;
  // A block that straddles a cut or an insertion belongs to neither neighbour: 100 bytes cut at 2
  // MiB + 1000 leave out 2097152 to 2101248. A displacement is the running total, so cuts of 500,
  // 1500 and 1 bytes give 500, 2000 and 2001.
  std::vector<Span> spans;
  // The exact text of describe(), empty when nothing moved even if blocks are damaged. Places in
  // the middle are given as the start of the block hit: a cut at 838860 lies in block 204, which
  // starts at 835584, hence "816.0 KB".
  const char* description;
  // Flipped bytes alone can end either way: one that no sample sees leaves EXACT with a damaged
  // block, while three flips in sampled blocks force the walk, which finds nothing moved.
  Flags flags;
  // Data blocks the damage really touched: all that verification through
  // the alignment may count as damaged.
  std::uint64_t damaged;
  // Cheap enough to repeat with one plain CRC-32 read per candidate.
  bool plainToo;
};

// To add a case, work out the spans from the block size of its protection. A cut of 10000 bytes at
// 2097152 touches three blocks of 4096, so the next span starts at 2097152 + 3 * 4096 = 2109440
// and damaged is 3. An insertion exactly on a block boundary splits no block: its two spans meet
// at 1048576 and damaged is 0.
const Case kCases[] = {
    {"intact", P4, SMALL, {}, false, {{0, P4, 0}}, "", EXACT, 0, true},
    {"flipped byte between the samples", P4, SMALL, {Damage::flip(5 * 4096 + 9)}, false,
     {{0, P4, 0}}, "", EXACT, 1, true},
    {"flipped bytes in sampled blocks", P4, SMALL,
     {Damage::flip(16 * 4096), Damage::flip(17 * 4096), Damage::flip(18 * 4096)}, false,
     {{0, P4, 0}}, "", NOTHING_MOVED, 3, true},
    {"start lost, one block", P4, SMALL, {Damage::cut(0, 4096)}, false, {{4096, P4, 4096}},
     "4.0 KB missing at the start", ENDS, 1, true},
    {"start lost, part of a block", P4, SMALL, {Damage::cut(0, 1000)}, false,
     {{1000, P4, 1000}}, "1000 B missing at the start", ENDS, 1, true},
    {"end lost", P4, SMALL, {Damage::cut(P4 - 5000, 5000)}, false, {{0, P4 - 5000, 0}},
     "4.9 KB missing at the end", ENDS, 2, true},
    {"junk before the data", P4, SMALL, {Damage::insert(0, 300)}, false, {{0, P4, -300}},
     "300 B of extra data before the protected region", ENDS, 0, true},
    {"junk after the data", P4, SMALL, {Damage::insert(P4, 300)}, false, {{0, P4 + 300, 0}},
     "300 B of extra data after the protected region", ENDS, 0, true},
    {"block cut out at a segment boundary", P4, SMALL, {Damage::cut(MiB, 4096)}, false,
     {{0, 1048576, 0}, {1052672, P4, 4096}},
     "1 gap(s) cut out of the middle (4.0 KB: 4.0 KB at 1.0 MB)", WALKED, 1, true},
    {"100 B cut out inside a block", P4, SMALL, {Damage::cut(2 * MiB + 1000, 100)}, false,
     {{0, 2097152, 0}, {2101248, P4, 100}},
     "1 gap(s) cut out of the middle (100 B: 100 B at 2.0 MB)", WALKED, 1, true},
    {"cut wider than a block", P4, SMALL, {Damage::cut(2 * MiB, 10000)}, false,
     {{0, 2097152, 0}, {2109440, P4, 10000}},
     "1 gap(s) cut out of the middle (9.8 KB: 9.8 KB at 2.0 MB)", WALKED, 3, true},
    {"three cuts of three sizes", P4, SMALL,
     {Damage::cut(838860, 500), Damage::cut(2097152, 1500), Damage::cut(3355443, 1)}, false,
     {{0, 835584, 0}, {839680, 2097152, 500}, {2101248, 3354624, 2000}, {3358720, P4, 2001}},
     "3 gap(s) cut out of the middle (2.0 KB: 500 B at 816.0 KB, 1.5 KB at 2.0 MB, 1 B at 3.2 MB)",
     WALKED, 3, true},
    {"cut from a file with a short last segment", P3, SMALL, {Damage::cut(1572864 + 1000, 100)},
     false, {{0, 1572864, 0}, {1576960, P3, 100}},
     "1 gap(s) cut out of the middle (100 B: 100 B at 1.5 MB)", WALKED, 1, true},
    {"start lost and a cut", P4, SMALL, {Damage::cut(0, 4096), Damage::cut(2 * MiB + 1000, 100)},
     false, {{4096, 2097152, 4096}, {2101248, P4, 4196}},
     "4.0 KB missing at the start, 1 gap(s) cut out of the middle (100 B: 100 B at 2.0 MB)",
     WALKED, 2, true},
    {"junk before the data and a cut", P4, SMALL,
     {Damage::insert(0, 300), Damage::cut(2 * MiB + 1000, 100)}, false,
     {{0, 2097152, -300}, {2101248, P4, -200}},
     "300 B of extra data before the protected region, 1 gap(s) cut out of the middle (100 B: "
     "100 B at 2.0 MB)",
     WALKED, 1, false},
    {"100 B inserted at a segment boundary", P4, SMALL, {Damage::insert(MiB, 100)}, false,
     {{0, 1048576, 0}, {1048576, P4, -100}},
     "1 run(s) of data inserted into the middle (100 B: 100 B at 1.0 MB)", WALKED, 0, false},
    {"100 B inserted inside a block", P4, SMALL, {Damage::insert(2 * MiB + 1000, 100)}, false,
     {{0, 2097152, 0}, {2101248, P4, -100}},
     "1 run(s) of data inserted into the middle (100 B: 100 B at 2.0 MB)", WALKED, 1, false},
    {"three inserts of three sizes", P4, SMALL,
     {Damage::insert(838867, 500), Damage::insert(2097253, 1500), Damage::insert(3355476, 1)},
     false,
     {{0, 835584, 0}, {839680, 2097152, -500}, {2101248, 3354624, -2000}, {3358720, P4, -2001}},
     "3 run(s) of data inserted into the middle (2.0 KB: 500 B at 816.0 KB, 1.5 KB at 2.0 MB, "
     "1 B at 3.2 MB)",
     WALKED, 3, false},
    {"displaced at the right length", P4, SMALL,
     {Damage::insert(0, 3), Damage::cut(P4 - 3, 3)}, false, {{0, P4 - 3, -3}},
     "3 B of extra data before the protected region, 3 B missing at the end", WALKED, 1, false},
    {"chunk moved far on", P4, SMALL, {Damage::move(1258298, 2000, 2516683)}, false,
     {{0, 1257472, 0}, {1261568, 2514944, 2000}, {2519040, P4, 0}},
     "1 gap(s) cut out of the middle (2.0 KB: 2.0 KB at 1.2 MB), 1 run(s) of data inserted into "
     "the middle (2.0 KB: 2.0 KB at 2.4 MB)",
     WALKED, 2, false},
    // Six bad blocks at an unchanged displacement are damage, not a move...
    {"chunk moved five blocks on", P4, SMALL,
     {Damage::move(2097452, 1500, 2097452 + 5 * 4096)}, false, {{0, P4, 0}}, "", NOTHING_MOVED, 6,
     true},
    // ... unless every bad run is screened.
    {"chunk moved five blocks on, exhaustive", P4, SMALL,
     {Damage::move(2097452, 1500, 2097452 + 5 * 4096)}, true,
     {{0, 2097152, 0}, {2101248, 2117632, 1500}, {2121728, P4, 0}},
     "1 gap(s) cut out of the middle (1.5 KB: 1.5 KB at 2.0 MB), 1 run(s) of data inserted into "
     "the middle (1.5 KB: 1.5 KB at 2.0 MB)",
     WALKED, 2, false},

    {"large blocks: intact", P4, LARGE, {}, false, {{0, P4, 0}}, "", EXACT, 0, true},
    {"large blocks: start lost", P4, LARGE, {Damage::cut(0, 1000)}, false, {{1000, P4, 1000}},
     "1000 B missing at the start", ENDS, 1, true},
    {"large blocks: more than a block lost at the end", P4, LARGE, {Damage::cut(P4 - 70000, 70000)},
     false, {{0, P4 - 70000, 0}}, "68.4 KB missing at the end", ENDS, 2, true},
    {"large blocks: 100 B cut out", P4, LARGE, {Damage::cut(2 * MiB + 1000, 100)}, false,
     {{0, 2097152, 0}, {2162688, P4, 100}},
     "1 gap(s) cut out of the middle (100 B: 100 B at 2.0 MB)", WALKED, 1, true},
    {"large blocks: three cuts", P4, LARGE,
     {Damage::cut(838860, 700), Damage::cut(2097152, 2100), Damage::cut(3355443, 1)}, false,
     {{0, 786432, 0}, {851968, 2097152, 700}, {2162688, 3342336, 2800}, {3407872, P4, 2801}},
     "3 gap(s) cut out of the middle (2.7 KB: 700 B at 768.0 KB, 2.1 KB at 2.0 MB, 1 B at 3.2 MB)",
     WALKED, 3, true},
    {"large blocks: 300 B inserted", P4, LARGE, {Damage::insert(MiB + 5, 300)}, false,
     {{0, 1048576, 0}, {1114112, P4, -300}},
     "1 run(s) of data inserted into the middle (300 B: 300 B at 1.0 MB)", WALKED, 1, false},

    {"small file: 300 B inserted", P256, TINY, {Damage::insert(102450, 300)}, false,
     {{0, 102400, 0}, {106496, P256, -300}},
     "1 run(s) of data inserted into the middle (300 B: 300 B at 100.0 KB)", WALKED, 1, true},
    {"small file: displaced at the right length", P256, TINY,
     {Damage::insert(0, 3), Damage::cut(P256 - 3, 3)}, false, {{0, P256 - 3, -3}},
     "3 B of extra data before the protected region, 3 B missing at the end", WALKED, 1, true},
    {"small file: chunk moved five blocks on, exhaustive", P256, TINY,
     {Damage::move(131372, 1500, 131372 + 5 * 4096)}, true,
     {{0, 131072, 0}, {135168, 151552, 1500}, {155648, P256, 0}},
     "1 gap(s) cut out of the middle (1.5 KB: 1.5 KB at 128.0 KB), 1 run(s) of data inserted "
     "into the middle (1.5 KB: 1.5 KB at 148.0 KB)",
     WALKED, 2, true},

    {"embedded: intact", P4, EMBEDDED, {}, false, {{0, P4, 0}}, "", EXACT, 0, true},
    {"embedded: start lost", P4, EMBEDDED, {Damage::cut(0, 4096)}, false, {{4096, P4, 4096}},
     "4.0 KB missing at the start", EXACT, 1, true},
    {"embedded: 100 B cut out", P4, EMBEDDED, {Damage::cut(2 * MiB + 1000, 100)}, false,
     {{0, 2097152, 0}, {2101248, P4, 100}},
     "1 gap(s) cut out of the middle (100 B: 100 B at 2.0 MB)", WALKED, 1, true},
};

// The searches of these tests run without the time limit: what a case finds
// must not depend on how busy the machine is (a loaded run under Wine took
// 47 s over the cases below, and a pass ran into the 20 s limit).
constexpr GapScan::Clock::duration kNoDeadline = std::chrono::hours(24);

// Detection with nothing given by hand: no shift, the gap scan left on, no progress reports and no
// forced walk. Only exhaustive varies between the cases.
Alignment align(const test::ProtectedFile& file, bool exhaustive) {
  return detectAlignment(resolvePairing(file.dataPath), nullptr, false, {}, false, exhaustive,
                         kNoDeadline);
}

// In a process with DULO_NO_ROLL set (see PlainScreeningFindsTheSame) this
// runs the cases that stay cheap with one read per candidate.
TEST(AlignmentCases, FindWhatTheDamageImplies) {
  // Read once for the whole table. Cases left out in plain mode are passed over with continue
  // rather than GTEST_SKIP, so the test still counts as passed, which the parent process checks.
  const bool plain = GapScan::rollingDisabled();
  for (const Case& c : kCases) {
    if (plain && !c.plainToo) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    const test::ProtectedFile file =
        test::protectFile(dir, "data.bin", std::uint64_t(c.size), c.protection);
    file.damage(c.damages);
    // The pairing is resolved inside align, after the damage, so detection sees the file as a
    // user's run would find it.
    const Alignment a = align(file, c.exhaustive);
    EXPECT_EQ(spansText(a.spans), spansText(c.spans));
    EXPECT_EQ(a.describe(), c.description);
    EXPECT_EQ(a.protectedSize, std::uint64_t(c.size));
    EXPECT_EQ(a.fileSize, test::applyDamage(file.original, c.damages).size());
    EXPECT_EQ(a.derived, c.flags.derived);
    EXPECT_EQ(a.scanned, c.flags.scanned);
    EXPECT_EQ(a.searched, c.flags.searched);
    // The check against the real bytes: read at a wrong displacement, intact blocks would fail
    // their checksums and push the count above what the damage touched.
    EXPECT_EQ(verifyRecovery(resolvePairing(file.dataPath), a, 2, {}).damagedBlocks, c.damaged);
  }
}

// Runs the case table again in a child process that has DULO_NO_ROLL set, so both ways of
// screening must give identical spans, texts and flags. If this process already has the variable,
// the table has been run that way here and a child would add nothing.
TEST(AlignmentCases, PlainScreeningFindsTheSame) {
  if (GapScan::rollingDisabled()) GTEST_SKIP() << "already the plain run";
  const test::ChildRun run = test::rerunTests(
      "AlignmentCases.FindWhatTheDamageImplies:ScreeningMode.FollowsTheEnvironment",
      {"DULO_NO_ROLL=1", "DULO_TEST_EXPECT_PLAIN=1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The exit code is not enough: by default a filter that matches no test also ends with 0. The
  // count catches a renamed or skipped test.
  EXPECT_NE(run.output.find("[  PASSED  ] 2 tests"), std::string::npos) << run.output;
}

// The file is intact, so each shift except 0 contradicts its content. A shift given by hand must
// be used all the same, without any comparison with the data.
TEST(AlignmentDetection, GivenShiftIsTakenAsItIs) {
  TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", 256 * KiB, TINY);
  const Pairing pairing = resolvePairing(file.dataPath);
  const std::int64_t S = P256;
  struct ShiftCase {
    std::int64_t shift;
    Span span;
  };
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  // A span runs from the larger of 0 and the shift to the file size plus the shift. For 4096 that
  // is 4096 to S + 4096, past the protected size and not cut back to it. For the largest value the
  // sum would overflow, so the end stays at MAX and the span is empty; for the smallest, MIN + S
  // is representable and the end is simply negative.
  const ShiftCase kShifts[] = {
      {-100, {0, S - 100, -100}},
      {4096, {4096, S + 4096, 4096}},
      {0, {0, S, 0}},
      // Far outside the file: the bounds clamp instead of wrapping.
      {MAX, {MAX, MAX, MAX}},
      {MIN, {0, MIN + S, MIN}},
  };
  for (const ShiftCase& c : kShifts) {
    SCOPED_TRACE(c.shift);
    const Alignment a = detectAlignment(pairing, &c.shift, true, {}, false, false);
    EXPECT_EQ(spansText(a.spans), spansText({c.span}));
    EXPECT_EQ(a.fileSize, std::uint64_t(S));
    // A given shift counts as neither derived nor searched for, even when it moves the data.
    EXPECT_FALSE(a.derived || a.scanned || a.searched);
  }
}

TEST(AlignmentDetection, AlwaysWalkWalksAnIntactFile) {
  TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", 256 * KiB, TINY);
  std::vector<std::string> labels;
  // The fifth argument forces the walk that matching length and samples would make unnecessary.
  // The callback records each progress label, which shows whether any searching followed the walk.
  const Alignment a = detectAlignment(
      resolvePairing(file.dataPath), nullptr, false,
      [&](const char* label, std::uint64_t, std::uint64_t) { labels.push_back(label); }, true,
      false);
  EXPECT_EQ(spansText(a.spans), spansText({{0, P256, 0}}));
  EXPECT_FALSE(a.derived || a.scanned);
  EXPECT_TRUE(a.searched);
  EXPECT_TRUE(labels.empty());  // the walk had nothing to search for
}

TEST(AlignmentDetection, EqualSamplesKeepTheLostEnd) {
  // Cut out at block 504: blocks 0 to 503 match as a lost end and 505 on
  // as a lost start, 32 samples each.
  TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P4, SMALL);
  file.damage({Damage::cut(504 * 4096, 4096)});
  // The third argument switches the gap scan off, so the cut in the middle cannot be found and the
  // samples alone decide between the two ends. On a tie the displacement stays 0 and the missing
  // 4096 bytes are put at the end.
  const Alignment a =
      detectAlignment(resolvePairing(file.dataPath), nullptr, true, {}, false, false);
  EXPECT_EQ(spansText(a.spans), spansText({{0, P4 - 4096, 0}}));
  EXPECT_TRUE(a.derived);
  // Set although the gap scan was switched off; scanned is the flag that goes with a gap or
  // insertion found.
  EXPECT_TRUE(a.searched);
}

TEST(AlignmentDetection, UnexplainedContentIsRefused) {
  struct ErrorCase {
    const char* name;
    // Added to the protected size to get the length of the replacement. It must not be 0:
    // unrelated data of the protected length is accepted with the identity, as the next test
    // shows.
    std::int64_t sizeChange;
    bool noGapScan;
    const char* message;
  };
  // The number of samples follows the blocks that can be compared: 252 KB hold 63 blocks of 4 KiB,
  // and a longer file still has only the 64 protected ones. With the gap scan off the message
  // gains a sentence saying so.
  const ErrorCase kErrors[] = {
      {"shorter, searched", -4096, false,
       "data.bin is shorter than the protected data (252.0 KB of 256.0 KB) and no arrangement of "
       "losses or insertions explains its content (0 of 63 sampled blocks match). If you know how "
       "many bytes are missing from the start, pass --shift <bytes>."},
      {"shorter, search off", -4096, true,
       "data.bin is shorter than the protected data (252.0 KB of 256.0 KB) and no arrangement of "
       "losses or insertions explains its content (0 of 63 sampled blocks match). The search for "
       "displaced and cut-out data was switched off. If you know how many bytes are missing from "
       "the start, pass --shift <bytes>."},
      {"longer, searched", 4096, false,
       "data.bin is longer than the protected data (260.0 KB of 256.0 KB) and no arrangement of "
       "losses or insertions explains its content (0 of 64 sampled blocks match). If you know how "
       "many bytes are missing from the start, pass --shift <bytes>."},
  };
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const test::ProtectedFile file = test::protectFile(dir, "data.bin", P256, TINY);
    // Content from another seed, so that no sampled block matches at any displacement tried.
    file.replaceWith(test::patternVector(std::uint64_t(P256 + c.sizeChange), 99));
    const Pairing pairing = resolvePairing(file.dataPath);
    EXPECT_EQ(test::errorOf([&] { detectAlignment(pairing, nullptr, c.noGapScan, {}, false, false); }),
              c.message);
  }
}

TEST(AlignmentDetection, UnrelatedDataOfTheProtectedLengthKeepsTheIdentity) {
  // Nothing to compare the length with: verification reports the damage.
  TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P256, TINY);
  file.replaceWith(test::patternVector(P256, 99));
  // Without a time limit, so that finding nothing is the result of a complete search and not of
  // one cut short.
  const Alignment a = detectAlignment(resolvePairing(file.dataPath), nullptr, false, {}, false,
                                      false, kNoDeadline);
  EXPECT_EQ(spansText(a.spans), spansText({{0, P256, 0}}));
  EXPECT_TRUE(a.searched);
  EXPECT_FALSE(a.scanned);
}

TEST(AlignmentDetection, SearchPastItsDeadlineStopsAndSaysSo) {
  // Two runs inserted: neither end explains the file, so only a search
  // could; without time for one, the file is refused.
  TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P4, SMALL);
  // The insertions fall into blocks 341 and 682 of 1024, so each displacement holds for about a
  // third of the file: 0 before the first, -100 between them, -200 after the second. That is why
  // only 22 of 64 samples match. The 200 extra bytes vanish in the rounding, so the message reads
  // "4.0 MB of 4.0 MB".
  file.damage({Damage::insert(P4 / 3, 100), Damage::insert(2 * P4 / 3, 100)});
  const Pairing pairing = resolvePairing(file.dataPath);
  // Counts progress reports; the first search has no time at all and must end before making one.
  std::uint64_t reports = 0;
  const ProgressFn count = [&](const char*, std::uint64_t, std::uint64_t) { ++reports; };
  EXPECT_EQ(test::errorOf([&] {
              detectAlignment(pairing, nullptr, false, count, false, false,
                              GapScan::Clock::duration::zero());
            }),
            "data.bin is longer than the protected data (4.0 MB of 4.0 MB) and no arrangement of "
            "losses or insertions explains its content (22 of 64 sampled blocks match). If you "
            "know how many bytes are missing from the start, pass --shift <bytes>.");
  EXPECT_EQ(reports, 0u);  // not one window was screened

  // The same file and pairing with time to search: the refusal above came from the deadline, not
  // from the damage.
  const Alignment found =
      detectAlignment(pairing, nullptr, false, {}, false, false, kNoDeadline);
  EXPECT_EQ(spansText(found.spans),
            spansText({{0, 1396736, 0}, {1400832, 2793472, -100}, {2797568, P4, -200}}));
  // Exhaustive mode never looks at the clock.
  const Alignment exhaustive = detectAlignment(pairing, nullptr, false, {}, false, true,
                                               GapScan::Clock::duration::zero());
  EXPECT_EQ(spansText(exhaustive.spans), spansText(found.spans));
}

TEST(AlignmentDetection, CancelStopsTheWalk) {
  TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P256, TINY);
  file.damage({Damage::insert(100000, 10)});
  const Pairing pairing = resolvePairing(file.dataPath);
  // The flag is shared by the whole process, so it is set only after the file is protected and
  // paired.
  Cancel::flag().store(true);
  EXPECT_THROW(detectAlignment(pairing, nullptr, false, {}, false, false), Cancelled);
  // Left set, it would cancel the tests that follow in this process. EXPECT_THROW does not leave
  // the test when it fails, so this line is reached then too.
  Cancel::flag().store(false);
}

TEST(EdgesVerify, ChecksTheFirstCheckableBlocksAtBothEnds) {
  TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P256, TINY);
  file.damage({Damage::cut(0, 1000)});
  const Pairing pairing = resolvePairing(file.dataPath);
  File data;
  data.open(file.dataPath, File::Mode::Read);
  const std::uint64_t size = data.size();
  // Block 0 lies partly before the file: not checkable, blocks 1 and 2 are.
  Alignment lostStart = Alignment::shifted(size, P256, 1000);
  // Pulls block 0 into the span although its first byte would lie at file position -1000. Such a
  // block has to be passed over, not counted as wrong.
  lostStart.spans.front().start = 0;
  EXPECT_TRUE(edgesVerify(data, pairing.container, lostStart));
  // Read as if nothing were lost, block 0 is checkable and wrong.
  EXPECT_FALSE(edgesVerify(data, pairing.container, Alignment::shifted(size, P256, 0)));
  // The tail alone is wrong: the head's first checkable blocks match.
  Alignment twoSpans = Alignment::shifted(size, P256, 1000);
  // The last two blocks are read at displacement 0 while their bytes really sit 1000 earlier. The
  // very last one runs past the end of the shortened file and cannot be checked; the one before it
  // can, and fails.
  twoSpans.spans = {{1000, P256 - 8192, 1000}, {P256 - 8192, P256, 0}};
  EXPECT_FALSE(edgesVerify(data, pairing.container, twoSpans));
  // An Alignment left at its defaults passes: with no block to check, nothing contradicts it.
  EXPECT_TRUE(edgesVerify(data, pairing.container, Alignment{}));
}

TEST(EdgesVerify, EdgeBlocksThatMatchBothWaysDoNotTellALostStartFromALostEnd) {
  // Zero blocks at the head, data in the middle, zero blocks at the tail:
  // with 1000 bytes lost at the end, the edge blocks match read from the
  // start and read from the end alike.
  TempDir dir;
  std::vector<std::uint8_t> bytes(P256, 0);
  const std::vector<std::uint8_t> data = test::patternVector(P256, 4);
  // Leaves zeros below 40000 and from 200000 on, so blocks 0 to 8 and 49 to 63 are entirely zero.
  // A shift of 1000 bytes changes nothing in the blocks at either edge.
  std::copy(data.begin() + 40000, data.begin() + 200000, bytes.begin() + 40000);
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", bytes, TINY);
  file.damage({Damage::cut(P256 - 1000, 1000)});
  const Pairing pairing = resolvePairing(file.dataPath);
  File opened;
  opened.open(file.dataPath, File::Mode::Read);
  const std::uint64_t size = opened.size();
  const Alignment atStart = Alignment::shifted(size, P256, 0);
  const Alignment atEnd = Alignment::shifted(size, P256, 1000);
  EXPECT_TRUE(edgesVerify(opened, pairing.container, atStart));
  EXPECT_TRUE(edgesVerify(opened, pairing.container, atEnd));
  // The fourth argument is a rival alignment: matching edges count only if they also speak against
  // the rival. Here they fit both, so neither may be accepted on the edges alone.
  EXPECT_FALSE(edgesVerify(opened, pairing.container, atStart, &atEnd));
  EXPECT_FALSE(edgesVerify(opened, pairing.container, atEnd, &atStart));
  // Where the edges hold data, they tell the two apart.
  const test::ProtectedFile random = test::protectFile(dir, "random.bin", P256, TINY);
  random.damage({Damage::cut(P256 - 1000, 1000)});
  const Pairing randomPairing = resolvePairing(random.dataPath);
  File randomData;
  randomData.open(random.dataPath, File::Mode::Read);
  // Both files have the same protected size and lost the same 1000 bytes, so the two alignments
  // made for the first one fit this one as well.
  EXPECT_TRUE(edgesVerify(randomData, randomPairing.container, atStart, &atEnd));
  EXPECT_FALSE(edgesVerify(randomData, randomPairing.container, atEnd, &atStart));
}

// A pairing in memory only, with no file behind it: it fills in just the sizes and the recovery
// block counts that the range and capacity checks need. It is not embedded unless the caller says
// so.
Pairing pairingOf(std::uint64_t protectedSize, std::vector<std::uint32_t> recoveryCounts,
                  std::uint32_t blockSize) {
  Pairing p;
  p.container.fileSize = protectedSize;
  p.container.blockSize = blockSize;
  for (std::uint32_t r : recoveryCounts) {
    Segment s;
    s.recoveryBlocks = r;
    s.blockSize = blockSize;
    p.container.segments.push_back(s);
  }
  return p;
}

TEST(AlignmentDetection, SearchRangeAndCutCapacity) {
  const Pairing gib = pairingOf(1024 * MiB, {10}, 4096);
  // The range is capped: 1 GiB gives 256 MiB, while 10 MiB may be searched over its full length,
  // or over the file's length if that is greater.
  EXPECT_EQ(displacementSearchRange(gib, 1024 * MiB), 256 * MiB);
  const Pairing tenMib = pairingOf(10 * MiB, {10}, 4096);
  EXPECT_EQ(displacementSearchRange(tenMib, 10 * MiB), 10 * MiB);
  EXPECT_EQ(displacementSearchRange(tenMib, 12 * MiB), 12 * MiB);
  Pairing embedded = tenMib;
  embedded.embedded = true;
  embedded.containerStart = 11 * MiB;
  // For an embedded container the data ends where the container starts, so 11 MiB counts here and
  // not the 50 MiB of the whole file.
  EXPECT_EQ(displacementSearchRange(embedded, 50 * MiB), 11 * MiB);

  // Three segments with 2, 12 and 1 recovery blocks: 10 beyond the two each.
  const Pairing three = pairingOf(10 * MiB, {2, 12, 1}, 4096);
  // Only a file shorter than its protected data can have lost bytes to a cut, so a longer or equal
  // one gets no checks. Otherwise the result is the number of missing bytes, as long as the spare
  // blocks cover them: 10 * 4096 = 40960 is still accepted, one byte more gives 0.
  EXPECT_EQ(gapScanChecks(three, 10 * MiB + 1), 0u);
  EXPECT_EQ(gapScanChecks(three, 10 * MiB), 0u);
  EXPECT_EQ(gapScanChecks(three, 10 * MiB - 40960), 40960u);
  EXPECT_EQ(gapScanChecks(three, 10 * MiB - 40961), 0u);
  // Two recovery blocks per segment leave nothing beyond the two set aside, so even a real loss of
  // 1 MiB is not searched for; a container without segments ends the same way.
  EXPECT_EQ(gapScanChecks(pairingOf(10 * MiB, {2, 2}, 4096), 9 * MiB), 0u);
  EXPECT_EQ(gapScanChecks(pairingOf(10 * MiB, {}, 4096), 9 * MiB), 0u);
  // A nominal block size of 0 (only a hand-built container has one) can
  // rebuild nothing.
  EXPECT_EQ(gapScanChecks(pairingOf(10 * MiB, {12}, 0), 10 * MiB - 1), 0u);
}

}  // namespace
}  // namespace dulo
