// The whole self-test run on this machine: it passes, and its output has the
// header, one line per case and the summary.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/selftest.h"
#include "engine/crc32.h"
#include "engine/sha256.h"
#include "support/rerun_self.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string runCapturing(const std::string& dir, bool verbose, int& result) {
  ::testing::internal::CaptureStdout();
  result = runSelfTest(dir, verbose);
  return ::testing::internal::GetCapturedStdout();
}

// Checks the shape of a whole run's output and that it passed.
void expectPassingRun(const std::string& out, const std::string& dir) {
  const std::vector<std::string> lines = linesOf(out);
  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_EQ(lines.front(), std::string("Self-test (Linux x86-64, Tessera V2 profile certified-2026-07, crc32: ") +
                               crc32Implementation() + ", sha256: " + sha256Implementation() +
                               "), temp files in " + dir);
  const std::regex caseLine("  .{38,} ok    .+");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], caseLine)) << lines[i];
  }
  const std::regex summary("PASSED: ([0-9]+) cases, 0 failure\\(s\\), [0-9]+\\.[0-9] s");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines.back(), match, summary)) << lines.back();
  EXPECT_EQ(std::stoul(match[1]), lines.size() - 2);
}

TEST(SelfTestRun, PassesOnThisMachine) {
  test::TempDir dir;
  int result = -1;
  const std::string out = runCapturing(dir.path(), false, result);
  EXPECT_EQ(result, 0) << out;
  expectPassingRun(out, dir.path());
  // Shown outside the capture, so a parent run can see which routines ran.
  std::cout << out.substr(0, out.find('\n')) << std::endl;
}

TEST(SelfTestRun, VerboseChangesNothingButTheTime) {
  test::TempDir dir;
  int quiet = -1, verbose = -1;
  std::vector<std::string> a = linesOf(runCapturing(dir.path(), false, quiet));
  std::vector<std::string> b = linesOf(runCapturing(dir.path(), true, verbose));
  EXPECT_EQ(quiet, verbose);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  a.pop_back();
  b.pop_back();
  EXPECT_EQ(a, b);
}

// The routine choice is made once per process, so the portable routines are
// tried in a fresh one.
TEST(SelfTestRun, PassesWithThePortableChecksumRoutines) {
  const test::ChildRun child = test::rerunTests(
      "SelfTestRun.PassesOnThisMachine", {"DULO_CRC32=scalar", "DULO_SHA256=scalar"});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("crc32: slice-by-8, sha256: scalar"), std::string::npos)
      << child.output;
}

}  // namespace
}  // namespace dulo
