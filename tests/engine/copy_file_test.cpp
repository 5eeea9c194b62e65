// Every way the file copy can take gives the same bytes: the clone where the
// file system offers one, the kernel copy on one thread or several, and the
// process's own reads and writes; each is reached by turning the ways before
// it off. A sparse source keeps its holes wherever the file system has them,
// and a copy has one writer unless told otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using fs::detail::CopyOutcome;
using fs::detail::CopyWays;
using test::patternBytes;
using test::readFile;
using test::TempDir;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Writes `bytes` at `offset` of an open descriptor.
void putAt(int fd, std::uint64_t offset, const std::string& bytes) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
}

// 60 MiB of which only 1 MiB at the start and 1 MiB and 7 bytes at 40 MiB hold
// data: a hole in the middle and one at the end.
void makeSparse(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  putAt(fd, 0, patternBytes(MiB, 3));
  putAt(fd, 40 * MiB, patternBytes(MiB + 7, 4));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(60 * MiB)), 0);
  ::close(fd);
}

std::uint64_t allocatedBytes(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

struct Way {
  const char* what;
  CopyWays ways;
};

const Way kWays[] = {
    {"every way", {true, true, true, 0}},
    {"kernel, one thread", {false, true, true, 1}},
    {"kernel, four threads", {false, true, true, 4}},
    {"process, three threads", {false, false, true, 3}},
    {"process, holes written", {false, false, false, 1}},
};

TEST(CopyWays, EveryWayGivesTheSameBytes) {
  TempDir dir;
  const std::string from = dir.file("src");
  const std::string to = dir.file("dst");
  // Pieces of every kind: whole ones, a short last one, a single byte.
  for (const std::uint64_t size : {std::uint64_t{1}, 5 * MiB + 3, 40 * MiB + 1}) {
    test::writeFile(from, patternBytes(size, static_cast<unsigned>(size)));
    const std::string expected = readFile(from);
    for (const Way& way : kWays) {
      test::writeFile(to, std::string(size + 4096, 'z'));  // an older, longer target goes
      const CopyOutcome outcome = fs::detail::copyFileWith(way.ways, from, to, {});
      ASSERT_EQ(readFile(to) == expected, true) << way.what << ", " << size << " bytes";
      if (!way.ways.clone) {
        EXPECT_FALSE(outcome.cloned) << way.what;
      }
      if (!way.ways.kernel) {
        EXPECT_EQ(outcome.kernelBytes, 0u) << way.what;
        EXPECT_EQ(outcome.bufferedBytes, size) << way.what;
      }
      if (!outcome.cloned) {
        EXPECT_EQ(outcome.kernelBytes + outcome.bufferedBytes + outcome.holeBytes, size)
            << way.what;
      }
    }
  }
}

// Into a file held open every way writes through its handle, emptying what
// it held first; a link planted at its name meanwhile is never followed.
TEST(CopyWays, IntoAnOpenFileEveryWayWritesThroughItsHandle) {
  TempDir dir;
  const std::string from = dir.file("src");
  test::writeFile(from, patternBytes(5 * MiB + 3, 8));
  const std::string expected = readFile(from);
  test::writeFile(dir.file("victim"), "somebody else's file");
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    File to = createWorkFile(dir.file("dst"), 0600);
    to.writeAt(0, std::string(6 * MiB, 'z').data(), 6 * MiB);  // an older, longer content goes
    ASSERT_EQ(::rename(dir.file("dst").c_str(), dir.file("moved").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("dst").c_str()), 0);
    fs::detail::copyFileWith(way.ways, from, to, {});
    EXPECT_TRUE(readFile(dir.file("moved")) == expected);
    EXPECT_EQ(readFile(dir.file("victim")), "somebody else's file");
    ASSERT_EQ(::unlink(dir.file("dst").c_str()), 0);
  }
}

TEST(CopyWays, ASparseSourceGivesASparseCopy) {
  TempDir dir;
  const std::string from = dir.file("sparse");
  const std::string to = dir.file("copy");
  makeSparse(from);
  if (allocatedBytes(from) >= 10 * MiB) GTEST_SKIP() << "the file system here has no holes";
  const std::string expected = readFile(from);
  for (const Way& way : kWays) {
    const CopyOutcome outcome = fs::detail::copyFileWith(way.ways, from, to, {});
    ASSERT_EQ(fs::fileSize(to), 60 * MiB) << way.what;
    ASSERT_EQ(readFile(to) == expected, true) << way.what;
    if (outcome.cloned) continue;  // shares the source's storage, holes and all
    if (way.ways.holes) {
      // The file system may count the tail of the last data block as data.
      EXPECT_LE(outcome.holeBytes, 60 * MiB - 2 * MiB - 7) << way.what;
      EXPECT_GE(outcome.holeBytes, 50 * MiB) << way.what;
      EXPECT_LT(allocatedBytes(to), 10 * MiB) << way.what;
    } else {
      EXPECT_EQ(outcome.holeBytes, 0u) << way.what;
      EXPECT_GE(allocatedBytes(to), 60 * MiB) << way.what;
    }
  }
}

// Writes into one file take its lock in turn, so a copy has one writer unless
// told otherwise: more only spin on that lock.
TEST(CopyWays, OneWriterCopiesIntoAFile) {
  TempDir dir;
  const std::string from = dir.file("src");
  test::writeFile(from, patternBytes(40 * MiB + 1, 5));
  const std::string expected = readFile(from);
  struct Case {
    const char* what;
    CopyWays ways;
    unsigned writers;
  };
  const Case kCases[] = {
      {"kernel, as many as help", {false, true, true, 0}, 1},
      {"process, as many as help", {false, false, true, 0}, 1},
      {"kernel, two threads asked for", {false, true, true, 2}, 2},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    File to = createWorkFile(dir.file("dst"), 0600);
    const CopyOutcome outcome = fs::detail::copyFileWith(k.ways, from, to, {});
    EXPECT_EQ(outcome.writers, k.writers);
    EXPECT_TRUE(readFile(dir.file("dst")) == expected);
    to.close();
    ASSERT_EQ(::unlink(dir.file("dst").c_str()), 0);
  }
}

// The clone is tried first, by name and into a work file held open (the
// repair's copy): where the file system clones, it is taken and nothing is
// copied; where it cannot, or the clone is not to be tried, the kernel copies
// every byte with one writer. Either way the bytes are the source's.
TEST(CopyWays, TheCloneIsTakenWhereItServesAndTheKernelCopiesWhereNot) {
  TempDir dir;
  const std::string from = dir.file("src");
  const std::uint64_t size = 3 * MiB + 5;
  test::writeFile(from, patternBytes(size));
  const std::string expected = readFile(from);
  struct Case {
    const char* what;
    bool clone;
    bool open;  // into a work file held open rather than by name
  };
  const Case kCases[] = {
      {"by name", true, false},
      {"into an open work file", true, true},
      {"into an open work file, no clone tried", false, true},
  };
  // Whether the file system here clones, as the copy by name found.
  bool clones = false;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const std::string to = dir.file("dst");
    CopyWays ways;
    ways.clone = k.clone;
    CopyOutcome outcome;
    if (k.open) {
      File target = createWorkFile(to, 0600);
      outcome = fs::detail::copyFileWith(ways, from, target, {});
    } else {
      outcome = fs::detail::copyFileWith(ways, from, to, {});
    }
    EXPECT_TRUE(readFile(to) == expected);
    if (!k.open) clones = outcome.cloned;
    // A work file held open is cloned wherever a copy by name is.
    EXPECT_EQ(outcome.cloned, k.clone && clones);
    if (outcome.cloned) {
      EXPECT_EQ(outcome.kernelBytes + outcome.bufferedBytes + outcome.holeBytes, 0u);
      EXPECT_EQ(outcome.writers, 0u);
    } else {
      EXPECT_EQ(outcome.kernelBytes, size);
      EXPECT_EQ(outcome.writers, 1u);
    }
    ASSERT_EQ(::unlink(to.c_str()), 0);
  }
}

}  // namespace
}  // namespace dulo
