// Verify and repair through the real program on files whose recovery blocks
// the codec did not make (enough for everything that reads only the index):
// exit codes, a refusal that keeps the file, and an interrupt while the
// repaired copy is written. Every check compares files byte for byte and
// lists the directory afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/damage_fixture.h"
#include "support/hold_point.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using test::ProgramResult;
using test::ProgramRunner;

using Lines = std::vector<std::string>;

test::Protection protection(std::uint32_t block, std::uint64_t segment) {
  test::Protection p;
  p.blockSize = block;
  p.segmentSize = segment;
  return p;
}

TEST(RepairProgram, ExitCodesOfVerifyAndRepair) {
  constexpr std::uint64_t B = 4096;
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    int verify;
    int repair;  // without codec work: nothing to do, extent only, or beyond repair
    Lines files;
  };
  const Case kCases[] = {
      {"intact", {}, 0, 0, {"data.bin", "data.bin.recovery"}},
      {"junk appended", {Damage::insert(80 * B - 1000, 64)}, 6, 0,
       {"data.bin", "data.bin.damaged", "data.bin.recovery"}},
      {"beyond repair", {Damage::flip(16 * B), Damage::flip(17 * B), Damage::flip(18 * B),
                         Damage::flip(19 * B)},
       7, 7, {"data.bin", "data.bin.recovery"}},
  };
  const ProgramRunner runner;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const test::ProtectedFile file =
        test::protectFile(dir, "data.bin", 80 * B - 1000, protection(B, 16 * B));
    file.damage(k.damage);
    const std::string damaged = test::readFile(file.dataPath);
    EXPECT_EQ(runner.run({"verify", file.dataPath}).exitCode, k.verify);
    const ProgramResult repaired = runner.run({"repair", file.dataPath});
    EXPECT_EQ(repaired.exitCode, k.repair) << repaired.out;
    EXPECT_EQ(test::filesIn(dir.path()), k.files);
    const std::string now = test::readFile(file.dataPath);
    if (k.repair == 0 && k.verify != 0) {
      EXPECT_TRUE(now == std::string(file.original.begin(), file.original.end()));
      EXPECT_TRUE(test::readFile(file.dataPath + ".damaged") == damaged);
    } else {
      EXPECT_TRUE(now == damaged);
    }
  }
}

// "repair -o F F": the output may not be the file being repaired.
TEST(RepairProgram, OutputNamingTheFileLeavesItIntact) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "F", 300000, protection(4096, 65536));
  file.damage({Damage::insert(0, 10)});
  const std::string damaged = test::readFile(file.dataPath);
  const ProgramRunner runner;
  const ProgramResult r = runner.run({"repair", "-o", file.dataPath, file.dataPath});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "Error: --output names the file being repaired - the repaired copy needs a file of its "
            "own.\nRun \"dulo help\" for usage.\n");
  EXPECT_TRUE(test::readFile(file.dataPath) == damaged);
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{"F", "F.recovery"}));
}

// An interrupt once the repaired copy is being written: the program says it
// was cancelled, the file is unchanged and no ".repaired.tmp" remains.
TEST(RepairProgram, InterruptWhileCopyingLeavesTheFileAsItWas) {
  test::TempDir dir;
  const test::ProtectedFile file =
      test::protectFile(dir, "data.bin", 8 << 20, protection(65536, std::uint64_t{1} << 20));
  file.damage({Damage::insert(0, 10)});  // every byte of the copy moves
  const std::string damaged = test::readFile(file.dataPath);
  const ProgramRunner runner;
  // Held once it has said it writes the copy, before a byte of it is written.
  test::HoldPoint hold("Writing the repaired copy");
  test::RunningProgram program = runner.start({"repair", file.dataPath}, hold.settings());
  ASSERT_TRUE(hold.waitUntilHeld(120000));
  program.sendSignal(SIGINT);
  hold.release(true);
  const ProgramResult r = program.finish();
  EXPECT_EQ(r.exitCode, 2);
  ASSERT_GE(r.out.size(), 11u);
  EXPECT_EQ(r.out.substr(r.out.size() - 11), "\nCanceled.\n");
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery"}));
  EXPECT_TRUE(test::readFile(file.dataPath) == damaged);
}

// An interrupt while the file is verified, with the repaired copy begun
// beside the verify (nothing moved): the program says it was cancelled, the
// file is unchanged and the copy is gone.
TEST(RepairProgram, InterruptWhileVerifyingRemovesTheCopyBegun) {
  test::TempDir dir;
  const test::ProtectedFile file =
      test::protectFile(dir, "data.bin", 8 << 20, protection(65536, std::uint64_t{1} << 20));
  file.damage({Damage::flip(300000)});
  const std::string damaged = test::readFile(file.dataPath);
  const ProgramRunner runner;
  // Progress is needed to reach the hold at the verify's first report: no -q.
  test::HoldPoint hold("Verifying");
  test::RunningProgram program =
      runner.start({"repair", file.dataPath}, hold.settings(test::kPlainRun));
  ASSERT_TRUE(hold.waitUntilHeld(120000));
  EXPECT_EQ(test::filesIn(dir.path()),
            (Lines{"data.bin", "data.bin.recovery", "data.bin.repaired.tmp"}));
  program.sendSignal(SIGINT);
  hold.release(true);
  const ProgramResult r = program.finish();
  EXPECT_EQ(r.exitCode, 2);
  ASSERT_GE(r.out.size(), 11u);
  EXPECT_EQ(r.out.substr(r.out.size() - 11), "\nCanceled.\n");
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery"}));
  EXPECT_TRUE(test::readFile(file.dataPath) == damaged);
}

// A crash in the middle of the swap: the data file's name always holds a
// complete file. Killed once the original is set aside and before the copy
// takes its name, the run leaves the damaged original under both names and
// the verified copy beside them; the next run repairs the file as if
// nothing had happened.
TEST(RepairProgram, AKillDuringTheSwapLeavesTheFileInPlace) {
  test::TempDir dir;
  const test::ProtectedFile file =
      test::protectFile(dir, "data.bin", 2 << 20, protection(65536, std::uint64_t{1} << 20));
  const std::string original = test::readFile(file.dataPath);
  file.damage({Damage::insert(0, 10)});  // lined up again without the codec
  const std::string damaged = test::readFile(file.dataPath);
  const ProgramRunner runner;
  test::HoldPoint hold("Swapping in the repaired copy");
  test::RunningProgram program = runner.start({"repair", file.dataPath}, hold.settings());
  ASSERT_TRUE(hold.waitUntilHeld(120000));
  program.sendSignal(SIGKILL);
  program.finish();
  EXPECT_EQ(test::filesIn(dir.path()),
            (Lines{"data.bin", "data.bin.damaged", "data.bin.recovery", "data.bin.repaired.tmp"}));
  EXPECT_TRUE(test::readFile(file.dataPath) == damaged);
  EXPECT_TRUE(test::readFile(file.dataPath + ".damaged") == damaged);
  EXPECT_TRUE(test::readFile(file.dataPath + ".repaired.tmp") == original);

  const ProgramResult again = runner.run({"repair", file.dataPath});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_TRUE(test::readFile(file.dataPath) == original);
  EXPECT_TRUE(test::readFile(file.dataPath + ".damaged") == damaged);
  EXPECT_EQ(test::filesIn(dir.path()),
            (Lines{"data.bin", "data.bin.damaged", "data.bin.recovery"}));
}

// A disk image of zero pages among data, 100 bytes cut from its middle:
// the cut is named where it is, costs one block and the repair gives back
// the original.
TEST(RepairProgram, ACutAmongZeroPagesIsFoundWhereItIs) {
  constexpr std::uint64_t PAGE = 4096, MiB = 1048576;
  // Runs of 37 pages, every third one zeros.
  std::string image(4096 * PAGE, '\0');
  const std::string data = test::patternBytes(image.size(), 5);
  for (std::uint64_t i = 0; i < 4096; ++i) {
    if ((i / 37) % 3 != 0) image.replace(i * PAGE, PAGE, data, i * PAGE, PAGE);
  }
  struct Case {
    std::uint64_t at, length;
    const char* alignment;
  };
  const Case kCases[] = {
      {8 * MiB, 100, "1 gap(s) cut out of the middle (100 B: 100 B at 8.0 MB)"},
      {12 * MiB, 100, "1 gap(s) cut out of the middle (100 B: 100 B at 12.0 MB)"},
      {5 * MiB, 1, "1 gap(s) cut out of the middle (1 B: 1 B at 5.0 MB)"},
  };
  const ProgramRunner runner;
  const std::string path = runner.file("img");
  test::writeFile(path, image);
  ASSERT_EQ(runner.run({"create", "img"}).exitCode, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.alignment);
    test::writeFile(path, image.substr(0, c.at) + image.substr(c.at + c.length));
    const ProgramResult verified = runner.run({"verify", "img"});
    EXPECT_EQ(verified.exitCode, 6) << verified.out;
    EXPECT_NE(verified.out.find(std::string("\nAlignment: ") + c.alignment +
                                " (worked out from the file's own blocks) - those blocks are "
                                "rebuilt like any other damage\n"),
              std::string::npos)
        << verified.out;
    EXPECT_NE(verified.out.find("\nResult: DAMAGED - 1 block(s) in 1 segment(s), 1 of them "
                                "missing, repairable (run dulo repair)\n"),
              std::string::npos)
        << verified.out;
    const ProgramResult repaired = runner.run({"repair", "--no-backup", "img"});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.out;
    EXPECT_TRUE(test::readFile(path) == image);
  }
}

}  // namespace
}  // namespace dulo
