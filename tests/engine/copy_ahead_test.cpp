// The plain copy made on a thread of its own: the same bytes as the copy
// made in turn, its reports only on the thread that waits for it and ending
// with the whole size, its failure and an interrupt heard when it is waited
// for, and an unfinished copy stopped however its owner leaves.
#include "engine/ops/copy_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::patternBytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

struct Report {
  std::string label;
  std::uint64_t done;
  std::uint64_t total;
  std::thread::id thread;
};

class CopyAheadTest : public ::testing::Test {
 protected:
  void TearDown() override { Cancel::flag().store(false); }

  ProgressFn recorder() {
    return [this](const char* label, std::uint64_t done, std::uint64_t total) {
      reports.push_back({label, done, total, std::this_thread::get_id()});
    };
  }

  TempDir dir;
  std::vector<Report> reports;
};

TEST_F(CopyAheadTest, CopiesAsTheCopyInTurnDoes) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::uint64_t targetSize;  // beyond the source it reads as zero
  };
  const Case kCases[] = {
      {"one byte", 1, 1},
      {"pieces of every kind", 40 * MiB + 3, 40 * MiB + 3},
      {"shorter than its copy", 5 * MiB + 1, 5 * MiB + 4097},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const std::string from = dir.file("src");
    const std::string bytes = patternBytes(k.size, static_cast<unsigned>(k.size));
    writeFile(from, bytes);
    File to = createWorkFile(dir.file("dst"), 0644);
    reports.clear();
    {
      CopyAhead ahead(from, to, k.targetSize);
      ahead.finish("Copying", recorder());
    }
#ifndef _WIN32
    // Private, as every repaired copy is until it is put in place (Windows
    // has no such bits).
    EXPECT_EQ(to.permissions(), 0600u);
#endif
    // Read by name once closed: Windows keeps others out of a work file.
    to.close();
    EXPECT_TRUE(readFile(dir.file("dst")) == bytes + std::string(k.targetSize - k.size, '\0'));
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) {
      EXPECT_EQ(r.label, "Copying");
      EXPECT_EQ(r.total, k.size);
      EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(reports.back().done, k.size);
    ASSERT_TRUE(fs::remove(dir.file("dst")));
  }
}

TEST_F(CopyAheadTest, ItsFailureAndAnInterruptAreHeardWhenItIsWaitedFor) {
  const std::string from = dir.file("src");
  writeFile(from, patternBytes(3 * MiB, 7));
  {
    SCOPED_TRACE("a missing source");
    const std::string missing = dir.file("missing");
    File to = createWorkFile(dir.file("dst"), 0600);
    CopyAhead ahead(missing, to, 3 * MiB);
    const std::string failure = "cannot access " + missing + ": " + test::systemText(ENOENT);
    EXPECT_EQ(test::errorOf([&] { ahead.finish("Copying", recorder()); }), failure);
    // Waited for again, it says the same, its thread long joined.
    EXPECT_EQ(test::errorOf([&] { ahead.finish("Copying", recorder()); }), failure);
  }
  {
    SCOPED_TRACE("the cancel flag set");
    Cancel::flag().store(true);
    File to = createWorkFile(dir.file("dst"), 0600);
    CopyAhead ahead(from, to, 3 * MiB);
    EXPECT_THROW(ahead.finish("Copying", {}), Cancelled);
    Cancel::flag().store(false);
  }
}

// An owner that leaves without waiting (a run that found nothing to repair)
// stops the copy and waits for its thread, so that the target can go.
TEST_F(CopyAheadTest, AnUnfinishedCopyStopsWithItsOwner) {
  const std::string from = dir.file("src");
  writeFile(from, patternBytes(40 * MiB, 9));
  File to = createWorkFile(dir.file("dst"), 0600);
  { CopyAhead ahead(from, to, 40 * MiB); }
  EXPECT_LE(to.size(), 40 * MiB);
  to.close();
  EXPECT_TRUE(fs::remove(dir.file("dst")));
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace dulo
