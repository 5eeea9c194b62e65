// The info and scrub flows: the description of a container, its pairing and
// the file's alignment with the segment table; and the check of a container
// on its own, with damaged recovery blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/fs.h"
#include "support/command_run.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using test::request;
using test::runFlow;

using Lines = std::vector<std::string>;

constexpr std::uint64_t B = test::kBlock;
// The expected texts below depend on this size: 326680 bytes, which is 80 blocks of 4096 less
// 1000. The last of the five segments is therefore short, 64536 bytes instead of 65536.
constexpr std::uint64_t P = test::kProtected;

test::Protection protection(std::uint32_t level = 5, bool embedded = false) {
  return test::smallProtection(level, embedded);
}

// Flips a byte in recovery block `i` of segment `s` (all segments have R blocks).
void damageRecoveryBlock(const std::string& path, std::uint64_t r, std::uint64_t s,
                         std::uint64_t i) {
  std::string bytes = test::readFile(path);
  // Recovery blocks lie segment after segment behind the first 64 bytes, so r must be the
  // container's real count per segment. With r = 6, segment 2, block 4 has index 16, and the byte
  // changed is 64 + 16 * 4096 + 100 = 65700. Naming the same block twice would restore it.
  bytes[64 + (s * r + i) * B + 100] ^= 1;
  test::writeFile(path, bytes);
}

const char* const kProtects =
    "Protects: 319.0 KB in 5 segment(s) of up to 64.0 KB, blocks of 4.0 KB, level 5%";
// Five segments with 3 recovery blocks each make 15, or 61440 bytes, and 61440 / 326680 is 18.81%.
// The short last segment still counts as 16 source blocks, hence 80.
const char* const kRecoveryData =
    "Recovery data: 60.0 KB in 15 recovery blocks for 80 source blocks (18.81% of the protected "
    "data)";
const char* const kProfile = "profile 4b295bbb47f4f9c9 (Tessera V2 certified-2026-07)";

TEST(InfoCommand, SeparateContainer) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    const char* fileLine;  // after "File: <path> "
  };
  // Cutting 100 bytes leaves 326580, which prints as 318.9 KB. The container is untouched in both
  // rows, so just the last line of the output differs.
  const Case kCases[] = {
      {"intact", {}, "(319.0 KB) - covers the protected data exactly"},
      {"lost start", {Damage::cut(0, 100)}, "(318.9 KB) - 100 B missing at the start"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
    file.damage(k.damage);
    const test::Outcome outcome = runFlow(request("info", file.dataPath));
    EXPECT_EQ(outcome.code, 0);
    // The whole list is compared, so an extra, missing or reordered line fails too. The
    // container's 60.8 KB is more than the 60.0 KB of recovery data because it also holds the
    // header and tables.
    EXPECT_EQ(outcome.lines,
              (Lines{"Recovery data: " + file.recoveryPath + " (60.8 KB)",
                     std::string("Container: CRVNREC1 v1, external, ") + kProfile, kProtects,
                     kRecoveryData, "Paired file name: data.bin -> matches the name hash",
                     "File: " + file.dataPath + " " + k.fileLine}));
  }
}

TEST(InfoCommand, EmbeddedContainerWithItsTail) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.enc", P, protection(5, true));
  Options options = request("info", file.dataPath);
  // Asks for the per-segment table, which follows the description after an empty line.
  options.segments = true;
  const test::Outcome outcome = runFlow(options);
  EXPECT_EQ(outcome.code, 0);
  // The container starts where the protected data ends, at 326680, and the file's 379.8 KB take in
  // data, container and the 32-byte trailer. In the table the byte counts add up to that same
  // offset, and the last segment's 64536 bytes still fill 16 blocks, the final one partly.
  const Lines expected{
      "Recovery data: " + file.dataPath + " (embedded at offset 326680, 60.8 KB)",
      std::string("Container: CRVNREC1 v1, embedded, ") + kProfile,
      kProtects,
      kRecoveryData,
      "Trailer after the container: 32 bytes (the .enc MAC)",
      "File: " + file.dataPath + " (379.8 KB) - covers the protected data exactly",
      "",
      "  segment        offset          bytes  block   K blocks  R blocks  attempt",
      "        0             0          65536   4096         16         3        0",
      "        1         65536          65536   4096         16         3        0",
      "        2        131072          65536   4096         16         3        0",
      "        3        196608          65536   4096         16         3        0",
      "        4        262144          64536   4096         16         3        0",
  };
  EXPECT_EQ(outcome.lines, expected);
}

TEST(InfoCommand, AnotherNameAndAFileThatCannotBeLinedUp) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  // Both files are renamed alike, so the container is still found beside the file while the name
  // hash, made from data.bin, no longer matches.
  fs::rename(file.dataPath, dir.file("other.bin"));
  fs::rename(file.recoveryPath, dir.file("other.bin.recovery"));
  // Nothing of the protected data is left in it, and the search is off.
  test::writeFile(dir.file("other.bin"), test::patternBytes(P - 5000, 99));
  Options options = request("info", dir.file("other.bin"));
  options.noGapScan = true;
  const test::Outcome outcome = runFlow(options);
  EXPECT_EQ(outcome.code, 0);
  ASSERT_EQ(outcome.lines.size(), 6u);
  EXPECT_EQ(outcome.lines[4], "Paired file name: other.bin -> DOES NOT match the name hash");
  EXPECT_EQ(outcome.lines[5],
            "File: " + dir.file("other.bin") +
                " (314.1 KB) - cannot be lined up with the protected data: other.bin is shorter "
                "than the protected data (314.1 KB of 319.0 KB) and no arrangement of losses or "
                "insertions explains its content (0 of 64 sampled blocks match). The search for "
                "displaced and cut-out data was switched off. If you know how many bytes are "
                "missing from the start, pass --shift <bytes>.");
}

// A failed alignment is part of the description, a cancellation is not: it
// ends info like any other command.
TEST(InfoCommand, CancelEndsIt) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  file.damage({Damage::cut(20 * B + 17, 300)});  // only a walk explains it
  // Raised before the run starts, so the flow meets the request as soon as it looks for one.
  Cancel::flag() = true;
  const test::Outcome outcome = runFlow(request("info", file.dataPath));
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.error, "canceled");
  // Searching backwards from position 0 can match just at the start of the line, so this rejects
  // lines beginning with "File: ". Lines printed before the alignment are allowed.
  for (const std::string& line : outcome.lines) EXPECT_NE(line.rfind("File: ", 0), 0u) << line;
}

TEST(ScrubCommand, ResultsAndExitCodes) {
  // Level 25 gives every segment R = 6: 30 recovery blocks in all.
  const std::string head[] = {"Recovery data: data.bin.recovery (120.8 KB)",
                              "  25%, 5 segment(s), blocks of 4.0 KB, protects 319.0 KB",
                              "Header, segment table and index: OK (crc32 + SHA-256)."};
  // The common ending of the result text; each row puts its own number in front of it.
  const std::string rebuild =
      " damaged block(s) of the file, spread over the segments it belongs to. A repair "
      "regenerates the damaged recovery blocks as it goes; creating the recovery data afresh is "
      "the cleaner fix.";
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> damaged;  // (segment, block)
    bool segments;
    bool verbose;
    Lines rest;
    int code;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
  for (std::uint64_t s = 0; s < 5; ++s) {
    for (std::uint64_t i = 0; i < 6; ++i) all.emplace_back(s, i);
  }
  // The exit code is 0 when all blocks are intact, 6 when some are damaged and 7 when none is
  // left. The rebuildable counts are the intact blocks less two for each of the five segments: 29
  // - 10 = 19 and 28 - 10 = 18. With verbose just the damaged segment is listed, with segments all
  // five.
  const Case kCases[] = {
      {"intact", {}, false, false, {"Result: INTACT (all 30 recovery block(s) verified)"}, 0},
      {"one damaged", {{2, 4}}, false, false,
       {"Result: 1 of 30 recovery block(s) DAMAGED.",
        "What is left can still rebuild up to 19" + rebuild},
       6},
      {"verbose shows the damaged segments", {{2, 4}, {2, 0}}, false, true,
       {"  segment 2: 4 of 6 recovery block(s) intact", "Result: 2 of 30 recovery block(s) DAMAGED.",
        "What is left can still rebuild up to 18" + rebuild},
       6},
      {"segments shows them all", {{2, 4}}, true, false,
       {"  segment 0: 6 of 6 recovery block(s) intact", "  segment 1: 6 of 6 recovery block(s) intact",
        "  segment 2: 5 of 6 recovery block(s) intact", "  segment 3: 6 of 6 recovery block(s) intact",
        "  segment 4: 6 of 6 recovery block(s) intact", "Result: 1 of 30 recovery block(s) DAMAGED.",
        "What is left can still rebuild up to 19" + rebuild},
       6},
      {"nothing left", all, false, false,
       {"Result: 30 of 30 recovery block(s) DAMAGED.",
        "Nothing of the recovery data is left to repair with. Recreate it while the file is still "
        "good."},
       7},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection(25));
    // The 6 must agree with level 25 above; another count would aim at the wrong segment and
    // block.
    for (const auto& [s, i] : k.damaged) damageRecoveryBlock(file.recoveryPath, 6, s, i);
    Options options = request("scrub", file.recoveryPath);
    options.segments = k.segments;
    options.verbose = k.verbose;
    // The protected file is not needed.
    fs::remove(file.dataPath);
    const test::Outcome outcome = runFlow(options);
    Lines expected(std::begin(head), std::end(head));
    expected.insert(expected.end(), k.rest.begin(), k.rest.end());
    // Expected in the damaged rows as well, together with an empty error: damage found by scrub is
    // a result, told by the exit code, not a failure of the run. The line break is part of this
    // one entry.
    expected.push_back("\nCompleted: OK");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.lines, expected);
    EXPECT_EQ(outcome.code, k.code);
  }
}

TEST(ScrubCommand, DamagedHeadIsAProcessingError) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  std::string bytes = test::readFile(file.recoveryPath);
  // Byte 12 lies in the 64 bytes before the recovery blocks, so this harms the container's head
  // and not its data. Scrub then ends with code 2 and prints no lines, unlike the codes 6 and 7
  // for damaged blocks.
  bytes[12] ^= 1;
  test::writeFile(file.recoveryPath, bytes);
  const test::Outcome outcome = runFlow(request("scrub", file.dataPath));
  EXPECT_EQ(outcome.code, 2);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_TRUE(outcome.lines.empty());
  Options named = request("scrub", file.dataPath);
  // A recovery file named explicitly takes precedence: the missing one is reported although
  // data.bin.recovery lies beside the file.
  named.recovery = dir.file("nothing.recovery");
  EXPECT_EQ(runFlow(named).error, "Recovery file not found: " + dir.file("nothing.recovery"));
}

}  // namespace
}  // namespace dulo
