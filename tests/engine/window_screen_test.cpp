// Screening on several threads finds what one thread finds: a batch of
// stretches screened by the crew (split into parts, some read short, of two
// window lengths) gives each stretch the result it gets alone, and a whole
// search finds the same alignment and counts the same reads and windows
// whatever the thread count. Also what a displacement pass screens at most,
// which its announcement quotes.
#include "engine/align/window_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/align/alignment_detection.h"
#include "engine/align/gap_scan.h"
#include "engine/checksum/crc32.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/span_text.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using test::spansText;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1048576;
constexpr std::int64_t kNotFound = WindowScreen::kNotFound;
constexpr std::int64_t kShortRead = WindowScreen::kShortRead;
constexpr GapScan::Clock::duration kNoDeadline = std::chrono::hours(24);

// 600 KiB of pattern bytes whose 4 KiB at X appear again 50000 bytes on, so
// that two windows match the same block; the blocks at Y and at Z, near the
// end, appear once.
constexpr std::int64_t SIZE = 600 * KiB, X = 100 * KiB, COPY = X + 50000, Y = 300 * KiB,
                       Z = SIZE - 4096 - 5;

struct ScreenFile {
  ScreenFile() {
    bytes = test::patternVector(SIZE, 3);
    std::copy_n(bytes.begin() + X, 4096, bytes.begin() + COPY);
    test::writeFile(dir.file("data.bin"), bytes);
    file.open(dir.file("data.bin"), File::Mode::Read);
  }
  // The CRC-32 of the `length` bytes at `at`.
  std::uint32_t crcAt(std::int64_t at, std::uint32_t length = 4096) const {
    return crc32(bytes.data() + at, length, 0);
  }
  test::TempDir dir;
  std::vector<std::uint8_t> bytes;
  File file;
};

struct StretchCase {
  const char* name;
  CandidateStretch stretch;
  std::int64_t result;
};

// Stretches longer than a part (65536 windows) are split by the crew.
std::vector<StretchCase> stretchCases(const ScreenFile& f, bool plain) {
  const std::uint32_t x = f.crcAt(X), y = f.crcAt(Y), z = f.crcAt(Z);
  // Plain mode reads every window: keep its stretches short.
  const std::int64_t far = plain ? 3000 : 100000;
  return {
      {"forward, in a later part", {Y - far, 2 * far, false, 4096, y}, far},
      {"backward, in a later part", {Y + far, 2 * far, true, 4096, y}, far},
      {"at a part's first window", {Y - 65536, 70000, false, 4096, y}, 65536},
      {"forward, the first of two", {X - far, far + 60000, false, 4096, x}, far},
      {"backward, the first of two", {COPY + far, far + 60000, true, 4096, x}, far},
      {"nowhere", {0, 2 * far, false, 4096, f.crcAt(1) ^ 1}, kNotFound},
      {"another length", {Y + 7 - far, far + 1, false, 1000, f.crcAt(Y + 7, 1000)}, far},
      // The last windows run past the file's end: rolling mode reads short,
      // whatever matched before, and plain mode does not read them.
      {"past the end",
       {SIZE - 4096 - far, far + 10, false, 4096, y},
       plain ? kNotFound : kShortRead},
      {"past the end, after a match", {Z - 10, 30, false, 4096, z}, plain ? 10 : kShortRead},
      {"empty", {Y, 0, false, 4096, y}, kNotFound},
  };
}

TEST(WindowScreen, ACrewGivesEveryStretchItsOwnResult) {
  ScreenFile f;
  for (const bool plain : {false, true}) {
    const std::vector<StretchCase> cases = stretchCases(f, plain);
    std::vector<CandidateStretch> batch;
    for (const StretchCase& c : cases) batch.push_back(c.stretch);
    for (const std::uint32_t threads : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::string(plain ? "plain, " : "rolling, ") + std::to_string(threads) +
                   " thread(s)");
      WindowScreen screen(f.file, SIZE, plain, threads);
      std::vector<std::int64_t> results;
      screen.screenAll(batch, results);
      ASSERT_EQ(results.size(), cases.size());
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], cases[i].result);
        EXPECT_EQ(screen.screen(cases[i].stretch), cases[i].result);
      }
    }
  }
}

// The crew's threads stop at the cancel flag too, and the batch throws
// Cancelled on the thread that asked for it.
TEST(WindowScreen, ACrewStopsAtTheCancelFlag) {
  ScreenFile f;
  const std::vector<CandidateStretch> batch(8, {0, 200000, false, 4096, f.crcAt(1) ^ 1});
  WindowScreen screen(f.file, SIZE, false, 3);
  std::vector<std::int64_t> results;
  Cancel::flag().store(true);
  EXPECT_THROW(screen.screenAll(batch, results), Cancelled);
  Cancel::flag().store(false);
  screen.screenAll(batch, results);
  EXPECT_EQ(results, std::vector<std::int64_t>(8, kNotFound));
}

// A protected 4 MiB file in 4 KiB blocks, damaged, for whole passes.
const test::Protection SMALL{4096, MiB, 5};
constexpr std::uint64_t P = 4 * MiB;

struct PassCase {
  const char* name;
  std::vector<Damage> damages;
  std::uint64_t missing;  // a cut-only pass for what is missing, else a displacement pass
};

const PassCase kPasses[] = {
    {"100 B cut out", {Damage::cut(2 * MiB + 1000, 100)}, 100},
    {"three cuts",
     {Damage::cut(838860, 500), Damage::cut(2097152, 1500), Damage::cut(3355443, 1)},
     2001},
    {"100 B inserted", {Damage::insert(2 * MiB + 1000, 100)}, 0},
    {"junk before the data and a cut",
     {Damage::insert(0, 300), Damage::cut(2 * MiB + 1000, 100)},
     0},
    {"chunk moved far on", {Damage::move(1258298, 2000, 2516683)}, 0},
    {"displaced at the right length", {Damage::insert(0, 3), Damage::cut(P - 3, 3)}, 0},
    {"lost start and a flipped block", {Damage::cut(0, 5000), Damage::flip(3 * MiB)}, 0},
};

// What a pass found and every count it keeps, as one line.
std::string runPass(test::DamagedFile& f, const PassCase& c, std::uint32_t threads, bool plain) {
  GapScan::Setup setup;
  setup.displacementMode = c.missing == 0;
  setup.range = c.missing == 0 ? displacementSearchRange(f.pairing, f.data.size()) : c.missing;
  setup.timeLimit = kNoDeadline;
  setup.plainScreening = plain;
  setup.threads = threads;
  GapScan scan(f.data, f.pairing.container, f.data.size(), std::move(setup));
  Alignment out;
  const bool found = scan.run(out);
  return (found ? "found " + spansText(out.spans) : std::string("nothing")) + " steps " +
         std::to_string(scan.steps) + " windows " + std::to_string(scan.windows) + " skipped " +
         std::to_string(scan.skipped) + " long runs " + std::to_string(scan.longRuns) +
         " short runs " + std::to_string(scan.shortRuns);
}

TEST(ScreeningThreads, APassFindsAndCountsTheSameOnAnyNumberOfThreads) {
  for (const PassCase& c : kPasses) {
    SCOPED_TRACE(c.name);
    test::DamagedFile f(P, SMALL, c.damages);
    const std::string one = runPass(f, c, 1, false);
    EXPECT_EQ(one.rfind("found ", 0), 0u) << one;
    for (const std::uint32_t threads : {2u, 3u, 8u}) {
      EXPECT_EQ(runPass(f, c, threads, false), one) << threads << " threads";
    }
  }
}

TEST(ScreeningThreads, PlainScreeningToo) {
  // One read per window: a small file, and the cases that stay cheap so.
  const test::Protection tiny{4096, 256 * KiB, 5};
  const PassCase kCheap[] = {
      {"300 B inserted", {Damage::insert(102450, 300)}, 0},
      {"100 B cut out", {Damage::cut(100000, 100)}, 100},
  };
  for (const PassCase& c : kCheap) {
    SCOPED_TRACE(c.name);
    test::DamagedFile f(256 * KiB, tiny, c.damages);
    const std::string one = runPass(f, c, 1, true);
    EXPECT_EQ(one.rfind("found ", 0), 0u) << one;
    EXPECT_EQ(runPass(f, c, 4, true), one);
  }
}

TEST(ScreeningThreads, DetectionFindsTheSameOnAnyNumberOfThreads) {
  for (const PassCase& c : kPasses) {
    SCOPED_TRACE(c.name);
    test::DamagedFile f(P, SMALL, c.damages);
    const Alignment one = detectAlignment(f.pairing, nullptr, false, {}, false, false, kNoDeadline);
    const Alignment many =
        detectAlignment(f.pairing, nullptr, false, {}, false, false, kNoDeadline, 6);
    EXPECT_EQ(spansText(many.spans), spansText(one.spans));
    EXPECT_EQ(many.derived, one.derived);
    EXPECT_EQ(many.scanned, one.scanned);
    EXPECT_EQ(many.searched, one.searched);
  }
}

// A file that holds nothing of its protected data: the displacement pass
// screens every move size at every anchor it tries until it gives up, which
// comes close to the bound the announcement quotes, and never beyond it.
TEST(ScreeningWork, AnUnrelatedFileIsScreenedUpToTheBound) {
  constexpr std::uint64_t size = 128 * KiB;  // 256 blocks of 512 bytes
  test::TempDir dir;
  const test::ProtectedFile file =
      test::protectFile(dir, "data.bin", size, test::Protection{512, size, 5});
  file.replaceWith(test::patternVector(size, 99));
  const Pairing pairing = resolvePairing(file.dataPath);
  File data;
  data.open(file.dataPath, File::Mode::Read);
  GapScan::Setup setup;
  setup.displacementMode = true;
  setup.range = displacementSearchRange(pairing, size);
  setup.budget = GapScan::kUnlimited;
  setup.timeLimit = kNoDeadline;
  setup.threads = 2;
  GapScan scan(data, pairing.container, size, std::move(setup));
  Alignment out;
  EXPECT_FALSE(scan.run(out));
  EXPECT_EQ(scan.longRuns, kMaxLongRuns + 1);
  const std::uint64_t bound = displacementScreeningBound(pairing, size);
  EXPECT_LE(scan.windows, bound);
  EXPECT_GE(2 * scan.windows, bound);
}

}  // namespace
}  // namespace dulo
