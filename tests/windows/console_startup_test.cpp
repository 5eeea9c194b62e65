// The console program's start-up on Windows: its arguments come from the
// wide command line, so a name outside the ANSI code page reaches the
// program, and its messages, intact.
#include <gtest/gtest.h>

#include <string>

#include "support/program_runner.h"

namespace dulo {
namespace {

TEST(ConsoleStartup, ANameOutsideTheAnsiCodePageSurvivesTheCommandLine) {
  const test::ProgramRunner runner;
  const std::string name =
      "Gr\xC3\xBC\xC3\x9F"
      "e-\xE6\x97\xA5\xE6\x9C\xAC.bin";  // Grüße-日本.bin
  const test::ProgramResult result = runner.run({"verify", name}, test::kPlainRun);
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<std::string> lines = test::linesOf(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0].rfind("Error: File not found: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - name.size()), name) << lines[0];
  EXPECT_EQ(lines[1], "Run \"dulo help\" for usage.");
}

}  // namespace
}  // namespace dulo
