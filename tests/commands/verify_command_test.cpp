// The verify flow and the steps it shares with repair: its exact report lines
// and exit codes for intact, shifted, damaged and beyond-repair files, the
// name check, the SHA-256 line, and the announcement of a search.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/search_announcer.h"
#include "engine/align/alignment_detection.h"
#include "engine/io/fs.h"
#include "support/command_run.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::Damage;
using test::request;
using test::runFlow;

using Lines = std::vector<std::string>;

constexpr std::uint64_t B = test::kBlock;
constexpr std::uint64_t P = test::kProtected;

test::Protection protection() { return test::smallProtection(); }


// Flips a byte of recovery block `i` of the first segment in the container file.
void damageRecoveryBlock(const std::string& path, std::uint64_t i) {
  std::string bytes = test::readFile(path);
  bytes[64 + i * B + 3] ^= 1;
  test::writeFile(path, bytes);
}

TEST(VerifyCommand, ReportLinesAndExitCodes) {
  const std::string header = "Recovery data: 5%, 5 segment(s), blocks of 4.0 KB, protects 319.0 KB  [2 threads]";
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    bool recoveryDamaged;
    const char* size;
    Lines rest;  // after the header lines
    int code;
  };
  const Case kCases[] = {
      {"intact", {}, false, "319.0 KB", {"Result: INTACT (all 80 blocks verified)"}, 0},
      {"junk appended", {Damage::insert(P, 10)}, false, "319.0 KB",
       {"Alignment: 10 B of extra data after the protected region (worked out from the file's own "
        "blocks)",
        "Result: the data is intact but the file does not match the protected region (10 B of "
        "extra data after the protected region)"},
       6},
      {"lost start", {Damage::cut(0, 100)}, false, "318.9 KB",
       {"Alignment: 100 B missing at the start (worked out from the file's own blocks) - those "
        "blocks are rebuilt like any other damage",
        "  segment 0: 1 damaged block(s) of 16 (1 missing), 3 of 3 recovery blocks usable -> "
        "repairable",
        "Result: DAMAGED - 1 block(s) in 1 segment(s), 1 of them missing, repairable (run dulo "
        "repair)"},
       6},
      {"flipped blocks", test::flippedBlocks({17, 70}), false, "319.0 KB",
       {"  segment 1: 1 damaged block(s) of 16, 3 of 3 recovery blocks usable -> repairable",
        "  segment 4: 1 damaged block(s) of 16, 3 of 3 recovery blocks usable -> repairable",
        "Result: DAMAGED - 2 block(s) in 2 segment(s), repairable (run dulo repair)"},
       6},
      {"recovery block damaged", {}, true, "319.0 KB",
       {"  segment 0: 0 damaged block(s) of 16, 2 of 3 recovery blocks usable -> repairable",
        "Result: DAMAGED - 0 block(s) in 1 segment(s) and 1 recovery block(s), repairable (run "
        "dulo repair)"},
       6},
      // The sampled blocks show the damage, so the file was walked already.
      {"beyond repair, walked", test::flippedBlocks({32, 33, 34, 35, 3}), false, "319.0 KB",
       {"  segment 0: 1 damaged block(s) of 16, 3 of 3 recovery blocks usable -> repairable",
        "  segment 2: 4 damaged block(s) of 16, 3 of 3 recovery blocks usable -> NOT repairable",
        "Result: DAMAGED - 5 block(s) in 2 segment(s), NOT repairable"},
       7},
      // Blocks 64 and up are not among the 64 sampled: only the closer look walks.
      {"beyond repair between the samples", test::flippedBlocks({70, 71, 72, 73}), false, "319.0 KB",
       {"Not repairable as the file lines up - looking closer, block by block, for data moved "
        "within it.",
        "Nothing moved was found.",
        "  segment 4: 4 damaged block(s) of 16, 3 of 3 recovery blocks usable -> NOT repairable",
        "Result: DAMAGED - 4 block(s) in 1 segment(s), NOT repairable"},
       7},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
    file.damage(k.damage);
    if (k.recoveryDamaged) damageRecoveryBlock(file.recoveryPath, 1);
    const std::string before = test::readFile(file.dataPath);
    const test::Outcome outcome = runFlow(request("verify", file.dataPath));
    Lines expected{"File: " + file.dataPath + " (" + k.size + ")", header};
    expected.insert(expected.end(), k.rest.begin(), k.rest.end());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.lines, expected);
    EXPECT_EQ(outcome.code, k.code);
    EXPECT_TRUE(outcome.warnings.empty());
    // Verify changes no file.
    EXPECT_TRUE(test::readFile(file.dataPath) == before);
    EXPECT_EQ(test::filesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery"}));
  }
}

TEST(VerifyCommand, ContainerMadeForAnotherName) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  fs::rename(file.dataPath, dir.file("other.bin"));
  fs::rename(file.recoveryPath, dir.file("other.bin.recovery"));
  const test::Outcome refused = runFlow(request("verify", dir.file("other.bin")));
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.error,
            "The recovery file was created for a different file name (use --force to verify "
            "anyway).");
  EXPECT_TRUE(refused.lines.empty());

  Options forced = request("verify", dir.file("other.bin"));
  forced.force = true;
  Options named = request("verify", dir.file("other.bin"));
  named.recovery = dir.file("other.bin.recovery");
  for (const Options& options : {forced, named}) {
    const test::Outcome outcome = runFlow(options);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.warnings, (Lines{"the recovery file was created for a different file name."}));
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines.back(), "Result: INTACT (all 80 blocks verified)");
  }
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, VerifyCommand, Sha256LineAfterTheResult,
                  "sha256sum, the reference, is a Linux tool")
#else
TEST(VerifyCommand, Sha256LineAfterTheResult) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  Options options = request("verify", file.dataPath);
  options.sha256 = true;
  const test::Outcome outcome = runFlow(options);
  ASSERT_EQ(outcome.lines.size(), 4u);
  EXPECT_EQ(outcome.lines[2], "Result: INTACT (all 80 blocks verified)");
  // sha256sum is the independent reference.
  std::string reference;
  FILE* pipe = ::popen(("sha256sum '" + file.dataPath + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char digest[65] = {};
  ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_EQ(outcome.lines[3], std::string("SHA-256: ") + digest + "  data.bin");
}
#endif

// A search is announced at its first report, once, and not at all under
// --quiet; the rest of the report is the same either way.
TEST(VerifyCommand, AnnouncesASearchUnlessQuiet) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  file.damage({Damage::cut(20 * B + 17, 300)});
  Options loud = request("verify", file.dataPath);
  loud.quiet = false;
  test::HookedSink loudSink;
  const test::Outcome announced = runFlow(loud, loudSink);
  const test::Outcome quiet = runFlow(request("verify", file.dataPath));
  const std::string prefix =
      "Neither end of the file explains its length, so bytes may have been cut out of the "
      "middle. Searching for them: up to ";
  std::size_t announcements = 0;
  Lines rest;
  for (const std::string& line : announced.lines) {
    if (line.rfind(prefix, 0) == 0) {
      ++announcements;
    } else {
      rest.push_back(line);
    }
  }
  EXPECT_EQ(announcements, 1u);
  EXPECT_EQ(rest, quiet.lines);
  EXPECT_EQ(announced.code, quiet.code);
  ASSERT_FALSE(loudSink.reports.empty());
  EXPECT_EQ(loudSink.reports.front().label, "Searching for cut-out data");
  for (const std::string& line : quiet.lines) EXPECT_NE(line.rfind(prefix, 0), 0u) << line;
}

// Zeroed runs in a file of the protected length, each ending where the data
// lines up again: there is nothing to search for, so verify says what it
// says with --no-gap-scan, and announces no search.
TEST(VerifyCommand, DamageInPlaceIsReportedWithoutASearch) {
  constexpr std::uint64_t MiB = 1048576;
  test::TempDir dir;
  const test::ProtectedFile file =
      test::protectFile(dir, "data.bin", 4 * MiB, test::Protection{4096, MiB, 5});
  file.damage(
      {Damage::zero(0, 40000), Damage::zero(MiB + 1000, 40000), Damage::zero(3 * MiB + 77, 40000)});
  Options loud = request("verify", file.dataPath);
  loud.quiet = false;
  test::HookedSink sink;
  const test::Outcome searched = runFlow(loud, sink);
  Options noScan = loud;
  noScan.noGapScan = true;
  const test::Outcome unsearched = runFlow(noScan);
  EXPECT_EQ(searched.lines, unsearched.lines);
  EXPECT_EQ(searched.code, 6);
  EXPECT_EQ(unsearched.code, 6);
  for (const auto& report : sink.reports) EXPECT_EQ(report.label, "Verifying");
}

TEST(SearchAnnouncement, TextsAndEstimates) {
  const std::string displacement =
      "Nothing that could be read off the file's length explains it, so what is left to look for "
      "is a displacement - bytes inserted into it, or a start that has moved. Searching for one: ";
  const std::string gap =
      "Neither end of the file explains its length, so bytes may have been cut out of the "
      "middle. Searching for them: ";
  const std::string howToStop = " Ctrl+C stops it; --no-gap-scan skips it, --shift sets it by hand.";
  struct Case {
    const char* label;
    std::uint64_t total;
    double seconds;
    std::string text;
  };
  const Case kCases[] = {
      // The displacement search's time limit.
      {"Searching for a displacement", 60000000000ull, 20, displacement + "at most 20 s."},
      {"Searching for a displacement", 1000000, 0.005, displacement + "about 1 s."},
      {"Searching for a displacement", 3000000000ull, 15, displacement + "about 15 s."},
      {"Searching for cut-out data", 500000000, 5,
       gap + "up to 500000000 candidate sizes, about 5 s."},
      {"Searching for cut-out data", 60000000000ull, 600,
       gap + "up to 60000000000 candidate sizes, about 10 min." + howToStop},
      {"Searching for cut-out data", 730000000000ull, 7300,
       gap + "up to 730000000000 candidate sizes, about 2 h 2 min." + howToStop},
      {"Searching exhaustively", 5, 0,
       "Searching exhaustively for data that has moved - no time limit and no early give-up. The "
       "progress shown is how far through the file the search has got; Ctrl+C stops it."},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(announcementLine(k.label, k.total, k.seconds), k.text) << k.label << " " << k.total;
  }
  EXPECT_EQ(durationText(0.2), "1 s");
  EXPECT_EQ(durationText(89.4), "89 s");
  EXPECT_EQ(durationText(5399), "90 min");
  EXPECT_EQ(durationText(5400), "1 h 30 min");
}

// A container for `protectedSize` bytes in segments of `blocks` blocks of
// `blockSize`, each with `recovery` recovery blocks: all the estimate reads.
Pairing pairingFor(std::uint64_t protectedSize, std::uint32_t blockSize, std::uint32_t blocks,
                   std::uint32_t recovery) {
  Pairing p;
  p.container.fileSize = protectedSize;
  p.container.blockSize = blockSize;
  const std::uint64_t segment = std::uint64_t{blockSize} * blocks;
  for (std::uint64_t at = 0; at < protectedSize; at += segment) {
    Segment s;
    s.offset = at;
    s.dataBlocks = blocks;
    s.recoveryBlocks = recovery;
    s.blockSize = blockSize;
    p.container.segments.push_back(s);
  }
  return p;
}

// What the search really does to a file that holds nothing of the protected
// data: it screens every move size it may try, at every anchor up to its
// give-up limit, until its time limit. The estimate once took the pass's
// budget of reads for bytes and said "about 5 s" for a 1 GiB file that was
// then searched for 20 s.
TEST(SearchAnnouncement, EstimatesTheWorkTheSearchDoes) {
  constexpr std::uint64_t MiB = 1048576;
  const double speed = 1e8;  // candidate windows per second and thread
  const Pairing gib = pairingFor(1024 * MiB, 8192, 32768, 1641);
  const std::uint64_t budget = (4 * 1639 + 256 * MiB + 64) * 4;  // the pass's progress total
  // 196 anchors, each every size up to 256 MiB both ways.
  EXPECT_EQ(displacementScreeningBound(gib, 1024 * MiB), 196 * 2 * 256 * MiB);
  EXPECT_EQ(searchSeconds(gib, 1024 * MiB, "Searching for a displacement", budget, speed, 4), 20);
  EXPECT_NE(announcementLine(
                "Searching for a displacement", budget,
                searchSeconds(gib, 1024 * MiB, "Searching for a displacement", budget, speed, 4))
                .find("Searching for one: at most 20 s."),
            std::string::npos);
  // A small file is done before the time limit, sooner on more threads.
  const Pairing small = pairingFor(2 * MiB, 4096, 256, 15);
  const double one = searchSeconds(small, 2 * MiB, "Searching for a displacement", 0, speed, 1);
  EXPECT_DOUBLE_EQ(one, 196.0 * 2 * 2 * MiB / speed);
  EXPECT_DOUBLE_EQ(searchSeconds(small, 2 * MiB, "Searching for a displacement", 0, speed, 4),
                   one / 4);
  // Cut-out data costs one candidate per missing byte for each cut found.
  EXPECT_DOUBLE_EQ(searchSeconds(gib, 1000 * MiB, "Searching for cut-out data", 24 * MiB, speed, 3),
                   24.0 * MiB / (3 * speed));
}

TEST(SearchAnnouncement, SpeedFallsBackWithoutAFile) {
  Pairing pairing;
  pairing.dataPath = "/nonexistent/file";
  pairing.container.blockSize = 4096;
  EXPECT_EQ(rollingSpeed(pairing), 100000000.0);
  test::TempDir dir;
  test::writeFile(dir.file("small"), std::string(100, 'x'));  // blocks as large as the sample
  pairing.dataPath = dir.file("small");
  EXPECT_EQ(rollingSpeed(pairing), 100000000.0);
  test::writeFile(dir.file("big"), test::patternBytes(3 << 20));
  pairing.dataPath = dir.file("big");
  EXPECT_GT(rollingSpeed(pairing), 0.0);
}

}  // namespace
}  // namespace dulo
