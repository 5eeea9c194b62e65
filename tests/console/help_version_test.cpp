// Help and version through the real program: every way of asking for them,
// every topic and alias, with the exact text on standard output, nothing on
// standard error and exit code 0.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/flow_steps.h"
#include "commands/thread_plan.h"
#include "console/help_texts.h"
#include "console/version.h"
#include "engine/checksum/sha256.h"
#include "engine/io/text_format.h"
#include "engine/ops/codec_adapter.h"
#include "support/program_runner.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;

// What the program shows under the runner's forced portable routines.
const HelpFacts kFacts{kVersion, "Linux", "x86-64", "scalar"};

// The GF(256) path has no switch: the program names the one this process
// takes on the same machine.
const std::string kVersionLine =
    std::string("dulo ") + kVersion +
    " (Corvane Error Correction) - Linux x86-64, codec: Tessera V2 native, crc32: slice-by-8, "
    "sha256: scalar, gf256: " +
    wh::gf256Implementation() + "\n";

struct HelpCase {
  std::vector<std::string> args;
  const char* topic;  // the block expected; "" for the general help
};

const HelpCase kHelpCases[] = {
    {{}, ""},
    {{"help"}, ""},
    {{"--help"}, ""},
    {{"-h"}, ""},
    {{"help", "nosuch"}, ""},
    {{"help", "help"}, ""},
    {{"help", "version"}, ""},
    {{"help", "Create"}, ""},
    {{"help", "create"}, "create"},
    {{"help", "rec-create"}, "create"},
    {{"create", "--help"}, "create"},
    {{"create", "file", "-h"}, "create"},
    {{"--help", "create"}, "create"},
    {{"help", "verify"}, "verify"},
    {{"help", "rec-verify"}, "verify"},
    {{"rec-verify", "-h"}, "verify"},
    {{"help", "repair"}, "repair"},
    {{"help", "rec-repair"}, "repair"},
    {{"help", "hash"}, "hash"},
    {{"help", "sha256"}, "hash"},
    {{"sha256", "--help"}, "hash"},
    {{"help", "info"}, "info"},
    {{"help", "scrub"}, "scrub"},
    {{"help", "selftest"}, "selftest"},
    {{"help", "bench"}, "bench"},
    {{"bench", "--help"}, "bench"},
};

TEST(ConsoleHelp, EveryTopicAndAliasPrintsItsBlock) {
  const ProgramRunner runner;
  for (const HelpCase& c : kHelpCases) {
    SCOPED_TRACE(test::bracketed(c.args));
    const ProgramResult r = runner.run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, helpText(c.topic, kFacts));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(test::filesIn(runner.dir()).empty());
}

// The blocks that quote a machine fact show the one the program really uses:
// the memory create plans with, the thread cap of verify, and the SHA-256
// routine this process chose, which is also what the version line names.
TEST(ConsoleHelp, FactsComeFromTheRunningProgram) {
  const ProgramRunner runner;
  EXPECT_NE(runner.run({"help", "create"})
                .out.find(format("takes about %.1f x the segment size", createSegmentsOfMemory())),
            std::string::npos);
  EXPECT_NE(runner.run({"help", "verify"}).out.find(format("at most %u)", kCheckThreadCap)),
            std::string::npos);
  const HelpFacts chosen{kVersion, "Linux", "x86-64", sha256Implementation()};
  EXPECT_EQ(runner.run({"help", "hash"}, test::kPlainRun).out, helpText("hash", chosen));
  EXPECT_EQ(runner.run({"version"}, test::kPlainRun).out,
            std::string("dulo ") + kVersion + " (Corvane Error Correction) - Linux x86-64, " +
                codecLine() + "\n");
}

// The program's version is the project's: the build makes it from project()
// in the top-level CMakeLists.txt, and nothing else spells it.
TEST(ConsoleVersion, IsTheProjectVersion) {
  std::ifstream in(std::string(DULO_SOURCE_DIR) + "/CMakeLists.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "project(dulo VERSION ";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::size_t start = at + key.size();
  EXPECT_EQ(text.substr(start, text.find(' ', start) - start), kVersion);
}

const std::vector<std::string> kVersionCases[] = {
    {"version"},
    {"--version"},
    {"-v"},
    {"create", "-v", "f"},
    {"-v", "help"},
    {"version", "extra", "words"},
};

TEST(ConsoleVersion, EverySpellingPrintsTheVersionLine) {
  const ProgramRunner runner;
  for (const std::vector<std::string>& args : kVersionCases) {
    SCOPED_TRACE(test::bracketed(args));
    const ProgramResult r = runner.run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kVersionLine);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace dulo
