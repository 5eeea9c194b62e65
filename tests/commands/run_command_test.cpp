// The command runner with a capturing sink: dispatch, the current sink on
// every way out, and the steps the command flows share.
#include "commands/run_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "commands/flow_steps.h"
#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/ops/codec_adapter.h"
#include "support/capturing_sink.h"
#include "support/error_text.h"
#include "support/rerun_self.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::CapturingSink;

// Sets just the word and the input; the other options keep their defaults, so a test adds by hand
// whatever else it needs.
Options command(const std::string& word, const std::string& input = "") {
  Options o;
  o.command = word;
  o.input = input;
  return o;
}

TEST(RunCommand, WordsThatAreNotProcessingCommandsAreUsageErrors) {
  // "Create" must fail because words are matched with their case. "version", "help", "selftest"
  // and "bench" must be refused here too, with the same text as an invented word.
  for (const char* word : {"selftest", "bench", "version", "help", "", "Create", "rec-hash", "frob"}) {
    CapturingSink sink;
    try {
      runCommand(command(word, "x"), sink);
      // This failure is not fatal, so the loop goes on to the remaining words.
      ADD_FAILURE() << word << " ran";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unknown command: ") + word + " (see \"dulo help\")");
    }
    EXPECT_TRUE(sink.lines.empty()) << word;
  }
}

// Lines go to the sink given, progress only without --quiet, and the
// thread's earlier sink is back afterwards, also after a throw.
TEST(RunCommand, InstallsTheSinkForTheCommandOnlyAndRestoresItAfterAThrow) {
  test::TempDir dir;
  // 9 << 20 is 9437184 bytes. The last progress report must reach exactly this total, not merely
  // come close to it.
  test::writeFile(dir.file("f"), test::patternBytes(9 << 20));
  CapturingSink outer;
  // Stands for a sink that was current before the command. It must be current again after each run
  // and must receive no lines itself.
  g_sink = &outer;
  CapturingSink loud;
  EXPECT_EQ(runCommand(command("hash", dir.file("f")), loud), 0);
  EXPECT_EQ(loud.lines.size(), 1u);
  ASSERT_FALSE(loud.reports.empty());
  EXPECT_EQ(loud.reports.back().label, "Hashing");
  EXPECT_EQ(loud.reports.back().done, 9u << 20);
  EXPECT_EQ(g_sink, &outer);

  Options quiet = command("sha256", dir.file("f"));
  quiet.quiet = true;
  CapturingSink silent;
  EXPECT_EQ(runCommand(quiet, silent), 0);
  EXPECT_EQ(silent.lines, loud.lines);
  EXPECT_TRUE(silent.reports.empty());

  // The input still names the file, so this run hashes the file first and then fails on the
  // folder. The sink keeps its line from the run before, which makes two lines in all.
  quiet.files = {dir.path()};
  EXPECT_THROW(runCommand(quiet, silent), UsageError);
  EXPECT_EQ(silent.lines.size(), 2u);  // the first file was printed before the folder failed
  EXPECT_EQ(g_sink, &outer);
  EXPECT_TRUE(outer.lines.empty());
  // The outer sink is a local object, so the global pointer has to be cleared before it goes out
  // of scope.
  g_sink = nullptr;
}

TEST(RunCommand, PathChecksNameTheAbsolutePath) {
  test::TempDir dir;
  test::writeFile(dir.file("f"), "x");
  // Relative names resolve against the working directory, which belongs to the whole process. The
  // last line of the test moves it away again before the temporary directory object is destroyed.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  Options o;
  EXPECT_EQ(test::errorOf([&] { requireInput(o); }), "Missing input file.");
  o.input = "missing";
  EXPECT_EQ(test::errorOf([&] { requireInput(o); }), "File not found: " + dir.file("missing"));
  o.input = "f";
  EXPECT_EQ(requireInput(o), dir.file("f"));
  o.input = ".";
  EXPECT_EQ(requireInput(o), fs::absolute("."));  // a folder exists too; the flows tell them apart
  // Unlike the input check, the recovery check does not accept a folder, and it reports one as not
  // found.
  o.recovery = ".";
  EXPECT_EQ(test::errorOf([&] { requireRecoveryFile(o); }),
            "Recovery file not found: " + fs::absolute("."));
  o.recovery = "f";
  EXPECT_EQ(requireRecoveryFile(o), dir.file("f"));
  EXPECT_EQ(test::errorOf([] { requireDirectory("f"); }), "Not a directory: " + dir.file("f"));
  EXPECT_EQ(test::errorOf([] { requireDirectory("nope"); }), "Not a directory: " + dir.file("nope"));
  EXPECT_EQ(requireDirectory(""), fs::absolute(""));
  ASSERT_EQ(::chdir("/"), 0);
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, RunCommand, RecoveryPathFollowsRecoveryThenOutputThenTheFile,
                  "POSIX absolute paths (there they take a drive)")
#else
TEST(RunCommand, RecoveryPathFollowsRecoveryThenOutputThenTheFile) {
  // One options object is filled step by step, so each new setting has to win over those already
  // there. With output "/x" the file b.bin gives /x/b.bin.recovery; once a recovery path is set it
  // is used as it is, although the output is still set.
  Options o;
  EXPECT_EQ(recoveryPathFor(o, "/a/b.bin"), "/a/b.bin.recovery");
  o.output = "/x";
  EXPECT_EQ(recoveryPathFor(o, "/a/b.bin"), "/x/b.bin.recovery");
  o.recovery = "/r/c.rec";
  EXPECT_EQ(recoveryPathFor(o, "/a/b.bin"), "/r/c.rec");
  o.recovery = "rel.rec";
  EXPECT_EQ(recoveryPathFor(o, "/a/b.bin"), fs::absolute("rel.rec"));
}
#endif

TEST(RunCommand, ExhaustiveIsRefusedWithTheOtherSearchOptionsAndWarnedAbout) {
  CapturingSink sink;
  g_sink = &sink;
  Options o;
  checkExhaustive(o);
  o.shiftSet = true;
  o.noGapScan = true;
  checkExhaustive(o);  // without --exhaustive nothing is checked
  EXPECT_TRUE(sink.warnings.empty());
  // Both conflicting options are set at this point and the gap scan conflict is the one reported.
  // It has to be cleared before the conflict with --shift can show.
  o.exhaustive = true;
  EXPECT_EQ(test::errorOf([&] { checkExhaustive(o); }),
            "--exhaustive and --no-gap-scan exclude each other: one lifts every limit on the "
            "search, the other switches it off.");
  o.noGapScan = false;
  EXPECT_EQ(test::errorOf([&] { checkExhaustive(o); }),
            "--exhaustive and --shift exclude each other: --shift sets the alignment by hand, so "
            "there is nothing left to search for.");
  o.shiftSet = false;
  checkExhaustive(o);
  ASSERT_EQ(sink.warnings.size(), 1u);
  // The length together with the start and the end pins the warning without repeating all of its
  // text here.
  EXPECT_EQ(sink.warnings[0].size(), 512u);
  EXPECT_TRUE(sink.warnings[0].starts_with("--exhaustive lifts EVERY limit"));
  EXPECT_TRUE(sink.warnings[0].ends_with("Ctrl+C stops it at any time."));
  g_sink = nullptr;
  checkExhaustive(o);  // no sink: the warning is dropped
}

TEST(RunCommand, FileHashLineAndCodecLine) {
  test::TempDir dir;
  // The space in the name shows that the line prints the name unquoted, and the expected text
  // holds the base name alone although a full path is passed in.
  test::writeFile(dir.file("abc file"), "abc");
  CapturingSink sink;
  g_sink = &sink;
  printFileHash(true, dir.file("abc file"));
  g_sink = nullptr;
  // SHA-256 of "abc", FIPS 180-2 appendix B.1.
  EXPECT_EQ(sink.lines, std::vector<std::string>{
                            "SHA-256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                            "  abc file"});
  EXPECT_TRUE(sink.reports.empty());
  // The expected line is put together from the same implementation queries, so the test holds
  // whichever implementations they report.
  EXPECT_EQ(codecLine(), std::string("codec: Tessera V2 native, crc32: ") + crc32Implementation() +
                             ", sha256: " + sha256Implementation() +
                             ", gf256: " + wh::gf256Implementation());
}

// The full plan description once per process, then only the count. Run in a
// fresh process so that no earlier test has used up the first call.
TEST(RunCommand, ThreadsLineDescribesOnlyTheFirstPlan) {
  // Without the variable this is the parent: it starts the same test again in a child process with
  // the variable set, and the child runs the checks below.
  if (std::getenv("DULO_TEST_FRESH_PROCESS") == nullptr) {
    const test::ChildRun run = test::rerunTests("RunCommand.ThreadsLine*", {"DULO_TEST_FRESH_PROCESS=1"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The exit code alone would not show that the filter matched a test, so the output must also
    // report one test as passed.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    return;
  }
  ThreadPlan plan;
  plan.threads = 3;
  plan.automatic = true;
  plan.cores = 8;
  EXPECT_EQ(threadsLine(plan), plan.describe());
  // The same plan gives a shorter text on the second call, so the difference comes from the
  // earlier call and not from the plan.
  EXPECT_EQ(threadsLine(plan), "3 threads");
  plan.threads = 1;
  EXPECT_EQ(threadsLine(plan), "1 thread");
}

}  // namespace
}  // namespace dulo
