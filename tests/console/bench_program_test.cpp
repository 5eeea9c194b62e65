// `dulo bench` on a small file: the report has its fixed form, the bench's
// own check passes, and its files go away unless --keep is given.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;
using test::linesOf;

// The report of an 8 MiB bench; `plan` matches the thread plan's words.
std::vector<std::string> expectReport(const ProgramResult& result, const std::string& dir,
                                      const std::string& plan) {
  // The checks are EXPECT, so one wrong line does not hide the others, and the lines are returned
  // even then; a caller that indexes them must check the count first.
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.err, "");
  const std::string number = "[0-9]+\\.[0-9]";
  const std::string timing = " +" + number + " s +" + number + " MB/s   ";
  const std::string planColumn = "(" + plan + ") *";
  // One pattern per output line, in order. Times, rates and memory sizes vary between runs and are
  // matched by shape only; the sizes, the intact verdict and the single repaired block are fixed.
  const std::vector<std::string> patterns = {
      "Bench: 8\\.0 MB, level 5%, 1 segment\\(s\\) of 8\\.0 MB, blocks of 4\\.0 KB; Linux x86-64, "
      "crc32: [a-z0-9-]+",
      "Generating 8\\.0 MB test file in " + dir + "/dulo-bench-[A-Za-z0-9]{6} \\.\\.\\.",
      "  generated in " + number + " s",
      "create  " + planColumn + timing + "peak RSS " + number + " [KMG]?B \\(-?[0-9]+\\.[0-9]{2} x "
      "segment per thread\\)",
      "sha256  [a-z-]+ *" + timing + "[0-9a-f]{16}\\.\\.\\.",
      "verify  " + planColumn + timing + "intact",
      "repair  " + planColumn + timing + "1 block\\(s\\); peak RSS " + number +
          " [KMG]?B( \\(\\+" + number + " [KMG]?B over the create/verify peak\\))?",
      "        repaired file verifies and matches the original",
  };
  const std::vector<std::string> lines = linesOf(result.out);
  EXPECT_EQ(lines.size(), patterns.size()) << result.out;
  // Stopping at the shorter of the two lists avoids reading past either one; a difference in
  // length has already been reported above.
  for (std::size_t i = 0; i < lines.size() && i < patterns.size(); ++i) {
    // regex_match has to cover the whole line, so stray text before or after the expected form
    // fails.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
  }
  return lines;
}

TEST(BenchProgram, ReportsEveryPhaseAndLeavesNothingBehind) {
  ProgramRunner runner;
  const ProgramResult result =
      runner.run({"bench", "--size", "8", "--dir", runner.dir()}, test::kPlainRun);
  // Without -t the thread count is left to the program, so any number is accepted, in the singular
  // or plural.
  expectReport(result, runner.dir(), "[0-9]+ threads? \\(auto: .+\\)");
  EXPECT_EQ(test::filesIn(runner.dir()), std::vector<std::string>{});
}

TEST(BenchProgram, KeepLeavesTheThreeFiles) {
  ProgramRunner runner;
  const ProgramResult result =
      runner.run({"bench", "--size", "8", "-t", "2", "--keep", "--dir", runner.dir()},
                 test::kPlainRun);
  const std::vector<std::string> lines = expectReport(result, runner.dir(), "2 threads");
  // The plan column is 40 characters wide.
  const std::string column = "2 threads" + std::string(31, ' ') + ' ';
  // An ASSERT, because the lines below are reached by index.
  ASSERT_EQ(lines.size(), 8u);
  // 49 characters are the 8 of the padded phase name, the 40 of the plan column (9 for "2 threads"
  // and 31 spaces) and one separating space.
  EXPECT_EQ(lines[3].substr(0, 49), "create  " + column);
  EXPECT_EQ(lines[5].substr(0, 49), "verify  " + column);
  EXPECT_EQ(lines[6].substr(0, 49), "repair  " + column);
  const std::vector<std::string> files = test::filesIn(runner.dir());
  // Four entries for three files: the listing also holds the directory they are in.
  ASSERT_EQ(files.size(), 4u);
  // The directory's name is a prefix of the paths inside it, so it sorts first.
  const std::string own = files[0];
  EXPECT_TRUE(std::regex_match(own, std::regex("dulo-bench-[A-Za-z0-9]{6}/"))) << own;
  // The directory entry already ends in a slash, so the file name can follow it directly.
  const std::regex name(own + "dulo-bench-[0-9]+\\.bin");
  EXPECT_TRUE(std::regex_match(files[1], name)) << files[1];
  // In sorted order the bare .bin name precedes its extensions, and "recovery" comes before
  // "repaired" because c sorts before p.
  EXPECT_EQ(files[2], files[1] + ".recovery");
  EXPECT_EQ(files[3], files[1] + ".repaired.tmp");
}

}  // namespace
}  // namespace dulo
