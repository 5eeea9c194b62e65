/*
 * Tests the File class, which reads and writes at explicit offsets, and the snapshot that tells
 * whether a file is still the same. Most tests open a file in one of the three modes, act through
 * the object and then compare the contents on disk by a separate read, so a mistake in File cannot
 * hide itself. Failures are compared as full texts where the system's wording is known, since the
 * path and the reason in them are what a caller gets to see. Tests that depend on POSIX devices,
 * permissions or error numbers are replaced by a skip on Windows.
 */
#include "engine/io/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "engine/io/error.h"
#include "engine/io/file_snapshot.h"
#include "engine/io/fs.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

using test::errorOf;

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// file names can repeat between tests.
class FileTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FileTest, ReadSomeStopsAtTheEndReadAtInsists) {
  const std::string path = dir.file("data.bin");
  writeFile(path, test::patternBytes(1000));
  File file;
  file.open(path, File::Mode::Read);
  EXPECT_EQ(file.size(), 1000u);
  char buffer[600];
  // 1000 - 700 leaves 300 of the 600 bytes asked for. readSome reports such a short count, and 0
  // from beyond the end, where readAt treats the same range as an error.
  EXPECT_EQ(file.readSome(700, buffer, sizeof buffer), 300u);
  EXPECT_EQ(std::string(buffer, 300), test::patternBytes(1000).substr(700));
  EXPECT_EQ(file.readSome(5000, buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.readSome(0, nullptr, 0), 0u);
  EXPECT_EQ(errorOf([&] { file.readAt(700, buffer, sizeof buffer); }),
            path + " is shorter than expected (wanted 600 bytes at offset 700, got 300)");
  // 400 + 600 ends exactly at the file's size, the last range readAt can still fill.
  file.readAt(400, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, 600), test::patternBytes(1000).substr(400));
}

TEST_F(FileTest, WritesGrowTheFileAndLandWhereAsked) {
  const std::string path = dir.file("out.bin");
  File file;
  file.open(path, File::Mode::Create);
  // Writing at 10 first leaves a gap. The later write fills bytes 0 to 3, and bytes 4 to 9 read as
  // zeros, which gives 10 + 4 = 14 bytes in all.
  file.writeAt(10, "tail", 4);
  file.writeAt(0, "head", 4);
  file.writeAt(2, "", 0);
  EXPECT_EQ(file.size(), 14u);
  file.flush();
  file.close();
  EXPECT_EQ(readFile(path), std::string("head\0\0\0\0\0\0tail", 14));
}

TEST_F(FileTest, ZeroByteWriteOnAClosedFileDoesNothing) {
  File file;
  // The empty write has to return before it touches the handle, since there is none, and must not
  // open anything either.
  EXPECT_NO_THROW(file.writeAt(0, nullptr, 0));
  EXPECT_FALSE(file.isOpen());
}

TEST_F(FileTest, CreateTruncatesReadWriteKeeps) {
  const std::string path = dir.file("f.bin");
  writeFile(path, "0123456789");
  {
    // The inner scope ends the File, so the contents are compared only after it has let go of the
    // file.
    File file;
    file.open(path, File::Mode::ReadWrite);
    file.writeAt(0, "ab", 2);
  }
  EXPECT_EQ(readFile(path), "ab23456789");
  {
    File file;
    file.open(path, File::Mode::Create);
    EXPECT_EQ(file.size(), 0u);
  }
  EXPECT_EQ(readFile(path), "");
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FileTest, CreatedFilesAreNotExecutableOrWritableByOthers,
                  "POSIX permission bits")
#else
TEST_F(FileTest, CreatedFilesAreNotExecutableOrWritableByOthers) {
  const std::string path = dir.file("new.bin");
  File file;
  file.open(path, File::Mode::Create);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // 0133 stands for execute by anyone and write by group or others. Their read bits are left out,
  // as they depend on the umask of whoever runs the test.
  EXPECT_EQ(status.st_mode & 0133, 0u);
  EXPECT_EQ(status.st_mode & 0600, 0600u);
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FileTest, OpenFailuresNameThePathAndTheSystemText,
                  "POSIX error numbers and their texts")
#else
TEST_F(FileTest, OpenFailuresNameThePathAndTheSystemText) {
  const std::string missing = dir.file("missing.bin");
  struct Case {
    File::Mode mode;
    std::string path;
    int error;
  };
  // ReadWrite does not create a missing file, and Create makes the file but not the folder above
  // it. A folder cannot be opened for writing, hence the different error in the last case.
  const Case kCases[] = {
      {File::Mode::Read, missing, ENOENT},
      {File::Mode::ReadWrite, missing, ENOENT},
      {File::Mode::Create, dir.file("no-such-dir/x.bin"), ENOENT},
      {File::Mode::ReadWrite, dir.path(), EISDIR},
  };
  for (const Case& c : kCases) {
    File file;
    EXPECT_EQ(errorOf([&] { file.open(c.path, c.mode); }),
              "cannot open " + c.path + ": " + test::systemText(c.error));
    EXPECT_FALSE(file.isOpen());
  }
}
#endif

TEST_F(FileTest, FailedReopenLeavesTheObjectClosed) {
  const std::string path = dir.file("a.bin");
  writeFile(path, "abc");
  File file;
  file.open(path, File::Mode::Read);
  // The first file is given up even though the second cannot be opened. Otherwise a caller that
  // caught the error would go on reading the old file under the belief that it had asked for
  // another.
  EXPECT_THROW(file.open(dir.file("missing"), File::Mode::Read), Error);
  EXPECT_FALSE(file.isOpen());
  file.open(path, File::Mode::Read);
  EXPECT_EQ(file.size(), 3u);
}

// A directory opens for reading but refuses the read itself: the system's
// failure must surface as an error, not as an empty read.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FileTest, ReadFailureIsAnErrorNotAnEndOfFile,
                  "a folder cannot be opened as a file to read there")
#else
TEST_F(FileTest, ReadFailureIsAnErrorNotAnEndOfFile) {
  File file;
  file.open(dir.path(), File::Mode::Read);
  char byte;
  EXPECT_EQ(errorOf([&] { file.readSome(0, &byte, 1); }),
            "read error in " + dir.path() + ": " + test::systemText(EISDIR));
}
#endif

// /dev/full accepts the open and fails every write with ENOSPC: a full disk.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FileTest, FullDiskIsAWriteError, "/dev/full")
#else
TEST_F(FileTest, FullDiskIsAWriteError) {
  File file;
  // The device does not exist on each system that runs this branch, so a failed open skips the
  // test and only the write is judged.
  try {
    file.open("/dev/full", File::Mode::ReadWrite);
  } catch (const Error&) {
    GTEST_SKIP() << "/dev/full is not available";
  }
  EXPECT_EQ(errorOf([&] { file.writeAt(0, "x", 1); }),
            "write error in /dev/full: " + test::systemText(ENOSPC));
}
#endif

TEST_F(FileTest, ResizeShortensAndExtendsWithZeros) {
  const std::string path = dir.file("r.bin");
  writeFile(path, "abcdef");
  File file;
  file.open(path, File::Mode::ReadWrite);
  // Shortening to 3 discards def for good: growing to 5 afterwards must bring zeros, not the old d
  // and e.
  file.resize(3);
  file.resize(5);
  // Only a hint about the coming reads; it must neither fail nor change the contents compared
  // next.
  file.adviseSequential();
  EXPECT_EQ(readFile(path), std::string("abc\0\0", 5));
  File readOnly;
  readOnly.open(path, File::Mode::Read);
#ifdef _WIN32
  // The wording after the path is the system's own, so only the beginning is compared here.
  EXPECT_EQ(errorOf([&] { readOnly.resize(1); }).rfind("cannot resize " + path + ": ", 0), 0u);
#else
  // On Linux, resizing through a handle opened only for reading fails with EINVAL, not with a
  // permission error.
  EXPECT_EQ(errorOf([&] { readOnly.resize(1); }),
            "cannot resize " + path + ": " + test::systemText(EINVAL));
#endif
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, FileTest, FlushIgnoresFilesThatCannotSync,
                  "/dev/null; Windows reports every failed flush")
#else
TEST_F(FileTest, FlushIgnoresFilesThatCannotSync) {
  File file;
  // The device has nothing to sync, and the system refuses the request with an error that flush
  // has to swallow.
  file.open("/dev/null", File::Mode::ReadWrite);
  EXPECT_NO_THROW(file.flush());
}
#endif

// A second File made from an open one reads and writes the very file the
// first holds, whatever its name stands for by then.
TEST_F(FileTest, AReopenedFileIsTheSameFileWhateverItsNameBecomes) {
  const std::string path = dir.file("work.tmp");
  File first;
  first.open(path, File::Mode::Create);
  first.writeAt(0, "abc", 3);
  // From here on the old name leads to a different file. A reopen that went by the path would
  // write def into that one, which the last check would reveal.
  fs::rename(path, dir.file("moved.tmp"));
  writeFile(path, "somebody else's file");
  File writer = first.reopen(File::Mode::ReadWrite);
  File reader = first.reopen(File::Mode::Read);
  // The path stays the one first opened; after a rename it is a label for messages and no way back
  // to the file.
  EXPECT_EQ(writer.path(), path);
  writer.writeAt(3, "def", 3);
  char back[6] = {};
  reader.readAt(0, back, 6);
  EXPECT_EQ(std::string(back, 6), "abcdef");
  first.close();  // the others stand on their own
  EXPECT_EQ(reader.size(), 6u);
  reader.close();
  writer.close();
  EXPECT_EQ(readFile(dir.file("moved.tmp")), "abcdef");
  EXPECT_EQ(readFile(path), "somebody else's file");
}

// A snapshot tells whether a file is still the one it was and unchanged; a
// device of 0 (one the system could not tell) leaves the decision to the
// rest.
TEST(FileSnapshot, TellsTheSameFileAndItsChanges) {
  // The device is not 0 here, as 0 means unknown and would keep the case of another device from
  // being noticed.
  FileSnapshot base;
  base.device = 7;
  base.inode = 42;
  base.size = 100;
  base.modifiedSeconds = 1000;
  base.modifiedNanoseconds = 5;
  base.regular = true;
  struct Case {
    const char* name;
    // Each case changes at most one field of a fresh copy. The lambdas capture nothing, which is
    // what lets them convert to a plain function pointer.
    void (*change)(FileSnapshot&);
    bool sameFile;
    bool unchanged;
  };
  const Case kCases[] = {
      {"as it was", [](FileSnapshot&) {}, true, true},
      {"device unknown", [](FileSnapshot& s) { s.device = 0; }, true, true},
      {"another device", [](FileSnapshot& s) { s.device = 8; }, false, false},
      {"another inode", [](FileSnapshot& s) { s.inode = 43; }, false, false},
      {"grown", [](FileSnapshot& s) { s.size = 101; }, true, false},
      {"written to", [](FileSnapshot& s) { s.modifiedNanoseconds = 6; }, true, false},
      {"written to a second later", [](FileSnapshot& s) { s.modifiedSeconds = 1001; }, true, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    FileSnapshot other = base;
    k.change(other);
    EXPECT_EQ(other.sameFileAs(base), k.sameFile);
    // Asked in both directions, so that an unknown device is accepted on either side. Equality is
    // stricter than sameFileAs: a grown file is the same file, but no longer equal.
    EXPECT_EQ(base.sameFileAs(other), k.sameFile);
    EXPECT_EQ(other == base, k.unchanged);
  }
}

TEST_F(FileTest, MovedFileKeepsItsHandleAndCursor) {
  const std::string path = dir.file("m.bin");
  writeFile(path, "xyz");
  File a;
  a.open(path, File::Mode::Read);
  // Set by hand to a value other than the initial one, so that a move that forgot this field would
  // be noticed.
  a.cursor = 3;
  File b(std::move(a));
  // The source must give up the handle; with two owners, the first to be destroyed would close the
  // file under the other.
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(b.path(), path);
  EXPECT_EQ(b.cursor, 3u);
  EXPECT_EQ(b.size(), 3u);
}

}  // namespace
}  // namespace dulo
