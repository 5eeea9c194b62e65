/*
 * Exercises the fs helpers in three stages: path text functions against tables of expected
 * strings, queries and rename or remove on files that are really created, and then fs::copyFile
 * under normal, cancelled and failing conditions. Tests that touch the disk share a fixture
 * holding a temporary directory. CopyWatcher supplies the copy callback, recording the reported
 * byte counts and letting a test stop the copy or shrink its source midway. Failures are checked
 * by their full message, built from the path and the system's own error text, so a changed wording
 * or a wrong path fails too.
 */
#include "engine/io/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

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

using test::errorOf;

#ifndef _WIN32
// Gives AbsoluteDoesNotNormalise its expected prefix straight from the system, independently of
// the fs code under test.
std::string currentDirectory() {
  char cwd[4096];
  EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  return cwd;
}
#endif

TEST(FsPaths, BaseName) {
  struct Case {
    const char* path;
    const char* base;
  };
  // Trailing slashes are dropped before the last component is taken, so "a/b//" gives "b". A path
  // with nothing but slashes has no component left and gives the empty string, as an empty path
  // does.
  const Case kCases[] = {
      {"a/b", "b"}, {"a/b/", "b"}, {"a/b//", "b"},
      {"b", "b"},   {"/b", "b"},   {"/", ""},
      {"///", ""},  {"", ""},      {"a/.recovery", ".recovery"},
  };
  for (const Case& c : kCases) EXPECT_EQ(fs::baseName(c.path), c.base) << c.path;
}

TEST(FsPaths, ParentDir) {
  struct Case {
    const char* path;
    const char* parent;
  };
  // An empty result means the path names no parent, while a name directly under the root keeps
  // "/". Separators are dropped on both sides of the last component: "a/b//c/" loses its final
  // slash, then "c", then the double slash, leaving "a/b".
  const Case kCases[] = {
      {"name", ""},       {"name/", ""},   {"", ""},        {"/", ""},
      {"/name", "/"},     {"//name", "/"}, {"a/x", "a"},    {"a/b/c", "a/b"},
      {"a/b//c/", "a/b"}, {"/a/b", "/a"},  {"ab//x", "ab"},
  };
  for (const Case& c : kCases) EXPECT_EQ(fs::parentDir(c.path), c.parent) << c.path;
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, FsPaths, JoinAndLowerAscii,
                  "paths are joined with a backslash there (windows_tests checks it)")
#else
TEST(FsPaths, JoinAndLowerAscii) {
  // With an empty directory no separator is added; "/b" would turn a relative name into an
  // absolute one.
  EXPECT_EQ(fs::join("", "b"), "b");
  EXPECT_EQ(fs::join("a/", "b"), "a/b");
  EXPECT_EQ(fs::join("a", "b"), "a/b");
  EXPECT_EQ(fs::join("a", "/b"), "a//b");  // b is never inspected
  EXPECT_EQ(fs::lowerAscii("X.ReCoVeRy"), "x.recovery");
  // The escape \x84 ends before Z because Z is not a hex digit, so Z is a letter of its own and
  // the one character that changes. @ and [ border the upper-case range, ` and { the lower-case
  // one.
  EXPECT_EQ(fs::lowerAscii("\xC3\x84Z@[`{"),
            "\xC3\x84z@[`{");  // UTF-8 and neighbours of A-Z untouched
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, FsPaths, AbsoluteDoesNotNormalise,
                  "GetFullPathNameW collapses . and .. (windows_tests checks it)")
#else
TEST(FsPaths, AbsoluteDoesNotNormalise) {
  // Relative paths are only prefixed with the current directory. "x/.." has to stay in the result
  // because, if x is a symbolic link, removing the pair as text could name a different file.
  const std::string cwd = currentDirectory();
  EXPECT_EQ(fs::absolute(""), cwd);
  EXPECT_EQ(fs::absolute("."), cwd);
  EXPECT_EQ(fs::absolute("x/../y"), cwd + "/x/../y");
  EXPECT_EQ(fs::absolute("/abs/./p"), "/abs/./p");
}
#endif

class FsFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so names such as "src" and "dst" can be
  // reused between tests without meeting.
  TempDir dir;
};

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FsFiles, Queries, "symbolic links and /dev/null")
#else
TEST_F(FsFiles, Queries) {
  const std::string file = dir.file("f");
  writeFile(file, "abc");
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string dangling = dir.file("dangling");
  // Creating a link does not need its target to exist. This one is followed to nothing, so exists
  // must report false although the link itself is there.
  ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dangling.c_str()), 0);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool exists, directory, regular;
    const char* kind;  // what nonRegularKind calls it
  };
  // The kind is empty for regular files and also for paths that lead nowhere, so an empty kind
  // alone does not prove that there is a file.
  const Case kCases[] = {
      {file, true, false, true, ""},
      {link, true, false, true, ""},  // links are followed
      {dangling, false, false, false, ""},
      {dir.path(), true, true, false, "folder"},
      {dir.file("missing"), false, false, false, ""},
      {"/dev/null", true, false, false, "character device"},
      {fifo, true, false, false, "FIFO"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fs::exists(c.path), c.exists) << c.path;
    EXPECT_EQ(fs::isDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(fs::isRegularFile(c.path), c.regular) << c.path;
    EXPECT_EQ(fs::nonRegularKind(c.path), c.kind) << c.path;
  }
  EXPECT_EQ(fs::fileSize(file), 3u);
  EXPECT_EQ(errorOf([&] { fs::fileSize(dir.file("missing")); }),
            "cannot access " + dir.file("missing") + ": " + test::systemText(ENOENT));
}
#endif

TEST_F(FsFiles, RemoveAndRename) {
  const std::string a = dir.file("a");
  const std::string b = dir.file("b");
  writeFile(a, "new");
  writeFile(b, "old");
  fs::rename(a, b);  // replaces b
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(readFile(b), "new");
  // The first rename used up a, so the second has no source. It must leave b in place, which the
  // successful remove below relies on.
  EXPECT_EQ(errorOf([&] { fs::rename(a, b); }),
            "cannot rename " + a + " to " + b + ": " + test::systemText(ENOENT));
  // A missing file is reported by a false result, not an error; a path that exists but cannot be
  // deleted this way, such as a folder, is an error.
  EXPECT_TRUE(fs::remove(b));
  EXPECT_FALSE(fs::remove(b));
#ifndef _WIN32  // where the system words it as a denied access
  EXPECT_EQ(errorOf([&] { fs::remove(dir.path()); }),
            "cannot delete " + dir.path() + ": " + test::systemText(EISDIR));
#endif
}

TEST_F(FsFiles, SamePath) {
  const std::string file = dir.file("f");
  writeFile(file, "abc");
  const std::string hardLink = dir.file("hard");
  std::filesystem::create_hard_link(file, hardLink);
  // Same bytes in a separate file: samePath has to compare the identity of the files, not their
  // contents.
  const std::string other = dir.file("g");
  writeFile(other, "abc");
  EXPECT_TRUE(fs::samePath(file, hardLink));
  EXPECT_TRUE(fs::samePath(file, dir.path() + "/./f"));
  EXPECT_FALSE(fs::samePath(file, other));
  // Missing files compare by their absolute texts, without normalisation
  // (on Windows the full path name has "." collapsed).
  EXPECT_TRUE(fs::samePath("missing-x", fs::absolute("missing-x")));
#ifndef _WIN32
  // The second name becomes the current directory plus "/./missing-x", a different text from the
  // first, and with no file on disk there is nothing else to compare.
  EXPECT_FALSE(fs::samePath("missing-x", "./missing-x"));
#endif
}

// Counts what a copy reports and can stop or disturb it.
struct CopyWatcher {
  // Running totals in the order reported, not the sizes of single chunks.
  std::vector<std::uint64_t> seen;
  std::function<bool(std::uint64_t)> onChunk = [](std::uint64_t) { return true; };
  fs::CopyCallback callback() {
    // The callback holds a pointer to this watcher, so the watcher must outlive the copy. The
    // count is stored before onChunk decides, so a call that cancels the copy is recorded too.
    return [this](std::uint64_t copied) {
      seen.push_back(copied);
      return onChunk(copied);
    };
  }
};

TEST_F(FsFiles, CopyReproducesTheBytesAndReportsGrowingCounts) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{5} << 20}) {
    const std::string from = dir.file("src");
    const std::string to = dir.file("dst");
    writeFile(from, patternBytes(size, static_cast<unsigned>(size)));
    // If the target were overwritten without being cut to length, 100 bytes of z would remain
    // after the copied data and the comparison would fail.
    writeFile(to, std::string(size + 100, 'z'));  // an older, longer target is replaced
    CopyWatcher watcher;
    fs::copyFile(from, to, watcher.callback());
    EXPECT_EQ(readFile(to), readFile(from)) << size;
    ASSERT_FALSE(watcher.seen.empty());
    EXPECT_EQ(watcher.seen.back(), size);
    for (std::size_t i = 1; i < watcher.seen.size(); ++i)
      EXPECT_GT(watcher.seen[i], watcher.seen[i - 1]);
  }
}

TEST_F(FsFiles, CopyOfAnEmptyFileNeverCallsBack) {
  const std::string from = dir.file("empty");
  const std::string to = dir.file("copy");
  writeFile(from, "");
  writeFile(to, "previous contents");
  CopyWatcher watcher;
  fs::copyFile(from, to, watcher.callback());
  // The old contents must go even though there is no byte to copy; a caller cannot wait for a
  // callback to learn that the copy finished.
  EXPECT_EQ(readFile(to), "");
  EXPECT_TRUE(watcher.seen.empty());
  fs::copyFile(from, dir.file("copy2"), {});  // an empty callable is allowed
  EXPECT_TRUE(fs::isRegularFile(dir.file("copy2")));
}

TEST_F(FsFiles, CopyStoppedByItsCallbackIsCancelled) {
  const std::string from = dir.file("src");
  const std::string to = dir.file("dst");
  writeFile(from, patternBytes(100000));
  CopyWatcher watcher;
  watcher.onChunk = [](std::uint64_t) { return false; };
  EXPECT_THROW(fs::copyFile(from, to, watcher.callback()), Cancelled);
  // After the callback returns false it must not be called again.
  EXPECT_EQ(watcher.seen.size(), 1u);
  EXPECT_TRUE(fs::exists(to));  // the partial target stays for the caller to remove
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FsFiles, CopyFailuresNameTheRightFile,
                  "symbolic links and POSIX error texts")
#else
TEST_F(FsFiles, CopyFailuresNameTheRightFile) {
  const std::string from = dir.file("src");
  writeFile(from, "abc");
  const std::string missing = dir.file("missing");
  const std::string badTarget = dir.file("no-dir/dst");
  EXPECT_EQ(errorOf([&] { fs::copyFile(missing, dir.file("dst"), {}); }),
            "cannot open " + missing + ": " + test::systemText(ENOENT));
  EXPECT_EQ(errorOf([&] { fs::copyFile(from, badTarget, {}); }),
            "cannot create " + badTarget + ": " + test::systemText(ENOENT));
  // The failed copy from the missing source must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(dir.file("dst")));
  // A link at the target's name is refused, never followed.
  writeFile(dir.file("victim"), "keep me");
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted").c_str()), 0);
  // ELOOP is what POSIX open reports when it is told not to follow links and the last component is
  // one.
  EXPECT_EQ(errorOf([&] { fs::copyFile(from, dir.file("planted"), {}); }),
            "cannot create " + dir.file("planted") + ": " + test::systemText(ELOOP));
  EXPECT_EQ(readFile(dir.file("victim")), "keep me");
}
#endif

// A source cut short while it is copied must fail the copy: a copy that
// quietly ends early would later pass for the whole file.
TEST_F(FsFiles, CopyOfASourceThatShrinksFails) {
#ifdef _WIN32
  if (test::underWine()) GTEST_SKIP() << "CopyFileExW never calls its progress routine under Wine";
#endif
  const std::string from = dir.file("src");
  const std::string to = dir.file("dst");
  // Past one kernel copy step, so the shrinking happens between two steps.
  writeFile(from, patternBytes((std::size_t{64} << 20) + 8192));
  CopyWatcher watcher;
  // Returning true keeps the copy going, so the error must come from the copy noticing that the
  // source ended short of its 67117056 bytes, not from a cancellation.
  watcher.onChunk = [&](std::uint64_t) {
    std::filesystem::resize_file(from, 1000);
    return true;
  };
  EXPECT_EQ(errorOf([&] { fs::copyFile(from, to, watcher.callback()); }),
            from + " shrank while being copied");
}

// Between two file systems the kernel may refuse to copy; the buffered path
// must then produce the same bytes and catch a shrinking source the same way.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FsFiles, CopyAcrossFileSystems, "/dev/shm and POSIX file system ids")
#else
TEST_F(FsFiles, CopyAcrossFileSystems) {
  struct stat here {};
  struct stat shm {};
  // Equal device ids mean both directories lie on one file system, where a copy would not cross
  // anything.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  }
  const std::string from = dir.file("src");
  // This target lies outside the fixture's directory, so the test removes it itself; the process
  // id keeps simultaneous runs apart.
  const std::string to = "/dev/shm/dulo-fs-test-" + std::to_string(::getpid());
  writeFile(from, patternBytes((std::size_t{9} << 20) + 5));
  fs::copyFile(from, to, {});
  EXPECT_EQ(readFile(to), readFile(from));
  bool truncated = false;
  CopyWatcher watcher;
  watcher.onChunk = [&](std::uint64_t copied) {
    // Shrinks the source once, and only while bytes remain to be copied. If the first report
    // already covers all 9437189 bytes, truncated stays false and the copy is expected to succeed.
    if (!truncated && copied < fs::fileSize(from)) {
      truncated = ::truncate(from.c_str(), 10) == 0;
      EXPECT_TRUE(truncated);
    }
    return true;
  };
  const std::string error = errorOf([&] { fs::copyFile(from, to, watcher.callback()); });
  fs::remove(to);
  // A kernel that copies across file systems in one step never sees the
  // shrink; otherwise the copy must notice it.
  EXPECT_EQ(error, truncated ? from + " shrank while being copied" : "");
}
#endif

// A target that is the source under another name must not be emptied first:
// that would destroy the only copy of the data.
TEST_F(FsFiles, CopyOntoItselfLosesNothing) {
  const std::string from = dir.file("data");
  const std::string bytes = patternBytes(100000);
  writeFile(from, bytes);
  const std::string hardLink = dir.file("link");
  std::filesystem::create_hard_link(from, hardLink);
  // The same text, another spelling of the path, and a second directory entry for the same file.
  // Comparing path texts would catch just the first.
  for (const std::string& to : {from, dir.path() + "/./data", hardLink}) {
    EXPECT_EQ(errorOf([&] { fs::copyFile(from, to, {}); }),
              "cannot copy " + from + " to " + to + ": source and target are the same file");
    EXPECT_EQ(readFile(from), bytes) << to;
  }
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FsFiles, CopyDoesNotWidenAPrivateFile, "POSIX permission bits")
#else
TEST_F(FsFiles, CopyDoesNotWidenAPrivateFile) {
  const std::string from = dir.file("private");
  writeFile(from, "secret");
  ASSERT_EQ(::chmod(from.c_str(), 0600), 0);
  const std::string to = dir.file("copy");
  fs::copyFile(from, to, {});
  struct stat status {};
  ASSERT_EQ(::stat(to.c_str(), &status), 0);
  // The mask selects the group and other bits. A target created as 0644, the usual default, would
  // leave 0044 here and expose the private data.
  EXPECT_EQ(status.st_mode & 0077, 0u);
  EXPECT_EQ(readFile(to), "secret");
}
#endif

}  // namespace
}  // namespace dulo
