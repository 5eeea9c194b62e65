/*
 * Checks the pairing of a file name with its .recovery companion, and the file copy that reports
 * progress and can be cancelled. The copy tests share a fixture with a temporary directory and a
 * list of reports; its recorder fills the list through the callback given to copyWithProgress, and
 * the tests then look at the list, the copied bytes or the error.
 */
#include "engine/container/recovery_naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <tuple>
#include <vector>

#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::patternBytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(RecoveryNaming, PairsNames) {
  EXPECT_EQ(recoveryFileFor("a/b"), "a/b.recovery");
  EXPECT_EQ(originalFileFor("a/b.recovery"), "a/b");
  EXPECT_EQ(originalFileFor(recoveryFileFor("x y.bin")), "x y.bin");
  // This name is shorter than the nine-character suffix, so there is nothing to strip and it comes
  // back unchanged.
  EXPECT_EQ(originalFileFor("short"), "short");
  EXPECT_EQ(originalFileFor(".recovery"), "");
}

TEST(RecoveryNaming, RecognisesRecoveryFiles) {
  struct Case {
    const char* path;
    bool recovery;
  };
  // The suffix counts in upper or lower case, but only at the end of the last path component,
  // ignoring a trailing slash. Something must stand before it: ".recovery" fails, while
  // "..recovery" passes with "." as the name.
  const Case kCases[] = {
      {"x.recovery", true},      {"X.Recovery", true},     {"dir/x.RECOVERY", true},
      {"a.b.recovery/", true},   {".recovery", false},     {"dir/.recovery", false},
      {"x.recovery.bak", false}, {"recovery.d/x", false},  {"xrecovery", false},
      {"", false},               {"x.recover", false},     {"..recovery", true},
  };
  for (const Case& c : kCases) EXPECT_EQ(isRecoveryFileName(c.path), c.recovery) << c.path;
}

using Report = std::tuple<std::string, unsigned long long, unsigned long long>;

class CopyWithProgress : public ::testing::Test {
 protected:
  // The cancel flag outlives a test; left set, it would cancel the copies of later tests in the
  // same process.
  void TearDown() override { Cancel::flag().store(false); }

  ProgressFn recorder() {
    return [this](const char* label, std::uint64_t done, std::uint64_t total) {
      reports.emplace_back(label, done, total);
    };
  }

  TempDir dir;
  std::vector<Report> reports;
};

TEST_F(CopyWithProgress, CopiesAndEndsWithTheFullCount) {
  const std::string from = dir.file("a");
  const std::string to = dir.file("b");
  const std::string bytes = patternBytes(3 << 20);
  writeFile(from, bytes);
  copyWithProgress(from, to, "Copying", recorder());
  EXPECT_EQ(readFile(to), bytes);
  // With fewer than two reports, size() - 2 below would wrap around to a huge index.
  ASSERT_GE(reports.size(), 2u);
  // The chunk that completes the copy reports, and so does the end.
  EXPECT_EQ(reports[reports.size() - 2], (Report{"Copying", 3 << 20, 3 << 20}));
  EXPECT_EQ(reports.back(), (Report{"Copying", 3 << 20, 3 << 20}));
}

TEST_F(CopyWithProgress, EmptyFileReportsOnceAfterTheCopy) {
  const std::string from = dir.file("empty");
  writeFile(from, "");
  copyWithProgress(from, dir.file("copy"), "Copying", recorder());
  EXPECT_EQ(reports, (std::vector<Report>{{"Copying", 0, 0}}));
  EXPECT_EQ(readFile(dir.file("copy")), "");
  copyWithProgress(from, dir.file("copy2"), "Copying", ProgressFn{});  // no callable: no report
}

TEST_F(CopyWithProgress, CancelFlagStopsAfterTheFirstChunk) {
  const std::string from = dir.file("a");
  writeFile(from, patternBytes(1 << 20));
  Cancel::flag().store(true);
  EXPECT_THROW(copyWithProgress(from, dir.file("b"), "Copying", recorder()), Cancelled);
  EXPECT_TRUE(reports.empty());
}

TEST_F(CopyWithProgress, ShrinkingSourceFails) {
#ifdef _WIN32
  // The source is shortened from inside the progress callback, so without callbacks it would stay
  // whole and no error would come.
  if (test::underWine()) GTEST_SKIP() << "CopyFileExW never calls its progress routine under Wine";
#endif
  const std::string from = dir.file("a");
  writeFile(from, patternBytes((std::size_t{64} << 20) + 1));
  // The source is cut while bytes are still to be copied; done < total keeps the closing report
  // from doing it. The file must be larger than the first chunk, or no report would meet that
  // condition.
  ProgressFn shrinkOnFirstReport = [&](const char*, std::uint64_t done, std::uint64_t total) {
    if (done < total && ::truncate(from.c_str(), 4096) != 0) ADD_FAILURE() << "truncate failed";
  };
  EXPECT_EQ(test::errorOf([&] { copyWithProgress(from, dir.file("b"), "Copying", shrinkOnFirstReport); }),
            from + " shrank while being copied");
}

TEST_F(CopyWithProgress, MissingSourceIsAnAccessError) {
  const std::string missing = dir.file("missing");
  EXPECT_EQ(test::errorOf([&] { copyWithProgress(missing, dir.file("b"), "Copying", recorder()); }),
            "cannot access " + missing + ": " + test::systemText(ENOENT));
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace dulo
