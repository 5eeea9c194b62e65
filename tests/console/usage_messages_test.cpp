// Every usage error through the real program: the parser's messages and the
// runner's refusals of a request, each as "Error: <message>" followed by the
// pointer to the help, on standard output, with exit code 1 and nothing
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/option_table.h"
#include "support/program_runner.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;

void expectUsageError(const ProgramRunner& runner, const std::vector<std::string>& args,
                      const std::string& message) {
  SCOPED_TRACE(test::bracketed(args));
  // Plain runs: the runner's "-q -t 2" would change what a missing value or a
  // bad thread count means.
  const ProgramResult r = runner.run(args, test::kPlainRun);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error: " + message + "\nRun \"dulo help\" for usage.\n");
  EXPECT_EQ(r.err, "");
}

struct UsageCase {
  std::vector<std::string> args;
  const char* message;
};

const UsageCase kUsageCases[] = {
    {{"--frobnicate"}, "Unknown option: --frobnicate"},
    {{"create", "-x", "f"}, "Unknown option: -x"},
    {{"create", "-qf", "f"}, "Unknown option: -qf"},
    {{"create", "--level=5", "f"}, "Unknown option: --level=5"},
    {{"create", "-l5", "f"}, "Unknown option: -l5"},
    {{"create", "--LEVEL", "5", "f"}, "Unknown option: --LEVEL"},
    {{"create", "-l", "abc", "f"}, "Invalid --level: abc"},
    {{"create", "--level", "5x", "f"}, "Invalid --level: 5x"},
    {{"create", "--level", "", "f"}, "Invalid --level: "},
    {{"create", "--level", "0x10", "f"}, "Invalid --level: 0x10"},
    {{"create", "-s", "99999999999999999999", "f"}, "Invalid --segment: 99999999999999999999"},
    {{"create", "-l", "0", "f"}, "--level must be between 1 and 50"},
    // Words the parser lets through and the program refuses.
    {{"frobnicate", "x"}, "Unknown command: frobnicate (see \"dulo help\")"},
    {{"Create", "x"}, "Unknown command: Create (see \"dulo help\")"},
    {{"rec-hash", "x"}, "Unknown command: rec-hash (see \"dulo help\")"},
    {{"", "x"}, "Unknown command: x (see \"dulo help\")"},
    {{"create"}, "Missing input file."},
    {{"hash"}, "Missing input file."},
    {{"sha256", "-w"}, "Missing input file."},
};

TEST(ConsoleUsage, EveryMessageIsPrintedExactly) {
  const ProgramRunner runner;
  for (const UsageCase& c : kUsageCases) expectUsageError(runner, c.args, c.message);
  EXPECT_TRUE(test::filesIn(runner.dir()).empty());
}

TEST(ConsoleUsage, AMissingFileIsNamedByItsAbsolutePath) {
  const ProgramRunner runner;
  for (const char* word : {"create", "rec-create", "hash", "sha256"})
    expectUsageError(runner, {word, "nosuch.bin"}, "File not found: " + runner.file("nosuch.bin"));
}

// Every option that takes a value, by long name and by letter, as the last
// argument; and every number option just outside its range at both ends and
// with a value that is not a number.
TEST(ConsoleUsage, EveryOptionReportsAMissingValueABadNumberAndItsRange) {
  const ProgramRunner runner;
  for (const OptionDef& def : optionTable()) {
    if (def.kind == ArgKind::Flag) continue;
    const std::string name = std::string("--") + def.name;
    expectUsageError(runner, {"create", "f", name}, "Missing value for " + name);
    if (def.shortName != 0) {
      const std::string letter = std::string("-") + def.shortName;
      expectUsageError(runner, {"create", "f", letter}, "Missing value for " + letter);
    }
    if (def.kind != ArgKind::Number) continue;
    expectUsageError(runner, {"create", name, "12abc", "f"}, "Invalid " + name + ": 12abc");
    const std::string range = name + " must be between " + std::to_string(def.min) + " and " +
                              std::to_string(def.max);
    expectUsageError(runner, {"create", name, std::to_string(def.min - 1), "f"}, range);
    expectUsageError(runner, {"create", name, std::to_string(def.max + 1), "f"}, range);
  }
}

// An override variable with a value the program does not know is refused
// before any work, naming the variable, the value and what it takes; a known
// value, an empty one or none at all runs the command.
TEST(ConsoleUsage, AnUnknownOverrideValueIsRefused) {
  struct Case {
    const char* environment;
    const char* message;  // null: accepted
  };
  const Case kCases[] = {
      {"DULO_CRC32=foo",
       "Unknown value \"foo\" for DULO_CRC32: it takes \"scalar\" (the portable CRC-32 routine), "
       "or no value (the processor's routine)."},
      {"DULO_CRC32=SCALAR",
       "Unknown value \"SCALAR\" for DULO_CRC32: it takes \"scalar\" (the portable CRC-32 "
       "routine), or no value (the processor's routine)."},
      {"DULO_SHA256=scalar ",
       "Unknown value \"scalar \" for DULO_SHA256: it takes \"scalar\" (the portable SHA-256 "
       "routine), or no value (the processor's routine)."},
      {"DULO_NO_ROLL=yes",
       "Unknown value \"yes\" for DULO_NO_ROLL: it takes \"1\" (plain reads in the moved-data "
       "search), \"0\" (the rolling CRC-32), or no value (the rolling CRC-32)."},
      {"DULO_NO_ROLL=00",
       "Unknown value \"00\" for DULO_NO_ROLL: it takes \"1\" (plain reads in the moved-data "
       "search), \"0\" (the rolling CRC-32), or no value (the rolling CRC-32)."},
      {"DULO_CRC32=scalar", nullptr},
      {"DULO_SHA256=", nullptr},
      {"DULO_NO_ROLL=1", nullptr},
      {"DULO_NO_ROLL=0", nullptr},
  };
  const ProgramRunner runner;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.environment);
    const ProgramResult r = runner.run({"verify", "x"}, {false, {c.environment}, {}});
    const std::string message =
        c.message != nullptr ? c.message : "File not found: " + runner.file("x");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error: " + message + "\nRun \"dulo help\" for usage.\n");
    EXPECT_EQ(r.err, "");
  }
  // Refused for every command, the self-test and the version line included:
  // each of them would otherwise run on a path the user did not ask for.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"version"}, {"selftest"}, {"help"}}) {
    const ProgramResult r = runner.run(args, {false, {"DULO_CRC32=foo"}, {}});
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.out.rfind("Error: Unknown value \"foo\" for DULO_CRC32: ", 0), 0u) << r.out;
  }
}

// An empty path must not quietly mean "the default place": with
// `repair --output ""` that is the swap the script meant to avoid.
TEST(ConsoleUsage, EveryPathOptionRefusesAnEmptyValue) {
  const ProgramRunner runner;
  test::writeFile(runner.file("f.bin"), std::string(4096, 'x'));
  for (const OptionDef& def : optionTable()) {
    if (def.kind == ArgKind::Flag || def.kind == ArgKind::Number) continue;
    for (const char* word : {"create", "repair", "verify", "hash"}) {
      const std::string name = std::string("--") + def.name;
      expectUsageError(runner, {word, name, "", "f.bin"}, "Empty value for " + name);
      if (def.shortName == 0) continue;
      const std::string letter = std::string("-") + def.shortName;
      expectUsageError(runner, {word, "f.bin", letter, ""}, "Empty value for " + letter);
    }
  }
  EXPECT_EQ(test::filesIn(runner.dir()), std::vector<std::string>{"f.bin"});
}

// A second file would be ignored while the run reported success on the
// first; only hash takes many.
TEST(ConsoleUsage, ACommandOnOneFileRefusesTheNextFileArgument) {
  const ProgramRunner runner;
  test::writeFile(runner.file("a.bin"), std::string(4096, 'a'));
  test::writeFile(runner.file("b.bin"), std::string(4096, 'b'));
  const struct {
    const char* word;
    const char* canonical;
  } kCommands[] = {{"create", "create"}, {"rec-create", "create"}, {"verify", "verify"},
                   {"repair", "repair"}, {"info", "info"},         {"scrub", "scrub"}};
  for (const auto& c : kCommands) {
    const std::string tail = std::string(" (") + c.canonical + " takes one file)";
    expectUsageError(runner, {c.word, "a.bin", "b.bin"}, "Unexpected argument: b.bin" + tail);
    expectUsageError(runner, {c.word, "a.bin", "b.bin", "c.bin"}, "Unexpected argument: b.bin" + tail);
    expectUsageError(runner, {c.word, "a.bin", "-5"}, "Unexpected argument: -5" + tail);
  }
  EXPECT_EQ(test::filesIn(runner.dir()), (std::vector<std::string>{"a.bin", "b.bin"}));
  const ProgramResult hashed = runner.run({"hash", "a.bin", "b.bin"}, test::kPlainRun);
  EXPECT_EQ(hashed.exitCode, 0) << hashed.out;
}

// "--" ends the options, as in every GNU tool: a file whose name starts with
// a dash is protected, verified and hashed like any other, and an option
// after the "--" is only another word.
TEST(ConsoleUsage, DoubleDashEndsTheOptions) {
  const ProgramRunner runner;
  test::writeFile(runner.file("-x.bin"), std::string(9000, 'x'));
  const ProgramResult created = runner.run({"create", "--", "-x.bin"});
  EXPECT_EQ(created.exitCode, 0) << created.out;
  const ProgramResult verified = runner.run({"verify", "--", "-x.bin"});
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
  EXPECT_NE(verified.out.find("INTACT"), std::string::npos) << verified.out;
  const ProgramResult hashed = runner.run({"hash", "--", "-x.bin"});
  EXPECT_EQ(hashed.exitCode, 0) << hashed.out;
  EXPECT_TRUE(hashed.out.ends_with("  -x.bin\n")) << hashed.out;
  expectUsageError(runner, {"verify", "--", "-x.bin", "--force"},
                   "Unexpected argument: --force (verify takes one file)");
  EXPECT_EQ(test::filesIn(runner.dir()), (std::vector<std::string>{"-x.bin", "-x.bin.recovery"}));
}

}  // namespace
}  // namespace dulo
