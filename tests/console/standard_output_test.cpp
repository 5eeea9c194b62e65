// A report that cannot be written is a failure of its own: with standard
// output on a full device every command, the help and the version line end
// with exit code 2 and say why on standard error, whatever their verdict
// would have been.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;

TEST(ConsoleOutput, AFullStandardOutputEndsWith2AndSaysSo) {
  const ProgramRunner runner;
  test::writeFile(runner.file("good.bin"), test::patternBytes(200000, 1));
  test::writeFile(runner.file("bad.bin"), test::patternBytes(200000, 2));
  for (const char* name : {"good.bin", "bad.bin"}) {
    ASSERT_EQ(runner.run({"create", name}).exitCode, 0);
    ASSERT_EQ(runner.run({"hash", "-w", name}).exitCode, 0);
  }
  std::string bad = test::readFile(runner.file("bad.bin"));
  bad[100000] = static_cast<char>(bad[100000] ^ 1);
  test::writeFile(runner.file("bad.bin"), bad);
  struct Case {
    std::vector<std::string> args;
    int verdict;  // the exit code with standard output written
  };
  const Case kCases[] = {
      {{"help"}, 0},
      {{"help", "repair"}, 0},
      {{"version"}, 0},
      {{"hash", "good.bin"}, 0},
      {{"hash", "-c", "good.bin"}, 0},
      {{"hash", "-c", "bad.bin"}, 6},
      {{"verify", "good.bin"}, 0},
      {{"verify", "bad.bin"}, 6},
      {{"info", "good.bin"}, 0},
      {{"scrub", "good.bin.recovery"}, 0},
      {{"verify", "--frobnicate"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(test::bracketed(c.args));
    ASSERT_EQ(runner.run(c.args).exitCode, c.verdict);
    const ProgramResult r = runner.runWithOutputTo("/dev/full", c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Error: write error on standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace dulo
