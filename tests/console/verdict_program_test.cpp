// What verify promises, repair keeps: through the real program with real
// recovery data. A 2-block file survives the loss of any three of its five
// blocks; a segment at capacity whose blocks left cannot rebuild it is
// reported as such (exit 7, its line naming the segment), and repair
// attempts nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;

constexpr std::uint64_t kHeadBytes = 64;  // the first segment's recovery blocks follow the head

void flip(const std::string& path, const std::vector<std::uint64_t>& offsets) {
  std::string bytes = test::readFile(path);
  for (const std::uint64_t at : offsets) bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
  test::writeFile(path, bytes);
}

bool hasLine(const std::string& out, const std::string& line) {
  for (const std::string& l : test::linesOf(out)) {
    if (l == line) return true;
  }
  return false;
}

struct Loss {
  const char* name;
  std::vector<std::uint64_t> data;      // bytes of the data file flipped
  std::vector<std::uint32_t> recovery;  // recovery blocks flipped
};

// A 308-byte file: two blocks of 154 bytes and three recovery blocks. Its
// codec's own code made two recovery blocks zero and the third a copy of
// block 0 alone, so none of these could be repaired.
TEST(VerdictProgram, ATwoBlockFileIsRepairedFromAnyTwoOfItsBlocks) {
  constexpr std::uint64_t kBlock = 154;
  const Loss kLosses[] = {
      {"byte 200", {200}, {}},
      {"both data blocks", {10, 200}, {}},
      {"block 1 and recovery blocks 0 and 2", {200}, {0, 2}},
      {"block 0 and recovery blocks 1 and 2", {10}, {1, 2}},
      {"both data blocks and recovery block 1", {10, 200}, {1}},
  };
  const ProgramRunner runner;
  const std::string data = runner.file("f308.bin");
  const std::string recovery = runner.file("f308.bin.recovery");
  const std::string original = test::patternBytes(308, 1);
  for (const Loss& loss : kLosses) {
    SCOPED_TRACE(loss.name);
    test::writeFile(data, original);
    ASSERT_EQ(runner.run({"create", "f308.bin"}).exitCode, 0);
    flip(data, loss.data);
    std::vector<std::uint64_t> inContainer;
    for (const std::uint32_t i : loss.recovery) inContainer.push_back(kHeadBytes + i * kBlock + 5);
    flip(recovery, inContainer);
    const ProgramResult verified = runner.run({"verify", "f308.bin"});
    EXPECT_EQ(verified.exitCode, 6) << verified.out;
    EXPECT_NE(verified.out.find("recovery blocks usable -> repairable"), std::string::npos)
        << verified.out;
    const ProgramResult repaired = runner.run({"repair", "--no-backup", "f308.bin"});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.out;
    EXPECT_TRUE(test::readFile(data) == original);
    EXPECT_EQ(runner.run({"verify", "f308.bin"}).exitCode, 0);
  }
}

struct AtCapacity {
  const char* name;
  std::uint64_t size;
  const char* level;
  std::vector<std::uint32_t> data;      // data blocks of 4096 bytes flipped
  std::vector<std::uint32_t> recovery;  // recovery blocks flipped
  const char* segmentLine;
};

// Sets a count of blocks calls repairable (as many usable recovery blocks as
// damaged data blocks) that the decoder cannot rebuild.
TEST(VerdictProgram, AtCapacityRepairIsOfferedOnlyWhatTheBlocksLeftRebuild) {
  constexpr std::uint64_t kBlock = 4096;
  const AtCapacity kCases[] = {
      {"40 KiB, data 1 and 9, recovery 0",
       40960,
       "5",
       {1, 9},
       {0},
       "  segment 0: 2 damaged block(s) of 10, 2 of 3 recovery blocks usable -> NOT repairable "
       "(the blocks left cannot rebuild it)"},
      {"40 KiB, data 2 and 9, recovery 2",
       40960,
       "5",
       {2, 9},
       {2},
       "  segment 0: 2 damaged block(s) of 10, 2 of 3 recovery blocks usable -> NOT repairable "
       "(the blocks left cannot rebuild it)"},
      {"100 KiB, five data blocks",
       102400,
       "10",
       {1, 8, 15, 16, 23},
       {},
       "  segment 0: 5 damaged block(s) of 25, 5 of 5 recovery blocks usable -> NOT repairable "
       "(the blocks left cannot rebuild it)"},
      {"100 KiB, four data blocks and recovery 3",
       102400,
       "10",
       {0, 9, 15, 23},
       {3},
       "  segment 0: 4 damaged block(s) of 25, 4 of 5 recovery blocks usable -> NOT repairable "
       "(the blocks left cannot rebuild it)"},
      {"1 MiB, data 219, one recovery block left",
       1048576,
       "5",
       {219},
       {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14},
       "  segment 0: 1 damaged block(s) of 256, 1 of 15 recovery blocks usable -> NOT repairable "
       "(the blocks left cannot rebuild it)"},
  };
  const ProgramRunner runner;
  const std::string data = runner.file("data.bin");
  const std::string recovery = runner.file("data.bin.recovery");
  for (const AtCapacity& c : kCases) {
    SCOPED_TRACE(c.name);
    test::writeFile(data, test::patternBytes(c.size, 2));
    ASSERT_EQ(runner.run({"create", "-l", c.level, "data.bin"}).exitCode, 0);
    std::vector<std::uint64_t> inData;
    for (const std::uint32_t j : c.data) inData.push_back(j * kBlock + 100);
    flip(data, inData);
    std::vector<std::uint64_t> inContainer;
    for (const std::uint32_t i : c.recovery) inContainer.push_back(kHeadBytes + i * kBlock + 5);
    flip(recovery, inContainer);
    const std::string damaged = test::readFile(data);
    const std::string container = test::readFile(recovery);

    const ProgramResult verified = runner.run({"verify", "data.bin"});
    EXPECT_EQ(verified.exitCode, 7) << verified.out;
    EXPECT_TRUE(hasLine(verified.out, c.segmentLine)) << verified.out;
    EXPECT_NE(verified.out.find(", NOT repairable\n"), std::string::npos) << verified.out;

    const ProgramResult repaired = runner.run({"repair", "data.bin"});
    EXPECT_EQ(repaired.exitCode, 7) << repaired.out;
    EXPECT_TRUE(hasLine(repaired.out,
                        "The file is damaged beyond what the recovery data can "
                        "restore."))
        << repaired.out;
    EXPECT_TRUE(test::readFile(data) == damaged);
    EXPECT_TRUE(test::readFile(recovery) == container);
    EXPECT_EQ(repaired.files, (std::vector<std::string>{"data.bin", "data.bin.recovery"}));
  }
}

}  // namespace
}  // namespace dulo
