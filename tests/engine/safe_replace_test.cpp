// The files this program makes for its own work: made new, never through a
// planted link; moved into place and removed only while their name is still
// the file that was written; the lock one repair holds against another.
#include "engine/io/safe_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/io/file.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

#ifndef _WIN32
// lstat looks at the name itself where stat would follow it, so a dangling link counts as a link
// too. A name that does not exist gives false.
bool isSymlink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, SafeReplace, AWorkFileReplacesAStaleFileOrAPlantedLinkNeverWhatItPointsAt,
                  "symbolic links")
#else
TEST(SafeReplace, AWorkFileReplacesAStaleFileOrAPlantedLinkNeverWhatItPointsAt) {
  enum Planted { Nothing, StaleFile, LinkToAFile, DanglingLink };
  for (const Planted planted : {Nothing, StaleFile, LinkToAFile, DanglingLink}) {
    SCOPED_TRACE(planted);
    // A new directory each round, so that no file or link planted in one round is there in the
    // next.
    TempDir dir;
    const std::string work = dir.file("w.tmp");
    writeFile(dir.file("victim"), "not yours");
    if (planted == StaleFile) writeFile(work, "left over by an interrupted run");
    if (planted == LinkToAFile) {
      ASSERT_EQ(::symlink(dir.file("victim").c_str(), work.c_str()), 0);
    }
    // Opening such a link to create a file would make the missing file it points at. The last
    // check of the round looks for exactly that file.
    if (planted == DanglingLink) {
      ASSERT_EQ(::symlink(dir.file("made-through-the-link").c_str(), work.c_str()), 0);
    }
    File file = createWorkFile(work, 0600);
    file.writeAt(0, "ours", 4);
    file.close();
    EXPECT_FALSE(isSymlink(work));
    EXPECT_EQ(readFile(work), "ours");
    // The victim exists in every round, but only with LinkToAFile would a write through the
    // planted name change it.
    EXPECT_EQ(readFile(dir.file("victim")), "not yours");
    EXPECT_NE(::access(dir.file("made-through-the-link").c_str(), F_OK), 0);
  }
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, SafeReplace, AWorkFileWhoseNameWasTakenOverIsNeitherMovedNorRemoved,
                  "symbolic links")
#else
TEST(SafeReplace, AWorkFileWhoseNameWasTakenOverIsNeitherMovedNorRemoved) {
  TempDir dir;
  const std::string work = dir.file("w.tmp");
  writeFile(dir.file("target"), "the original");
  // Kept open across the swap below: the handle still refers to the file written here while its
  // name leads elsewhere, and that difference is what both calls have to notice.
  File file = createWorkFile(work, 0600);
  file.writeAt(0, "ours", 4);
  // Somebody swaps the name for a link to a file of theirs.
  writeFile(dir.file("theirs"), "theirs");
  ASSERT_EQ(::unlink(work.c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("theirs").c_str(), work.c_str()), 0);
  // A name taken over is reported as a thrown error. The returned string, empty on success in the
  // next test, is not looked at here.
  EXPECT_EQ(test::errorOf([&] { (void)renameWorkFile(file, dir.file("target")); }),
            work + " is no longer the file this run wrote - it was left where it is");
  EXPECT_FALSE(removeIfStill(work, file));
  // Neither call may have touched the link: a rename would have carried it to the target, a
  // removal would have deleted it.
  EXPECT_TRUE(isSymlink(work));
  EXPECT_EQ(readFile(dir.file("target")), "the original");
  EXPECT_EQ(readFile(dir.file("theirs")), "theirs");
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, SafeReplace, AWorkFileMovesOverAFileOrALinkAndIsRemovedOnlyWhileItIsOurs,
                  "symbolic links")
#else
TEST(SafeReplace, AWorkFileMovesOverAFileOrALinkAndIsRemovedOnlyWhileItIsOurs) {
  TempDir dir;
  writeFile(dir.file("victim"), "not yours");
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("target").c_str()), 0);
  File file = createWorkFile(dir.file("w.tmp"), 0600);
  file.writeAt(0, "ours", 4);
  // Renaming onto a link replaces the link and not the file it points at, so the target becomes a
  // plain file and the victim keeps its text.
  EXPECT_EQ(renameWorkFile(file, dir.file("target")), "");
  EXPECT_FALSE(isSymlink(dir.file("target")));
  EXPECT_EQ(readFile(dir.file("target")), "ours");
  EXPECT_EQ(readFile(dir.file("victim")), "not yours");
  // The handle stays with the file through the rename: it is found under the new name and no
  // longer under the old one.
  EXPECT_TRUE(file.isAt(dir.file("target")));
  EXPECT_FALSE(file.isAt(dir.file("w.tmp")));
  EXPECT_TRUE(removeIfStill(dir.file("target"), file));
  EXPECT_NE(::access(dir.file("target").c_str(), F_OK), 0);
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(
    TEST, SafeReplace, ABackupNameIsASecondNameOfTheSameFile,
    "a second name of a file held open without delete sharing cannot be removed there")
#else
TEST(SafeReplace, ABackupNameIsASecondNameOfTheSameFile) {
  TempDir dir;
  writeFile(dir.file("f"), "data");
  ASSERT_TRUE(linkAs(dir.file("f"), dir.file("f.damaged")));
  File original;
  original.open(dir.file("f"), File::Mode::Read);
  // Opened as "f" yet found at the other name, so the comparison is of the files themselves and
  // not of their paths.
  EXPECT_TRUE(original.isAt(dir.file("f.damaged")));
  // A name that is taken is an error, never replaced.
  EXPECT_EQ(test::errorOf([&] { linkAs(dir.file("f"), dir.file("f.damaged")); }),
            "cannot link " + dir.file("f") + " to " + dir.file("f.damaged") + ": " +
                test::systemText(EEXIST));
  // Once the name holds another file, removing "the backup" leaves it alone.
  ASSERT_EQ(::unlink(dir.file("f.damaged").c_str()), 0);
  // The unlink has to come first: writing to the name while it was still a second name of "f"
  // would change that file's content and leave the two names on one file.
  writeFile(dir.file("f.damaged"), "another file");
  EXPECT_FALSE(removeIfStill(dir.file("f.damaged"), original));
  EXPECT_EQ(readFile(dir.file("f.damaged")), "another file");
}
#endif

// Both opens are in one process, so the lock has to belong to the open file: one held per process
// would let the second open have it too. Closing the first is enough to release it.
TEST(SafeReplace, OneLockPerFile) {
  TempDir dir;
  writeFile(dir.file("f"), "data");
  File first;
  first.open(dir.file("f"), File::Mode::Read);
  File second;
  second.open(dir.file("f"), File::Mode::Read);
  EXPECT_TRUE(first.tryLock());
  EXPECT_FALSE(second.tryLock());
  first.close();
  EXPECT_TRUE(second.tryLock());
}

// Shared locks (a create's) go together, never beside an exclusive one (a
// repair's), whichever comes first.
TEST(SafeReplace, SharedLocksGoTogetherButNeverBesideAnExclusiveOne) {
  TempDir dir;
  writeFile(dir.file("f"), "data");
  File opens[3];
  // Three separate opens of one file, each a lock holder of its own.
  for (File& file : opens) file.open(dir.file("f"), File::Mode::Read);
  EXPECT_TRUE(opens[0].tryLockShared());
  EXPECT_TRUE(opens[1].tryLockShared());
  EXPECT_FALSE(opens[2].tryLock());
  // Both shared holders have to go before the exclusive lock can be had.
  opens[0].close();
  opens[1].close();
  EXPECT_TRUE(opens[2].tryLock());
  // Opened again without a lock, to try the other order: the exclusive lock is held first and the
  // shared one is refused.
  opens[0].open(dir.file("f"), File::Mode::Read);
  EXPECT_FALSE(opens[0].tryLockShared());
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, SafeReplace, ResolvedPathFollowsEveryLink, "symbolic links")
#else
TEST(SafeReplace, ResolvedPathFollowsEveryLink) {
  TempDir dir;
  writeFile(dir.file("real"), "data");
  // The relative text "real" is resolved from the link's own directory, not the working directory.
  // The second link is absolute, so the chain two, one, real covers both forms.
  ASSERT_EQ(::symlink("real", dir.file("one").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("one").c_str(), dir.file("two").c_str()), 0);
  // The expected path is resolved too, because the temporary directory may itself be reached
  // through a link.
  const std::string real = resolvedPath(dir.file("real"));
  EXPECT_EQ(resolvedPath(dir.file("two")), real);
  EXPECT_TRUE(isLink(dir.file("two")));
  EXPECT_FALSE(isLink(dir.file("real")));
  // A name that does not exist comes back unchanged instead of failing.
  EXPECT_EQ(resolvedPath(dir.file("none")), dir.file("none"));
}
#endif

}  // namespace
}  // namespace dulo
