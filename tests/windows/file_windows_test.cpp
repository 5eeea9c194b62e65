// File and fs on Windows against the real file system: long and non-ASCII
// paths, sharing, locks, attributes, renames and copies.
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/file_snapshot.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "engine/io/sysinfo.h"
#include "platform/windows/file_identity.h"
#include "windows_fixture.h"

namespace dulo {
namespace {

using test::isReadOnly;
using test::kNonAscii;
using test::underWine;
using test::WindowsFolder;

// Checks File and the fs functions against a real folder, often by opening a second handle or a
// second name and comparing what the two see. The local helpers write and read whole files through
// File itself, so most tests also exercise its plain open, read and write. Several tests depend on
// the difference between a name and the file behind it: an open handle follows its file through
// renames and replacements, while the name may come to mean another file. Where Wine behaves
// differently from Windows, a test asks underWine() and leaves out only what cannot hold there.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // The multiplier is odd, so the bytes run through all 256 values before they repeat: 7, 138, 13,
  // 144 and so on. Data read from a wrong offset therefore shows up, unless it is off by a
  // multiple of 256.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  File file;
  file.open(path, File::Mode::Create);
  file.writeAt(0, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  File file;
  file.open(path, File::Mode::Read);
  std::vector<std::uint8_t> bytes(file.size());
  // readAt throws when it gets fewer bytes than asked, so a returned vector is the whole file.
  file.readAt(0, bytes.data(), bytes.size());
  return bytes;
}

using FileOnWindows = WindowsFolder;

TEST_F(FileOnWindows, ReadsAndWritesBeyondTheClassicPathLengthUnderNonAsciiNames) {
  const std::string path = deepFolder() + "\\" + kNonAscii + ".bin";
  // Makes sure the path is really long. deepFolder() goes on to at least 270 bytes, then adds a
  // separator and the 14 bytes of kNonAscii; this line adds a separator, 14 bytes and ".bin",
  // which gives at least 304.
  ASSERT_GT(path.size(), 300u);
  const auto bytes = pattern(100000);
  writeFile(path, bytes);
  EXPECT_TRUE(fs::isRegularFile(path));
  EXPECT_EQ(fs::fileSize(path), bytes.size());
  EXPECT_EQ(readFile(path), bytes);
  fs::rename(path, path + ".moved");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(readFile(path + ".moved"), bytes);
  EXPECT_TRUE(fs::remove(path + ".moved"));
}

TEST_F(FileOnWindows, ReadsStopAtTheEndAndTransfersArePositioned) {
  const std::string path = at("positions.bin");
  File file;
  file.open(path, File::Mode::Create);
  const auto bytes = pattern(5000);
  // Writing 5000 bytes at offset 1000 of an empty file makes it 6000 long, and the skipped first
  // 1000 bytes must read as zeros.
  file.writeAt(1000, bytes.data(), bytes.size());
  file.writeAt(0, bytes.data(), 0);  // nothing at all
  EXPECT_EQ(file.size(), 6000u);
  // Filled with 0xAA so that the zeros expected below can only have come from the file.
  std::vector<std::uint8_t> back(8000, 0xAA);
  EXPECT_EQ(file.readSome(0, back.data(), back.size()), 6000u);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 1000),
            std::vector<std::uint8_t>(1000, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 1000, back.begin() + 6000), bytes);
  // A read that starts past the end gives 0 bytes and no error; readAt below, which wants an exact
  // count, throws instead.
  EXPECT_EQ(file.readSome(7000, back.data(), 10), 0u);
  try {
    // Only 10 of the 20 bytes exist between offset 5990 and the end at 6000, and the message must
    // give both counts.
    file.readAt(5990, back.data(), 20);
    ADD_FAILURE() << "read past the end";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), path +
                                         " is shorter than expected (wanted 20 bytes at "
                                         "offset 5990, got 10)");
  }
  file.resize(1500);
  EXPECT_EQ(file.size(), 1500u);
  // Growing the file again must add zeros: offset 8000 lies far behind the 1500 bytes that were
  // kept.
  file.resize(9000);
  EXPECT_EQ(file.size(), 9000u);
  EXPECT_EQ(file.readSome(8000, back.data(), 1000), 1000u);
  EXPECT_EQ(back[0], 0);
  file.flush();
}

TEST_F(FileOnWindows, OpenFailuresNameThePathAndTheSystemText) {
  // The folder itself is missing, so the system reports a missing path and not a missing file.
  const std::string missing = at("missing\\x.bin");
  File file;
  try {
    file.open(missing, File::Mode::Read);
    ADD_FAILURE() << "opened a missing file";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot open " + missing + ": " + osError(ERROR_PATH_NOT_FOUND));
  }
  // A failed open leaves the object closed, ready for another open.
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(fs::remove(missing));  // its folder does not exist either
  try {
    (void)fs::fileSize(missing);
    ADD_FAILURE();
  } catch (const Error& e) {
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the system's wording open.
    EXPECT_EQ(std::string(e.what()).rfind("cannot access " + missing + ": ", 0), 0u);
  }
}

TEST_F(FileOnWindows, CreateNewRefusesAnyExistingName) {
  const std::string path = at("work.bin");
  writeFile(path, pattern(10));
  File file;
  EXPECT_THROW(file.open(path, File::Mode::CreateNew), Error);
  // The refused open must not have emptied the file on its way to failing.
  EXPECT_EQ(readFile(path), pattern(10));
  // A work file clears what an interrupted run left and starts empty.
  File work = createWorkFile(path, 0600);
  EXPECT_EQ(work.size(), 0u);
  // isAt asks whether the name still leads to the file held open, which a rename or a replacement
  // can change.
  EXPECT_TRUE(work.isAt(path));
  EXPECT_FALSE(work.isAt(at("other.bin")));
}

// Whether `path` can be opened for writing now, read-only attribute or not.
bool opensForWriting(const std::string& path) {
  // Shares everything, so this call's own sharing mode does not clash with handles that are
  // already open on the file.
  const HANDLE handle = CreateFileW(winPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// The names in the test's folder that hold `part`.
std::vector<std::string> namesWith(const std::string& dir, const std::string& part) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(winPath(dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already delivered the first entry, so it is looked at before FindNextFileW
  // is asked for another. A search that cannot start gives an empty list.
  do {
    const std::string name = fromWide(found.cFileName);
    if (name.find(part) != std::string::npos) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

TEST_F(FileOnWindows, OpenFilesCanBeRenamedAndReplaced) {
  // A repair renames the copy it holds open over the original others read
  // (on Windows 10 in one step; elsewhere, Wine included, by moving the
  // original's name away first and deleting it from there - which the
  // read-only attribute of a read-only original would refuse).
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only original" : "writable original");
    // Each round uses its own name, because the first round leaves its replaced file in the
    // folder.
    const std::string original = at(readOnly ? "read-only.bin" : "data.bin");
    const std::string copy = original + ".copy";
    writeFile(original, pattern(100));
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesW(winPath(original).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    File reader;
    // Opened before the replacement, this handle stays with the old file and later shows where
    // that file went.
    reader.open(original, File::Mode::Read);
    File work = createWorkFile(copy, 0600);
    const auto fresh = pattern(200);
    work.writeAt(0, fresh.data(), fresh.size());
    // The second hard link keeps the old content reachable: once the original name passes to the
    // work file, .damaged still leads to the old 100 bytes.
    ASSERT_TRUE(linkAs(original, original + ".damaged"));
    EXPECT_EQ(renameWorkFile(work, original), "");
    EXPECT_EQ(readFile(original), fresh);
    EXPECT_EQ(readFile(original + ".damaged"), pattern(100));
    // The attribute is the file's, so its other name keeps it.
    EXPECT_EQ(isReadOnly(original + ".damaged"), readOnly);
    EXPECT_TRUE(work.isAt(original));
    EXPECT_FALSE(reader.isAt(original));
    EXPECT_TRUE(reader.isAt(original + ".damaged"));
    SetFileAttributesW(winPath(original + ".damaged").c_str(), FILE_ATTRIBUTE_NORMAL);
    // Removal depends on the name still leading to the file the reader holds. That is true of
    // .damaged, but the original name now leads to the work file, so the next call must leave it
    // alone.
    EXPECT_TRUE(removeIfStill(original + ".damaged", reader));
    EXPECT_FALSE(removeIfStill(original, reader));
    reader.close();
    // Nothing but the two names is left once the old file's readers are gone.
    EXPECT_EQ(namesWith(dir(), ".replaced-"), std::vector<std::string>{});
  }
}

TEST_F(FileOnWindows, AFileAnotherProgramHoldsIsInUseAndStaysAsItWas) {
  // Held without sharing deletion, as many programs open their files: it can
  // be neither replaced nor moved away. The message names that file, not a
  // name of this run's own.
  const std::string target = at("a.bin.recovery");
  writeFile(target, pattern(100));
  const HANDLE other =
      CreateFileW(winPath(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  File work = createWorkFile(at("a.bin.recovery.tmp"), 0600);
  work.writeAt(0, "new", 3);
  try {
    (void)renameWorkFile(work, target);
    ADD_FAILURE() << "replaced a file another program holds";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), target + " is in use by another program");
  }
  CloseHandle(other);
  EXPECT_EQ(readFile(target), pattern(100));
  // After a failed replacement the work file still has its own name, so the caller can find it and
  // clean it up.
  EXPECT_TRUE(work.isAt(at("a.bin.recovery.tmp")));
  EXPECT_EQ(namesWith(dir(), ".replaced-"), std::vector<std::string>{});
}

TEST_F(FileOnWindows, ASoleWriterWaitsForNoWriterAndLetsNoneIn) {
  const std::string path = at("patched.bin");
  writeFile(path, pattern(100));
  const auto openOther = [&](DWORD access, DWORD share) {
    return CreateFileW(winPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  File file;
  {
    // A writer elsewhere, even one that shares everything.
    ScopedHandle writer(openOther(GENERIC_WRITE, kShareAll));
    ASSERT_TRUE(writer.valid());
    try {
      // Sharing is checked both ways: the other handle allows further writers, but a sole writer
      // does not accept one that is already there.
      file.open(path, File::Mode::SoleWriter);
      ADD_FAILURE() << "opened beside another writer";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), path + " is open in another program");
    }
  }
  {
    // Readers that share writing are no obstacle; a writer after it is kept out.
    ScopedHandle reader(openOther(GENERIC_READ, kShareAll));
    ASSERT_TRUE(reader.valid());
    file.open(path, File::Mode::SoleWriter);
    const HANDLE refused = openOther(GENERIC_WRITE, kShareAll);
    // Read at once, before ScopedHandle or another call can change the thread's last error.
    const DWORD code = GetLastError();
    ScopedHandle writer(refused);
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(code, DWORD{ERROR_SHARING_VIOLATION});
    file.writeAt(0, "x", 1);
    // A second handle for reading is still allowed beside the sole writer, and it must see the
    // byte just written.
    File worker = file.reopen(File::Mode::Read);
    std::uint8_t byte = 0;
    worker.readAt(0, &byte, 1);
    EXPECT_EQ(byte, 'x');
  }
}

TEST_F(FileOnWindows, TheStoredNameIsTheFilesOwnSpelling) {
  // The spelling used at creation is the one Windows keeps, so the lookups below must give it back
  // however they are typed.
  writeFile(at("Photo.jpg"), pattern(10));
  EXPECT_EQ(fs::storedName(at("PHOTO.JPG")), "Photo.jpg");
  EXPECT_EQ(fs::storedName(at("photo.jpg")), "Photo.jpg");
  EXPECT_EQ(fs::storedName(at("Photo.jpg")), "Photo.jpg");
  // A name that names nothing is kept as typed.
  EXPECT_EQ(fs::storedName(at("Missing.BIN")), "Missing.BIN");
}

TEST_F(FileOnWindows, ALockStopsASecondLockButNoReader) {
  const std::string path = at("locked.bin");
  writeFile(path, pattern(4096));
  File first;
  File second;
  first.open(path, File::Mode::Read);
  second.open(path, File::Mode::Read);
  EXPECT_TRUE(first.tryLock());
  // The lock belongs to the handle and not to the process, so a second handle in the same process
  // is refused as well.
  EXPECT_FALSE(second.tryLock());
  std::vector<std::uint8_t> back(4096);
  second.readAt(0, back.data(), back.size());
  EXPECT_EQ(back, pattern(4096));
  // Closing the handle releases its lock, which the second handle can then take.
  first.close();
  EXPECT_TRUE(second.tryLock());
}

TEST_F(FileOnWindows, TheReadOnlyAttributeStandsForTheWriteBits) {
  const std::string path = at("attributes.bin");
  writeFile(path, pattern(10));
  File file;
  file.open(path, File::Mode::Read);
  EXPECT_EQ(file.permissions(), 0666u);
  // Without any write bit in 0444 the read-only attribute is set, even though this handle was
  // opened only for reading.
  file.setPermissions(0444);
  EXPECT_EQ(file.modeBits(), 0444u);
  File writer;
  // Wine keeps the attribute as Unix permissions, which do not stop root;
  // the Windows lane runs this program as an ordinary user too.
  if (!underWine() || !opensForWriting(path)) {
    EXPECT_THROW(writer.open(path, File::Mode::ReadWrite), Error);
    EXPECT_FALSE(canWrite(path));
  }
  // One attribute cannot tell owner, group and others apart, so 0644 comes back as 0666.
  file.setPermissions(0644);
  EXPECT_EQ(file.modeBits(), 0666u);
  EXPECT_TRUE(canWrite(path));
  writer.open(path, File::Mode::ReadWrite);
}

TEST_F(FileOnWindows, SnapshotsOfHandleAndNameAgreeAndSeeWrites) {
  const std::string path = at("snapshot.bin");
  writeFile(path, pattern(10));
  File file;
  file.open(path, File::Mode::ReadWrite);
  const FileSnapshot before = snapshotOf(file);
  EXPECT_TRUE(before.regular);
  EXPECT_EQ(before.size, 10u);
  // The same file asked by name and by handle must give equal snapshots, or an untouched file
  // would look changed.
  EXPECT_EQ(snapshotOf(path), before);
  // One byte written at the end takes the file from 10 to 11 bytes, so the earlier snapshot no
  // longer fits.
  file.writeAt(10, "x", 1);
  EXPECT_EQ(snapshotOf(file).size, 11u);
  EXPECT_THROW(requireUnchangedSince(before, file, 10), Error);
}

TEST_F(FileOnWindows, SamePathSeesSpellingsCaseAndHardLinks) {
  EXPECT_TRUE(fs::samePath("D:\\A\\b.txt", "d:/a/B.TXT"));
  EXPECT_FALSE(fs::samePath("D:\\A\\b.txt", "D:\\A\\c.txt"));
  const std::string path = at("same.bin");
  writeFile(path, pattern(10));
  // A hard link gives one file two unrelated names, so comparing the path texts is not enough to
  // match them.
  ASSERT_TRUE(linkAs(path, at("other-name.bin")));
  EXPECT_TRUE(fs::samePath(path, at("other-name.bin")));
  EXPECT_TRUE(fs::samePath(path, dir() + "/./same.bin"));
  // Same size and same bytes but a separate file, so equal content must not count as the same
  // path.
  writeFile(at("different.bin"), pattern(10));
  EXPECT_FALSE(fs::samePath(path, at("different.bin")));
}

// What a file written in place of a name would destroy: a folder, or a
// device that the name stands for.
TEST_F(FileOnWindows, NonRegularKindNamesFoldersAndDevices) {
  writeFile(at("plain.bin"), pattern(10));
  EXPECT_EQ(fs::nonRegularKind(at("plain.bin")), "");
  // A name that leads to nothing gives the same empty answer as a regular file, since writing
  // there destroys neither a folder nor a device.
  EXPECT_EQ(fs::nonRegularKind(at("missing.bin")), "");
  EXPECT_EQ(fs::nonRegularKind(dir()), "folder");
  EXPECT_EQ(fs::nonRegularKind(fs::absolute("NUL")), "character device");
}

TEST(FsOnWindows, NamesSplitAndJoinAtEitherSeparator) {
  EXPECT_EQ(fs::join("D:\\dir", "x"), "D:\\dir\\x");
  EXPECT_EQ(fs::join("D:/dir/", "x"), "D:/dir/x");
  // An empty folder adds no separator, since "\x" would mean the root of the current drive.
  EXPECT_EQ(fs::join("", "x"), "x");
  EXPECT_EQ(fs::baseName("D:\\dir\\x.bin"), "x.bin");
  EXPECT_EQ(fs::baseName("D:/dir\\sub/"), "sub");
  EXPECT_EQ(fs::parentDir("D:\\dir/x.bin"), "D:\\dir");
  // The root keeps its backslash: "D:" alone means the current folder on that drive.
  EXPECT_EQ(fs::parentDir("D:\\x.bin"), "D:\\");
  EXPECT_EQ(fs::parentDir("x.bin"), "");
  EXPECT_EQ(fs::absolute("D:/a/../b"), "D:\\b");
}

using CopyOnWindows = WindowsFolder;

TEST_F(CopyOnWindows, ACopyOfAReadOnlyFileCanBeWritten) {
  const std::string source = at("source.bin");
  const std::string target = at("target.bin");
  writeFile(source, pattern(300000));
  {
    File file;
    file.open(source, File::Mode::Read);
    // Sets the read-only attribute on the source, which CopyFileExW would carry over to the copy
    // along with the data.
    file.setPermissions(0444);
  }
  std::uint64_t last = 0;
  fs::copyFile(source, target, [&](std::uint64_t copied) {
    last = copied;
    return true;
  });
  // The last progress figure must be the full size, so a caller's display ends at the total.
  EXPECT_EQ(last, 300000u);
  EXPECT_EQ(readFile(target), pattern(300000));
  File copy;
  copy.open(target, File::Mode::ReadWrite);
  // No read-only attribute is left on the copy, so opening it for writing works.
  EXPECT_EQ(copy.modeBits(), 0666u);
}

TEST_F(CopyOnWindows, RefusesToCopyAFileOntoItself) {
  const std::string source = at("source.bin");
  writeFile(source, pattern(1000));
  // The two names differ but lead to one file, so the copy has to compare files and not spellings.
  ASSERT_TRUE(linkAs(source, at("alias.bin")));
  EXPECT_THROW(fs::copyFile(source, at("alias.bin"), {}), Error);
  EXPECT_EQ(readFile(source), pattern(1000));
}

TEST_F(CopyOnWindows, ACallbackThatSaysStopCancels) {
  const std::string source = at("source.bin");
  writeFile(source, pattern(1000));
  // The callback's false must surface as Cancelled, which a caller can tell apart from a failed
  // copy.
  EXPECT_THROW(fs::copyFile(source, at("target.bin"), [](std::uint64_t) { return false; }),
               Cancelled);
}

TEST_F(CopyOnWindows, ProgressComesDuringTheCopy) {
  if (underWine()) GTEST_SKIP() << "CopyFileExW never calls its progress routine under Wine";
  const std::string source = at("source.bin");
  // 8 << 20 is 8388608 bytes, enough for the copy to report before it is done.
  writeFile(source, pattern(8 << 20));
  int calls = 0;
  EXPECT_THROW(fs::copyFile(source, at("target.bin"),
                            [&](std::uint64_t copied) {
                              ++calls;
                              // Goes on while nothing has been copied and stops at the first
                              // report above 0, so a call made before any data moves does not end
                              // the test early.
                              return copied == 0;
                            }),
               Cancelled);
  EXPECT_GE(calls, 1);
}

TEST(SysinfoOnWindows, NamesTheSystem) {
  EXPECT_STREQ(sysinfo::os(), "Windows");
  EXPECT_STREQ(sysinfo::arch(), "x86-64");
  EXPECT_GE(sysinfo::cores(), 1u);
}

TEST(SysinfoOnWindows, ReadsMemoryFigures) {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  sysinfo::physicalMemory(total, available);
  // Only a total of 0 under Wine is excused; on Windows itself it fails the check below.
  if (underWine() && total == 0) GTEST_SKIP() << "memory figures read 0 under this Wine";
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  EXPECT_GT(sysinfo::peakRss(), 0u);
}

TEST(CancelOnWindows, AnInterruptOnlySetsTheFlag) {
  Cancel::installHandlers();
  // The flag is shared by the whole process, so it is cleared before each signal and once more at
  // the end for later tests.
  Cancel::flag() = false;
  std::raise(SIGINT);
  EXPECT_TRUE(Cancel::flag().load());
  Cancel::flag() = false;
  // The C runtime puts back the default action before it runs a handler, so one that is not
  // installed again would let this second signal end the process.
  std::raise(SIGINT);  // the handler stays in place
  EXPECT_TRUE(Cancel::flag().load());
  Cancel::flag() = false;
  std::raise(SIGTERM);
  EXPECT_TRUE(Cancel::flag().load());
  Cancel::flag() = false;
}

}  // namespace
}  // namespace dulo
