// Containers made by an early build and kept in tests/data/stored: every later
// build must read them, verify the files they protect, repair those files from
// them and describe them. A separate container over one segment of text, one
// over two segments of an image with runs of zero blocks, and an archive that
// carries its container embedded before a 32-byte trailer. Made again from
// the same files, the separate containers must come out byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ProgramResult;
using test::ProgramRunner;

std::string stored(const std::string& name) {
  return std::string(DULO_SOURCE_DIR) + "/tests/data/stored/" + name;
}

struct Stored {
  const char* data;         // the file the container protects (or carries it)
  const char* recovery;     // its separate container; nullptr when embedded
  std::vector<long> flips;  // bytes to damage, at most what the container restores
  const char* infoLine;     // a line info must print
  std::vector<std::string> create;  // the options it was made with; empty when embedded
};

const Stored kStored[] = {
    {"notes.txt", "notes.txt.recovery", {5000},
     "Protects: 29.3 KB in 1 segment(s) of up to 32.0 KB, blocks of 4.0 KB, level 10%",
     {"-l", "10"}},
    {"image.bin", "image.bin.recovery", {0, 4096 * 3 + 17, 700000, 1309719},
     "Protects: 1.2 MB in 2 segment(s) of up to 1.0 MB, blocks of 4.0 KB, level 5%",
     {"-l", "5", "-s", "1", "-b", "4"}},
    {"archive.enc", nullptr, {123, 39999},
     "Protects: 39.1 KB in 1 segment(s) of up to 40.0 KB, blocks of 4.0 KB, level 20%",
     {}},
};

void flipBytes(std::string& bytes, const std::vector<long>& at) {
  for (const long offset : at) bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
}

TEST(StoredContainers, EveryBuildVerifiesRepairsAndDescribesThem) {
  for (const Stored& s : kStored) {
    SCOPED_TRACE(s.data);
    const ProgramRunner runner;
    const std::string original = test::readFile(stored(s.data));
    const std::string data = runner.file(s.data);
    test::writeFile(data, original);
    if (s.recovery != nullptr) {
      test::writeFile(runner.file(s.recovery), test::readFile(stored(s.recovery)));
    }

    const ProgramResult verify = runner.run({"verify", data});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

    const ProgramResult info = runner.run({"info", data});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    EXPECT_NE(info.out.find(s.infoLine), std::string::npos) << info.out;

    std::string damaged = original;
    flipBytes(damaged, s.flips);
    test::writeFile(data, damaged);
    EXPECT_NE(runner.run({"verify", data}).exitCode, 0);
    const ProgramResult repair = runner.run({"repair", "--no-backup", data});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_TRUE(test::readFile(data) == original) << "the repaired file differs";
    if (s.recovery != nullptr) {
      EXPECT_TRUE(test::readFile(runner.file(s.recovery)) == test::readFile(stored(s.recovery)))
          << "an undamaged container was changed";
    }

    // Made again from the same file, the container is the same to the byte.
    if (!s.create.empty()) {
      std::vector<std::string> args = {"create"};
      args.insert(args.end(), s.create.begin(), s.create.end());
      args.push_back(data);
      const ProgramResult created = runner.run(args);
      EXPECT_EQ(created.exitCode, 0) << created.out << created.err;
      EXPECT_TRUE(test::readFile(runner.file(s.recovery)) == test::readFile(stored(s.recovery)))
          << "create no longer makes the stored container";
    }
  }
}

}  // namespace
}  // namespace dulo
