// The hash command through the real program, against sha256sum as the
// independent reference: the digest lines, sidecars each tool writes for the
// other, checks that find changed and missing files, and every refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;

// Runs a shell command in the runner's directory and returns its standard
// output; a failing command fails the test.
std::string shell(const ProgramRunner& runner, const std::string& command) {
  const std::string capture = runner.file(".shell-out");
  const int status = std::system(
      ("cd '" + runner.dir() + "' && { " + command + "; } > '" + capture + "' 2>&1").c_str());
  std::string out = test::readFile(capture);
  std::remove(capture.c_str());
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

class HashCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(runner.file("a.bin"), test::patternBytes(3 << 20, 1));
    test::writeFile(runner.file("b c.txt"), "two words\n");
    test::writeFile(runner.file("empty"), "");
  }
  ProgramRunner runner;
};

TEST_F(HashCommand, PrintsTheLinesSha256sumPrints) {
  const ProgramResult r = runner.run({"hash", "a.bin", "b c.txt", "empty"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, shell(runner, "sha256sum a.bin 'b c.txt' empty"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(runner.run({"sha256", "empty"}).out, shell(runner, "sha256sum empty"));
}

TEST_F(HashCommand, SidecarsItWritesPassSha256sum) {
  const ProgramResult r = runner.run({"hash", "--write", "a.bin", "b c.txt"});
  EXPECT_EQ(r.exitCode, 0);
  const std::vector<std::string> sums = {shell(runner, "sha256sum a.bin"),
                                         shell(runner, "sha256sum 'b c.txt'")};
  EXPECT_EQ(r.out, sums[0] + "  -> " + runner.file("a.bin.sha256") + "\n" + sums[1] + "  -> " +
                       runner.file("b c.txt.sha256") + "\n");
  EXPECT_EQ(test::readFile(runner.file("a.bin.sha256")), sums[0]);
  EXPECT_EQ(shell(runner, "sha256sum -c a.bin.sha256 'b c.txt.sha256'"), "a.bin: OK\nb c.txt: OK\n");
  EXPECT_EQ(r.files, (std::vector<std::string>{"a.bin", "a.bin.sha256", "b c.txt",
                                               "b c.txt.sha256", "empty"}));
}

TEST_F(HashCommand, WritesIntoTheOutputFolder) {
  shell(runner, "mkdir sums");
  const ProgramResult r = runner.run({"hash", "-w", "-o", "sums", "a.bin"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, shell(runner, "sha256sum a.bin") + "  -> " + runner.file("sums/a.bin.sha256") + "\n");
  EXPECT_EQ(test::readFile(runner.file("sums/a.bin.sha256")), shell(runner, "sha256sum a.bin"));
}

TEST_F(HashCommand, ChecksSidecarsSha256sumWrote) {
  shell(runner, "sha256sum a.bin > a.bin.sha256 && sha256sum -b 'b c.txt' empty > list.sha256");
  // By the data file's name, and by the sidecar's own name in any letter case.
  ProgramResult r = runner.run({"hash", "--check", "a.bin", "list.sha256"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "a.bin: OK\nb c.txt: OK\nempty: OK\n\n3 file(s) match.\n");
  shell(runner, "mv list.sha256 LIST.SHA256");
  r = runner.run({"sha256", "-c", "LIST.SHA256"});
  EXPECT_EQ(r.out, "b c.txt: OK\nempty: OK\n\n2 file(s) match.\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(HashCommand, AChangedFileFailsAndADeletedOneIsMissing) {
  shell(runner, "sha256sum a.bin 'b c.txt' empty > list.sha256");
  test::writeFile(runner.file("b c.txt"), "two words!\n");
  shell(runner, "rm empty");
  const ProgramResult r = runner.run({"hash", "--check", "list.sha256"});
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_EQ(r.out, "a.bin: OK\nb c.txt: FAILED\nempty: MISSING\n\n2 of 3 file(s) did NOT match.\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(HashCommand, AFolderInTheListIsMissingNotAnError) {
  shell(runner, "sha256sum a.bin > list.sha256 && rm a.bin && mkdir a.bin");
  const ProgramResult r = runner.run({"hash", "-c", "list.sha256"});
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_EQ(r.out, "a.bin: MISSING\n\n1 of 1 file(s) did NOT match.\n");
}

// Names with a line feed, a carriage return or a backslash: the same lines
// as sha256sum on standard output and in sidecars, and its lists check.
TEST_F(HashCommand, EscapedNamesAsSha256sumWritesThem) {
  const std::vector<std::string> names = {"new\nline", "back\\slash", "cr\rname"};
  std::string quoted;
  for (const std::string& name : names) {
    test::writeFile(runner.file(name), name);
    quoted += " '" + name + "'";
  }
  ProgramResult r = runner.run({"hash", names[0], names[1], names[2]});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, shell(runner, "sha256sum" + quoted));
  for (const std::string& name : names) {
    r = runner.run({"hash", "-w", name});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string line = shell(runner, "sha256sum '" + name + "'");
    EXPECT_EQ(test::readFile(runner.file(name + ".sha256")), line);
    shell(runner, "sha256sum -c '" + name + ".sha256'");
    r = runner.run({"hash", "-c", name});
    EXPECT_EQ(r.exitCode, 0) << r.out;
  }
  shell(runner, "sha256sum" + quoted + " > list.sha256");
  r = runner.run({"hash", "-c", "list.sha256"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 18), "\n3 file(s) match.\n");
}

// Names that begin with a space, '*' or '?', or end with a space, both ways:
// a sidecar written here passes sha256sum's check, and the lists sha256sum
// writes (text and binary) check here - each entry against its own file,
// never against the file whose name lacks the blank or the mark.
TEST_F(HashCommand, NamesWithEdgeBlanksAndMarksAgreeWithSha256sum) {
  const std::vector<std::string> names = {" a.bin", "*star", "?q", "end ", "  ", "* b c.txt"};
  for (const char* decoy : {"star", "q", "end", "b c.txt"}) {
    test::writeFile(runner.file(decoy), decoy);
  }
  std::string quoted;
  for (std::size_t i = 0; i < names.size(); ++i) {
    test::writeFile(runner.file(names[i]), "content " + std::to_string(i));
    quoted += " '" + names[i] + "'";
  }
  std::string expected;
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    ProgramResult r = runner.run({"hash", "-w", name});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::readFile(runner.file(name + ".sha256")),
              shell(runner, "sha256sum -- '" + name + "'"));
    EXPECT_EQ(shell(runner, "sha256sum -c '" + name + ".sha256'"), name + ": OK\n");
    r = runner.run({"hash", "-c", name});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, name + ": OK\n\n1 file(s) match.\n");
    expected += name + ": OK\n";
  }
  for (const std::string mode : {"--text", "--binary"}) {
    SCOPED_TRACE(mode);
    shell(runner, "sha256sum " + mode + " --" + quoted + " > list.sha256");
    const ProgramResult r = runner.run({"hash", "-c", "list.sha256"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, expected + "\n6 file(s) match.\n");
    // Plain sha256sum -c agrees that the list holds these names.
    EXPECT_EQ(shell(runner, "sha256sum -c list.sha256"), expected);
  }
}

// A pipe, a device and a folder are refused before anything is read. The
// test holds the pipe open for writing, so a hash that opened it would print
// the digest of nothing instead of hanging.
TEST_F(HashCommand, RefusesWhatIsNotARegularFile) {
  shell(runner, "mkfifo fifo && mkdir folder");
  const int writer = ::open(runner.file("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string aLine = shell(runner, "sha256sum a.bin");
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string message;
  } kCases[] = {
      {{"hash", "fifo"}, "", "File not found: " + runner.file("fifo")},
      {{"hash", "a.bin", "fifo"}, aLine, "File not found: " + runner.file("fifo")},
      {{"hash", "-w", "/dev/zero"}, "", "File not found: /dev/zero"},
      {{"hash", "a.bin", "/dev/null"}, aLine, "File not found: /dev/null"},
      {{"hash", "folder"}, "", "hash works on files, not folders: " + runner.file("folder")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const ProgramResult r = runner.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out + "Error: " + c.message + "\nRun \"dulo help\" for usage.\n");
  }
  ::close(writer);
  EXPECT_EQ(test::filesIn(runner.dir()),
            (std::vector<std::string>{"a.bin", "b c.txt", "empty", "fifo", "folder/"}));
}

// A sidecar put in place of a FIFO (or a device) would destroy it, and a folder
// under the sidecar's name would stop the run only after the hashing: each
// is refused before its file is read, and nothing is written.
TEST_F(HashCommand, RefusesASidecarNameThatHoldsNoRegularFile) {
  shell(runner, "mkfifo a.bin.sha256 && mkdir 'b c.txt.sha256' out && mkfifo out/a.bin.sha256");
  const std::string bLine = shell(runner, "sha256sum 'b c.txt'");
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string message;
  } kCases[] = {
      {{"hash", "-w", "a.bin"}, "", runner.file("a.bin.sha256") + " is a FIFO"},
      {{"hash", "-w", "b c.txt"}, "", runner.file("b c.txt.sha256") + " is a folder"},
      {{"hash", "-w", "-o", "out", "a.bin"}, "", runner.file("out/a.bin.sha256") + " is a FIFO"},
      {{"hash", "-w", "-o", "out", "b c.txt", "a.bin"},
       bLine + "  -> " + runner.file("out/b c.txt.sha256") + "\n",
       runner.file("out/a.bin.sha256") + " is a FIFO"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const ProgramResult r = runner.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out + "Error: " + c.message +
                         " - dulo writes regular files only.\nRun \"dulo help\" for usage.\n");
  }
  EXPECT_EQ(test::filesIn(runner.dir()),
            (std::vector<std::string>{"a.bin", "a.bin.sha256", "b c.txt", "b c.txt.sha256/",
                                      "empty", "out/", "out/a.bin.sha256", "out/b c.txt.sha256"}));
  for (const char* fifo : {"a.bin.sha256", "out/a.bin.sha256"}) {
    struct stat status {};
    ASSERT_EQ(::lstat(runner.file(fifo).c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << fifo;
  }
}

struct Refusal {
  std::vector<std::string> args;
  std::string out;  // what comes before the error line, relative paths in {dir}
  std::string message;
  int exitCode;
};

std::string withDir(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

TEST_F(HashCommand, RefusesWithItsMessages) {
  shell(runner, "mkdir folder && printf 'not a line\\n' > bad.sha256");
  const std::string aLine = shell(runner, "sha256sum a.bin");
  const Refusal kRefusals[] = {
      {{"hash", "--check", "--write", "a.bin"}, "", "--check and --write exclude each other.", 1},
      {{"hash", "--check", "b c.txt"}, "", "No checksum file: {dir}/b c.txt.sha256", 1},
      {{"hash", "-c", "nothing.sha256"}, "", "File not found: {dir}/nothing.sha256", 1},
      {{"hash", "a.bin", "folder"}, aLine, "hash works on files, not folders: {dir}/folder", 1},
      {{"hash", "a.bin", "gone"}, aLine, "cannot open {dir}/gone: No such file or directory", 2},
      {{"hash", "-w", "-o", "empty", "a.bin"}, aLine, "Not a directory: {dir}/empty", 1},
      {{"hash", "-c", "bad.sha256"}, "", "malformed line in bad.sha256: not a line", 2},
  };
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.message);
    const ProgramResult r = runner.run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::string expected = c.out + "Error: " + withDir(c.message, runner.dir()) + "\n";
    if (c.exitCode == 1) expected += "Run \"dulo help\" for usage.\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
  // Nothing was written by any of them.
  EXPECT_EQ(test::filesIn(runner.dir()),
            (std::vector<std::string>{"a.bin", "b c.txt", "bad.sha256", "empty", "folder/"}));
}

}  // namespace
}  // namespace dulo
