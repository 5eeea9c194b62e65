// The create command through the real program: the exact report lines for
// files of every shape, where the container goes, every refusal, the same
// bytes whatever the thread count, and a cancelled run that leaves the older
// container as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/hold_point.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;

const char* const kCodecAndThreads =
    "codec: Tessera V2 native, crc32: slice-by-8, sha256: scalar, 2 threads";

// Progress on, everything else as deterministic as the default runs ("-t 2"
// goes in front of the arguments by hand).
const test::RunSettings kWithProgress{false, {"DULO_CRC32=scalar", "DULO_SHA256=scalar"}, {}};

std::string withDir(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// The lines of a text, each without its line end; a last line without one
// counts too.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Whether `text` begins with digits followed by `then`; moves past both.
bool digitsThen(std::string_view& text, std::string_view then) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || !text.substr(n).starts_with(then)) return false;
  text.remove_prefix(n + then.size());
  return true;
}

// The report made comparable: the time and rate of the written line ("time:
// 0.3 s, 170 MB/s") become "time: T", and progress lines are dropped.
std::string withoutTiming(const std::string& out) {
  std::string result;
  for (const std::string& line : linesOf(out)) {
    if (line.starts_with("Creating recovery data: ") && line.ends_with("%")) continue;
    const std::size_t at = line.find("  time: ");
    std::string_view rest = std::string_view(line).substr(at == std::string::npos ? 0 : at + 8);
    const bool timing = at != std::string::npos && digitsThen(rest, ".") && digitsThen(rest, " s, ") &&
                        digitsThen(rest, " MB/s") && rest.empty();
    result += (timing ? line.substr(0, at) + "  time: T" : line) + "\n";
  }
  return result;
}

std::string report(const std::string& input, const std::string& inputSize,
                   const std::string& target, const std::string& shape,
                   const std::string& written, const std::string& extra = "") {
  return "Input File: {dir}/" + input + " (" + inputSize + ")\nRecovery File: {dir}/" + target +
         "\nRecovery data: " + shape + "  [" + kCodecAndThreads + "]\nRecovery data written: " +
         written + "  time: T\n" + extra + "\nCompleted: OK\n";
}

struct CreateCase {
  const char* name;
  std::uint64_t size;
  std::vector<std::string> options;  // before the file name
  std::string input;
  std::string target;                // relative to the directory
  std::string expected;              // the report, {dir} for the directory
  std::uint64_t containerBytes;
};

// Container lengths: 64-byte head, R x B recovery bytes per segment, 48 bytes
// of table per segment, 4 bytes of index per data and recovery block, 88-byte
// trail; R = ceil(K x level / 100) + 2.
const CreateCase kCases[] = {
    // 256 blocks of 4 KiB, R = 15: 64 + 61440 + 48 + 4 x 271 + 88.
    {"1 MiB at level 5", 1 << 20, {}, "one.bin", "one.bin.recovery",
     report("one.bin", "1.0 MB", "one.bin.recovery", "5%, 1 segment(s), blocks of 4.0 KB",
            "60.0 KB (6.0% of the file)"),
     62724},
    // R = 54: 64 + 221184 + 48 + 4 x 310 + 88.
    {"1 MiB at level 20", 1 << 20, {"-l", "20"}, "one.bin", "one.bin.recovery",
     report("one.bin", "1.0 MB", "one.bin.recovery", "20%, 1 segment(s), blocks of 4.0 KB",
            "216.0 KB (21.2% of the file)"),
     222624},
    // Two 1-byte blocks, R = 3: 64 + 3 + 48 + 4 x 5 + 88.
    {"2 bytes", 2, {}, "two", "two.recovery",
     report("two", "2 B", "two.recovery", "5%, 1 segment(s), blocks of 1 B",
            "3 B (11150.0% of the file)"),
     223},
    // Two 5-byte blocks, R = 3: 64 + 15 + 48 + 20 + 88; larger than the file.
    {"10 bytes", 10, {}, "ten", "ten.recovery",
     report("ten", "10 B", "ten.recovery", "5%, 1 segment(s), blocks of 5 B",
            "15 B (2350.0% of the file)"),
     235},
    // 3 MiB + 5 bytes under a 1 MiB cap: four balanced segments of 193, 193,
    // 193 and 190 blocks, R = 12 each: 64 + 48 x 4096 + 4 x 48 + 4 x 817 + 88.
    {"balanced segments", (3 << 20) + 5, {"-s", "1"}, "three.bin", "three.bin.recovery",
     report("three.bin", "3.0 MB", "three.bin.recovery", "5%, 4 segment(s), blocks of 4.0 KB",
            "192.0 KB (6.4% of the file)"),
     200220},
    // 2 MiB + 1 byte with forced 4 KiB blocks: two segments of 256 blocks
    // (R = 15) and a last one of the file's final 2 bytes in 1-byte blocks
    // (R = 3): 64 + 30 x 4096 + 3 + 3 x 48 + 4 x 547 + 88.
    {"1-byte last segment", (2 << 20) + 1, {"-s", "1", "-b", "4"}, "odd.bin", "odd.bin.recovery",
     report("odd.bin", "2.0 MB", "odd.bin.recovery", "5%, 3 segment(s), blocks of 4.0 KB",
            "120.0 KB (6.0% of the file)"),
     125367},
    {"--output", 10, {"--output", "out"}, "ten", "out/ten.recovery",
     report("ten", "10 B", "out/ten.recovery", "5%, 1 segment(s), blocks of 5 B",
            "15 B (2350.0% of the file)"),
     235},
    {"--recovery", 10, {"-r", "out/kept.rec"}, "ten", "out/kept.rec",
     report("ten", "10 B", "out/kept.rec", "5%, 1 segment(s), blocks of 5 B",
            "15 B (2350.0% of the file)"),
     235},
    {"--sha256", 10, {"--sha256"}, "ten", "ten.recovery",
     report("ten", "10 B", "ten.recovery", "5%, 1 segment(s), blocks of 5 B",
            "15 B (2350.0% of the file)", "SHA-256: {sha}  ten\n"),
     235},
};

std::string sha256Of(const ProgramRunner& runner, const std::string& name) {
  const std::string capture = runner.file(".sum");
  const std::string command = "cd '" + runner.dir() + "' && sha256sum '" + name + "' > .sum";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string line = test::readFile(capture);
  std::remove(capture.c_str());
  return line.substr(0, 64);
}

TEST(CreateCommand, ReportsEveryShapeOfFileExactly) {
  for (const CreateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProgramRunner runner;
    test::writeFile(runner.file(c.input), test::patternBytes(c.size));
    ASSERT_EQ(std::system(("mkdir '" + runner.file("out") + "'").c_str()), 0);
    std::vector<std::string> args{"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.input);
    const ProgramResult r = runner.run(args);
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = withDir(c.expected, runner.dir());
    if (const auto at = expected.find("{sha}"); at != std::string::npos)
      expected.replace(at, 5, sha256Of(runner, c.input));
    EXPECT_EQ(withoutTiming(r.out), expected);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> files{c.input, "out/", c.target};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(r.files, files);
    EXPECT_EQ(test::readFile(runner.file(c.target)).size(), c.containerBytes);
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // {dir} for the directory
};

// Set up by the test: one.bin (1 MiB), tiny (1 byte), empty, folder/,
// plain (a file), and data.RECOVERY (not a container).
const Refusal kRefusals[] = {
    {"no input", {"create"}, "Missing input file."},
    {"missing input", {"create", "nosuch"}, "File not found: {dir}/nosuch"},
    {"folder", {"rec-create", "folder"},
     "create protects a single file - pack a folder into one file first (.zip, .enc, any "
     "container)."},
    {"folder before the output options", {"create", "-o", "x", "-r", "y", "folder"},
     "create protects a single file - pack a folder into one file first (.zip, .enc, any "
     "container)."},
    {"recovery name in any case", {"create", "data.RECOVERY"}, "Input is already a recovery file."},
    {"1 byte", {"create", "tiny"},
     "Nothing to protect: recovery data needs a file of at least 2 bytes."},
    {"empty", {"create", "empty"},
     "Nothing to protect: recovery data needs a file of at least 2 bytes."},
    {"block larger than half the file", {"create", "-b", "1024", "one.bin"},
     "--block 1048576 is too large for a 1048576-byte file (a segment needs at least two blocks)"},
    {"--output with --recovery", {"create", "-o", "folder", "-r", "r", "one.bin"},
     "--output and --recovery exclude each other: --recovery already says where it goes."},
    {"--output names a file", {"create", "-o", "plain", "one.bin"}, "Not a directory: {dir}/plain"},
    {"--output names nothing", {"create", "--output", "gone", "one.bin"},
     "Not a directory: {dir}/gone"},
    {"--recovery in a missing folder", {"create", "-r", "gone/r", "one.bin"},
     "Not a directory: {dir}/gone"},
    {"--recovery names the input", {"create", "-r", "one.bin", "one.bin"},
     "--recovery names the file itself - that would overwrite it."},
    {"--recovery names the input by another path", {"create", "-r", "folder/../one.bin", "one.bin"},
     "--recovery names the file itself - that would overwrite it."},
};

TEST(CreateCommand, RefusesBadRequestsBeforeWritingAnything) {
  const ProgramRunner runner;
  test::writeFile(runner.file("one.bin"), test::patternBytes(1 << 20));
  for (const char* name : {"plain", "data.RECOVERY"}) test::writeFile(runner.file(name), "some bytes");
  test::writeFile(runner.file("tiny"), "x");
  test::writeFile(runner.file("empty"), "");
  ASSERT_EQ(std::system(("mkdir '" + runner.file("folder") + "'").c_str()), 0);
  const std::vector<std::string> before = test::filesIn(runner.dir());
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    const ProgramResult r = runner.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error: " + withDir(c.message, runner.dir()) + "\nRun \"dulo help\" for usage.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, before);
  }
}

// The workers finish segments in any order; the container must not show it.
TEST(CreateCommand, TheThreadCountDoesNotChangeABit) {
  const ProgramRunner runner;
  test::writeFile(runner.file("data"), test::patternBytes((5 << 20) + 12345, 7));
  std::vector<std::string> containers;
  for (const char* threads : {"1", "3"}) {
    const ProgramResult r = runner.run({"create", "-t", threads, "-s", "1", "-l", "10", "data"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    containers.push_back(test::readFile(runner.file("data.recovery")));
  }
  EXPECT_EQ(containers[0].size(), containers[1].size());
  EXPECT_TRUE(containers[0] == containers[1]);
}

// Without --quiet the same report, with progress lines among it on a pipe;
// with it, no progress at all.
TEST(CreateCommand, ProgressLinesOnlyWithoutQuiet) {
  const ProgramRunner runner;
  test::writeFile(runner.file("data"), test::patternBytes(8 << 20));
  const ProgramResult quiet = runner.run({"create", "-s", "1", "data"});
  const ProgramResult r = runner.run({"-t", "2", "create", "-s", "1", "data"}, kWithProgress);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(withoutTiming(r.out), withoutTiming(quiet.out));
  // Several segments: the first report comes before the last one is done, so
  // the phase's end is shown.
  EXPECT_NE(r.out.find("\nCreating recovery data: 100%\n"), std::string::npos) << r.out;
  EXPECT_EQ(quiet.out.find("%\n"), std::string::npos);
}

// Interrupted while it writes: the cancellation note, exit code 2, the older
// container untouched and no temporary file left. The program is held at its
// first progress report, with 16 segments and at most a window of 4 in hand,
// so the signal always comes while segments are left to make.
TEST(CreateCommand, ACancelledRunKeepsTheOlderContainer) {
  const ProgramRunner runner;
  test::writeFile(runner.file("big"), test::patternBytes(16 << 20, 3));
  ASSERT_EQ(runner.run({"create", "-s", "1", "big"}).exitCode, 0);
  const std::string older = test::readFile(runner.file("big.recovery"));
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    test::HoldPoint hold("Creating recovery data");
    test::RunningProgram program =
        runner.start({"-t", "2", "create", "-l", "50", "-s", "1", "big"}, hold.settings(kWithProgress));
    ASSERT_TRUE(hold.waitUntilHeld(120000));
    program.sendSignal(signalNumber);
    hold.release(true);
    const ProgramResult r = program.finish();
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\nCanceled.\n")) << r.out;
    EXPECT_EQ(r.out.find("Completed"), std::string::npos);
    EXPECT_EQ(r.files, (std::vector<std::string>{"big", "big.recovery"}));
    EXPECT_TRUE(test::readFile(runner.file("big.recovery")) == older);
  }
}

}  // namespace
}  // namespace dulo
