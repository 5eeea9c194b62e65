// The real program refusing work whose blocks need more memory than the
// machine has, before any of it starts: a create of blocks far too large and
// a repair of a crafted container of two large blocks. The test build of the
// program is told the machine's memory (DULO_TEST_MACHINE), so the refusal
// is the same on a machine of any size; nothing is written, nothing is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/file.h"
#include "support/damage_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1048576;

// The test build on a machine of `totalMiB` of memory, `freeMiB` of it free.
test::RunSettings onMachine(std::uint64_t totalMiB, std::uint64_t freeMiB) {
  test::RunSettings settings;
  settings.program = DULO_HOLD_PROGRAM;
  settings.environment = {"DULO_TEST_MACHINE=" + std::to_string(totalMiB) + "," +
                          std::to_string(freeMiB)};
  return settings;
}

// "create -s 1024 -b 524288" of a 1 GiB file planned 3 threads and was
// killed by the kernel at 13.2 GB on a 23 GB machine. A sparse file serves:
// nothing of it may be read.
TEST(MemoryPlan, CreateRefusesBlocksTooLargeForTheMachineBeforeAnyWork) {
  const ProgramRunner runner;
  {
    File file;
    file.open(runner.file("data.bin"), File::Mode::Create);
    file.resize(1024 * kMiB);
  }
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const ProgramResult r =
        runner.run({"create", "-t", threads, "-s", "1024", "-b", "524288", "data.bin"},
                   onMachine(23552, 20480));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "Error: blocks of 512 MiB in segments of 1 GiB need about 45 GB per thread; this "
              "machine has 23 GB - use smaller blocks (-b) or segments (-s).\nRun \"dulo help\" "
              "for usage.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, Lines{"data.bin"});
  }
  // The same request where the memory is there, but taken: what is free decides.
  const ProgramResult r =
      runner.run({"create", "-s", "1024", "-b", "524288", "data.bin"}, onMachine(65536, 16384));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("need about 45 GB per thread; this machine has 16 GB free - use smaller "
                       "blocks (-b) or segments (-s)."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.files, Lines{"data.bin"});
}

// A container that says its segment is two blocks of 16 MiB, on a machine of
// 512 MiB: the repair would take about 1.4 GB a thread. Its blocks come from
// the container, so it is refused as an error, after the verify that found
// the damage and before anything is copied or rebuilt.
TEST(MemoryPlan, RepairRefusesAContainerOfBlocksTooLargeForTheMachine) {
  test::TempDir dir;
  test::Protection shape;
  shape.blockSize = 16 * kMiB;
  shape.segmentSize = 32 * kMiB;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", 32 * kMiB, shape);
  file.damage({test::Damage::flip(12345)});
  const std::string damaged = test::readFile(file.dataPath);
  const std::string container = test::readFile(file.recoveryPath);
  const ProgramRunner runner;
  const ProgramResult r = runner.run({"repair", file.dataPath}, onMachine(512, 400));
  EXPECT_EQ(r.exitCode, 2) << r.out;
  const std::string refusal =
      "Error: blocks of 16 MiB in segments of 32 MiB need about 1.5 GB per thread to repair; this "
      "machine has 512 MB - nothing was changed.\n";
  ASSERT_GE(r.out.size(), refusal.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - refusal.size()), refusal) << r.out;
  EXPECT_TRUE(test::readFile(file.dataPath) == damaged);
  EXPECT_TRUE(test::readFile(file.recoveryPath) == container);
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery"}));
}

}  // namespace
}  // namespace dulo
