// `dulo selftest` as a user runs it: it passes on this machine with the
// routines it chooses and with the portable ones, prints only the header, one
// line per case and the summary, and leaves no file behind.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "support/hold_point.h"
#include "support/program_runner.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;
using test::linesOf;

// The case names of a passing run, after checking the shape of its output.
std::vector<std::string> expectPassingRun(const ProgramResult& result, const std::string& dir,
                                          const std::string& routines) {
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = linesOf(result.out);
  if (lines.size() < 3) {
    ADD_FAILURE() << result.out;
    return {};
  }
  EXPECT_EQ(lines.front(), "Self-test (Linux x86-64, Tessera V2 profile certified-2026-07, " +
                               routines + "), temp files in " + dir);
  const std::regex caseLine("  (.{38,}) ok    .+");
  std::vector<std::string> names;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_match(lines[i], match, caseLine)) {
      names.push_back(match[1]);
    } else {
      ADD_FAILURE() << "not a passing case line: " << lines[i];
    }
  }
  const std::regex summary("PASSED: ([0-9]+) cases, 0 failure\\(s\\), [0-9]+\\.[0-9] s");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(lines.back(), match, summary)) << lines.back();
  if (!match.empty()) {
    EXPECT_EQ(std::stoul(match[1]), lines.size() - 2);
  }
  return names;
}

TEST(SelfTestProgram, PassesWithTheChosenAndThePortableRoutines) {
  ProgramRunner runner;
  const ProgramResult chosen = runner.run({"selftest", "--dir", runner.dir()}, test::kPlainRun);
  const std::string header = chosen.out.substr(0, chosen.out.find('\n'));
  const std::string routines =
      header.substr(header.find("crc32: "), header.find(')') - header.find("crc32: "));
  const std::vector<std::string> names = expectPassingRun(chosen, runner.dir(), routines);
  EXPECT_EQ(names.size(), 59u);
  EXPECT_EQ(test::filesIn(runner.dir()), std::vector<std::string>{}) << "files left behind";

  // --verbose changes nothing but what the forced routines change.
  const ProgramResult portable = runner.run(
      {"selftest", "--verbose", "--dir", runner.dir()},
      test::RunSettings{false, {"DULO_CRC32=scalar", "DULO_SHA256=scalar"}, {}});
  EXPECT_EQ(expectPassingRun(portable, runner.dir(), "crc32: slice-by-8, sha256: scalar"), names);
  EXPECT_EQ(test::filesIn(runner.dir()), std::vector<std::string>{}) << "files left behind";
}

TEST(SelfTestProgram, FilesThatCannotBeWrittenFailOnlyTheCasesThatWriteThem) {
  ProgramRunner runner;
  const std::string missing = runner.file("no-such-dir");
  const ProgramResult result = runner.run({"selftest", "--dir", missing}, test::kPlainRun);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.out.find("  CRC-32 (published check values)        ok    "), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  option table: no ambiguous flags       ok    26 rows\n"),
            std::string::npos)
      << result.out;
  const std::string reason =
      "FAILED: cannot create a working directory in " + missing + ": No such file or directory\n";
  EXPECT_NE(result.out.find("  SHA-256 sidecar (.sha256)              FAIL  " + reason),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  chunk moved 5 blocks on, exhaustive    FAIL  " + reason),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\nFAILED: "), std::string::npos) << result.out;
}

// An interrupt ends the run at the next case boundary: the case that was
// running may fail with "canceled", no later case starts, the summary says
// FAILED and the program says it was cancelled.
TEST(SelfTestProgram, AnInterruptStopsAtTheNextCase) {
  ProgramRunner runner;
  test::HoldPoint hold("  scrub (recovery data on its own)");
  test::RunningProgram program =
      runner.start({"selftest", "--dir", runner.dir()}, hold.settings(test::kPlainRun));
  ASSERT_TRUE(hold.waitUntilHeld(120000));
  program.sendSignal(SIGINT);
  hold.release(true);
  const ProgramResult result = program.finish();
  EXPECT_EQ(result.exitCode, 2) << result.out;
  const std::vector<std::string> lines = linesOf(result.out);
  ASSERT_GE(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Canceled.");
  const std::regex summary("FAILED: ([0-9]+) cases, [0-9]+ failure\\(s\\), [0-9]+\\.[0-9] s");
  std::smatch match;
  const std::string& summaryLine = lines[lines.size() - 3];
  ASSERT_TRUE(std::regex_match(summaryLine, match, summary)) << result.out;
  const std::size_t counted = std::stoul(match[1]);
  EXPECT_LT(counted, 59u);
  EXPECT_EQ(counted, lines.size() - 4) << "one line per case that started";
  EXPECT_EQ(test::filesIn(runner.dir()), std::vector<std::string>{}) << "files left behind";
}

}  // namespace
}  // namespace dulo
