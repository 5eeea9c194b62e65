// Repair through the real program against the hazards of a shared folder and
// of a second run: links planted at the names the repair writes, a repair
// already running on the file, a data file that is a link, and a file an
// interrupted repair left under its backup or copy name. Every check compares
// files byte for byte and lists the folder afterwards.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/damage_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using test::ProgramResult;
using test::ProgramRunner;

using Lines = std::vector<std::string>;

constexpr std::uint64_t B = 4096;
constexpr std::uint64_t P = 80 * B - 1000;

test::Protection protection() {
  test::Protection p;
  p.blockSize = B;
  p.segmentSize = 16 * B;
  return p;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct Status {
  bool link = false;
  bool regular = false;
  mode_t mode = 0;
};

Status statusOf(const std::string& path) {
  struct stat st {};
  Status status;
  if (::lstat(path.c_str(), &st) != 0) return status;
  status.link = S_ISLNK(st.st_mode);
  status.regular = S_ISREG(st.st_mode);
  status.mode = st.st_mode & 07777;
  return status;
}

// The names in `dir`, sorted, links listed as themselves (the shared listing
// resolves them); folders end in '/' and their names follow.
Lines namesIn(const std::string& dir) {
  Lines names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string name = entry.path().string().substr(dir.size() + 1);
    if (entry.is_directory() && !entry.is_symlink()) name += '/';
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string tail(const std::string& out, std::size_t n) {
  return out.size() < n ? out : out.substr(out.size() - n);
}

// A link planted at the name of the repaired copy points at an unrelated file:
// that file keeps its bytes and its permissions, the link is gone, and the
// file being repaired (or the output) is a regular file with the repaired
// bytes.
TEST(RepairSafety, ALinkPlantedAtTheCopysNameIsNotFollowed) {
  for (const bool toOutput : {false, true}) {
    SCOPED_TRACE(toOutput ? "--output" : "swap");
    test::TempDir dir;
    const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
    file.damage({Damage::insert(P, 64)});
    const std::string damaged = test::readFile(file.dataPath);
    const std::string victim = dir.file("victim");
    test::writeFile(victim, "somebody else's file");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string result = toOutput ? dir.file("out.bin") : file.dataPath;
    ASSERT_EQ(::symlink(victim.c_str(), (result + ".repaired.tmp").c_str()), 0);
    std::vector<std::string> args{"repair", file.dataPath};
    if (toOutput) args.insert(args.end(), {"--output", result});
    const ProgramResult r = ProgramRunner().run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::readFile(victim), "somebody else's file");
    EXPECT_EQ(statusOf(victim).mode, 0600u);
    EXPECT_TRUE(statusOf(result).regular);
    EXPECT_TRUE(test::readFile(result) == text(file.original));
    EXPECT_EQ(test::filesIn(dir.path()),
              toOutput ? (Lines{"data.bin", "data.bin.recovery", "out.bin", "victim"})
                       : (Lines{"data.bin", "data.bin.damaged", "data.bin.recovery", "victim"}));
    EXPECT_TRUE(test::readFile(toOutput ? file.dataPath : file.dataPath + ".damaged") == damaged);
  }
}

// A repair of a file that another program holds locked (a running repair
// does) refuses at once, before it reads the file, and names it, without
// claiming to know who holds it; once the lock is gone the repair goes ahead.
// The test holds the lock itself.
TEST(RepairSafety, ASecondRepairOfTheSameFileRefuses) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  file.damage({Damage::insert(P, 64)});
  const std::string damaged = test::readFile(file.dataPath);
  ASSERT_EQ(::symlink("data.bin", dir.file("link.bin").c_str()), 0);
  const int held = ::open(file.dataPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const ProgramRunner runner;
  const std::string refusal = "Error: " + file.dataPath +
                              " is locked by another program (perhaps another dulo repair) - "
                              "nothing was changed.\n";
  for (const std::string& input : {file.dataPath, dir.file("link.bin"), file.recoveryPath}) {
    SCOPED_TRACE(input);
    const ProgramResult r = runner.run({"repair", input});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, refusal);
    EXPECT_EQ(namesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery", "link.bin"}));
    EXPECT_TRUE(test::readFile(file.dataPath) == damaged);
  }
  ::close(held);
  const ProgramResult r = runner.run({"repair", file.dataPath});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(test::readFile(file.dataPath) == text(file.original));
}

// A data file that is a link: the file it points to is repaired in its own
// folder, the link stays a link, and the output says which file was repaired.
TEST(RepairSafety, ALinkedDataFileIsRepairedWhereItIs) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  file.damage({Damage::insert(P, 64)});
  const std::string damaged = test::readFile(file.dataPath);
  ASSERT_EQ(::mkdir(dir.file("store").c_str(), 0755), 0);
  const std::string real = dir.file("store/real.bin");
  ASSERT_EQ(::rename(file.dataPath.c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink("store/real.bin", file.dataPath.c_str()), 0);
  const ProgramResult r = ProgramRunner().run({"repair", file.dataPath});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(file.dataPath + " is a link - repairing the file it points to: " + real +
                       "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("The damaged original was kept as real.bin.damaged."), std::string::npos);
  EXPECT_TRUE(statusOf(file.dataPath).link);
  EXPECT_TRUE(test::readFile(real) == text(file.original));
  EXPECT_TRUE(test::readFile(real + ".damaged") == damaged);
  EXPECT_EQ(namesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery", "store/",
                                              "store/real.bin", "store/real.bin.damaged"}));
}

// A file that an interrupted repair left under its backup or copy name: the
// refusal says what is there and what to do, for the data file and for its
// .recovery file as the input; nothing is changed.
TEST(RepairSafety, AFileLeftUnderItsBackupOrCopyNameIsExplained) {
  struct Case {
    const char* left;  // the name the data file's bytes are under
    std::string advice;
  };
  const Case kCases[] = {
      {"data.bin.damaged",
       " (an earlier repair left the original as data.bin.damaged - rename it back to "
       "data.bin and run the repair again)"},
      {"data.bin.repaired.tmp",
       " (an interrupted repair left data.bin.repaired.tmp, a copy it never finished checking - "
       "rename it to data.bin and run dulo verify on it before relying on it)"},
      {"elsewhere.bin", ""},
  };
  const ProgramRunner runner;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.left);
    test::TempDir dir;
    const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
    ASSERT_EQ(::rename(file.dataPath.c_str(), dir.file(k.left).c_str()), 0);
    const Lines files = test::filesIn(dir.path());
    for (const std::string& input : {file.dataPath, file.recoveryPath}) {
      for (const char* command : {"repair", "verify"}) {
        SCOPED_TRACE(std::string(command) + " " + input);
        const ProgramResult r = runner.run({command, input});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Error: File not found: " + file.dataPath + k.advice +
                             "\nRun \"dulo help\" for usage.\n");
        EXPECT_EQ(test::filesIn(dir.path()), files);
      }
    }
  }
}

// After a repair the file's name holds the verified copy and the backup is the
// very file that was damaged (the same inode), never a copy of it.
TEST(RepairSafety, TheBackupIsTheOriginalFileItself) {
  test::TempDir dir;
  const test::ProtectedFile file = test::protectFile(dir, "data.bin", P, protection());
  file.damage({Damage::insert(0, 10)});
  struct stat before {};
  ASSERT_EQ(::stat(file.dataPath.c_str(), &before), 0);
  const ProgramResult r = ProgramRunner().run({"repair", file.dataPath});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(tail(r.out, 15), "\nCompleted: OK\n");
  struct stat backup {};
  struct stat now {};
  ASSERT_EQ(::stat((file.dataPath + ".damaged").c_str(), &backup), 0);
  ASSERT_EQ(::stat(file.dataPath.c_str(), &now), 0);
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_NE(now.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
  EXPECT_TRUE(test::readFile(file.dataPath) == text(file.original));
}

}  // namespace
}  // namespace dulo
