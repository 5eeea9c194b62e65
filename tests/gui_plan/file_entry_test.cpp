// The file list's path texts, its entries and its rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/container/container.h"
#include "engine/container/params.h"
#include "engine/io/text_format.h"
#include "engine/ops/create.h"
#include "gui/file_entry.h"
#include "support/in_folder.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

#ifndef _WIN32
// Tests build on each other from path texts to single entries to the list: keyOf settles when two
// spellings mean one file, entryOf and makeEntry store such keys and hashes in a FileEntry, and
// FileList turns away a row whose key it already holds. Entries from entryOf need no files,
// because the caller passes in what a container head would say. makeEntry and FileList::add are
// tried on real files in a temporary folder. Expectations tied to POSIX paths or to letter case
// are left out on Windows.
struct PathCase {
  const char* path;
  const char* name;
  // Empty for a bare name, but "/" for a file directly in the root.
  const char* folder;
  // Repeated slashes and inner "." parts go, while a leading "./", any ".." and the letter case
  // stay. "x/../a.bin" is unchanged, since dropping "x/.." would name another file if x were a
  // link.
  const char* key;
};

const PathCase kPaths[] = {
    {"/d/a.bin", "a.bin", "/d", "/d/a.bin"},
    {"a.bin", "a.bin", "", "a.bin"},
    {"/a.bin", "a.bin", "/", "/a.bin"},
    {"/d//e///a.bin", "a.bin", "/d/e", "/d/e/a.bin"},
    {"./a.bin", "a.bin", ".", "./a.bin"},
    {"/d/./e/././a.bin", "a.bin", "/d/./e/./.", "/d/e/a.bin"},
    {"x/../a.bin", "a.bin", "x/..", "x/../a.bin"},
    {"/d/A.Bin", "A.Bin", "/d", "/d/A.Bin"},
    {"/d/", "", "/d", "/d/"},
};

TEST(FilePaths, NameFolderAndKey) {
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(nameOf(c.path), c.name);
    EXPECT_EQ(folderOf(c.path), c.folder);
    EXPECT_EQ(keyOf(c.path), c.key);
  }
}
#endif

#ifndef _WIN32
// A ".." is folded away only after a part that is not a link. "sub/../../data/a.bin" shortens
// fully, but "link/../a.bin" keeps its "..", because it really means elsewhere/a.bin and not
// data/a.bin.
TEST(FilePaths, AbsolutePathNamesTheSameFile) {
  test::TempDir dir;
  // The system's own name of the folder, without links.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directories(root + "/data/sub");
  std::filesystem::create_directories(root + "/elsewhere/deep");
  // Through a link, ".." leads to the parent of its target.
  std::filesystem::create_directory_symlink(root + "/elsewhere/deep", root + "/data/link");
  // The relative cases resolve against this folder, so it must be entered after the folders exist.
  // Being declared after dir, it is also destroyed before dir.
  const test::InFolder here(root + "/data");
  const struct {
    const char* given;  // "$" stands for the folder above the current one
    const char* path;
  } cases[] = {
      {"a.bin", "$/data/a.bin"},
      {"./a.bin", "$/data/a.bin"},
      {"$/data/a.bin", "$/data/a.bin"},
      {"../data/a.bin", "$/data/a.bin"},
      {"$/data//sub/./../a.bin", "$/data/a.bin"},
      {"sub/../../data/a.bin", "$/data/a.bin"},
      {"link/../a.bin", "$/data/link/../a.bin"},
      {"link/../x/../a.bin", "$/data/link/../a.bin"},
      {"link/sub/..", "$/data/link"},
      {"/../a.bin", "/a.bin"},
      {"..", "$"},
      {"sub/", "$/data/sub/"},
  };
  // Only a leading "$" is replaced, so relative cases and "/../a.bin" pass through unchanged.
  const auto expand = [&](std::string text) {
    if (!text.empty() && text.front() == '$') text.replace(0, 1, root);
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(absolutePath(expand(c.given)), expand(c.path));
  }
}

// One file reached through several spellings is one row, with the folder
// it is in.
TEST(FileList, OneFileBySeveralSpellingsIsOneRow) {
  test::TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directory(root + "/data");
  test::writeFile(root + "/data/a.bin", "a");
  const test::InFolder here(root + "/data");
  FileList list;
  // The result lists only the rows that were added: four spellings in, row 0 alone out.
  EXPECT_EQ(list.add({"a.bin", "./a.bin", root + "/data/a.bin", "../data/a.bin"}),
            (std::vector<std::size_t>{0}));
  ASSERT_EQ(list.size(), 1u);
  // The row holds the absolute path although the first spelling given was the bare "a.bin".
  EXPECT_EQ(list[0].path, root + "/data/a.bin");
  EXPECT_EQ(folderOf(list[0].path), root + "/data");
}
#endif

TEST(FileEntry, KeysKeptForPairing) {
  const FileEntry e = entryOf("/d//a.bin", false, {});
  EXPECT_FALSE(e.isRecovery);
  // Compared through keyOf instead of a literal, since this test also runs on Windows.
  EXPECT_EQ(e.key, keyOf("/d/a.bin"));
  EXPECT_EQ(e.nameKey, "a.bin");
  EXPECT_EQ(e.ownRecoveryKey, keyOf("/d/a.bin.recovery"));
  EXPECT_EQ(e.nameRecoveryKey, "a.bin.recovery");
  std::array<std::uint8_t, 16> hash{};
  Container::nameHashOf("a.bin", hash.data());
  // hashOfName is computed from the entry's own file name, while nameHash carries what the caller
  // passed as read from a head. Pairing compares one row's hashOfName with another row's nameHash.
  EXPECT_EQ(e.hashOfName, hash);
  EXPECT_EQ(e.nameHash, (std::array<std::uint8_t, 16>{}));
}

TEST(FileEntry, WhatTheHeadAndTheNameSay) {
  test::TempDir dir;
  const std::string data = dir.file("a.bin");
  test::writeFile(data, test::patternBytes(30000, 5));
  const std::string backup = dir.file("backup.dat");
  createRecovery(data, backup, "a.bin", Params::choose(30000, 10, 1 << 20, 0), 1, {}, 2);
  const std::string named = dir.file("b.RECOVERY");
  test::writeFile(named, "not a container");

  const FileEntry plain = makeEntry(data);
  EXPECT_FALSE(plain.isRecovery);
  EXPECT_FALSE(plain.isContainer);

  const FileEntry container = makeEntry(backup);
  EXPECT_TRUE(container.isRecovery);
  EXPECT_TRUE(container.isContainer);
  // The name backup.dat gives no hint of a.bin; the hash in the head is the only link between the
  // two files.
  EXPECT_EQ(container.nameHash, plain.hashOfName);

  // The extension alone, in any letter case, makes a row a recovery file, but without a container
  // head it has no name hash to pair by.
  const FileEntry byName = makeEntry(named);
  EXPECT_TRUE(byName.isRecovery);
  EXPECT_FALSE(byName.isContainer);
  EXPECT_EQ(byName.nameHash, (std::array<std::uint8_t, 16>{}));

  // A file that cannot be read still gives an entry, judged by its name alone.
  const FileEntry missing = makeEntry(dir.file("gone.bin"));
  EXPECT_FALSE(missing.isRecovery);
  EXPECT_TRUE(makeEntry(dir.file("gone.recovery")).isRecovery);
}

TEST(FileEntry, SizeText) {
  test::TempDir dir;
  test::writeFile(dir.file("f"), std::string(2048, 'x'));
  EXPECT_EQ(sizeText(dir.file("f")), humanSize(2048));
  // A missing file and a folder both show a dash instead of a size or an error.
  EXPECT_EQ(sizeText(dir.file("missing")), "-");
  EXPECT_EQ(sizeText(dir.path()), "-");
}

TEST(FileList, AddSkipsFoldersAndFilesAlreadyListed) {
  test::TempDir dir;
  test::writeFile(dir.file("a.bin"), "a");
  test::writeFile(dir.file("b.bin"), "b");
  std::filesystem::create_directory(dir.file("sub"));
  FileList list;
  const std::vector<std::size_t> added =
      list.add({dir.file("a.bin"), dir.file("sub"), dir.file("b.bin"), dir.path() + "//a.bin",
                dir.file("a.bin")});
  // These are row numbers in the list, not positions in the argument: b.bin was given third but
  // became row 1, because the folder before it was skipped.
  EXPECT_EQ(added, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, dir.file("a.bin"));
  EXPECT_EQ(list[1].path, dir.file("b.bin"));
  // A path that does not exist is still a row.
  EXPECT_EQ(list.add({dir.file("later.bin")}), (std::vector<std::size_t>{2}));
#ifndef _WIN32
  EXPECT_EQ(list.add({dir.file("A.bin")}).size(), 1u);
#endif
}

TEST(FileList, RemoveKeepsTheOtherRowsInOrderAndFreesTheirKeys) {
  FileList list;
  for (const char* p : {"/d/1", "/d/2", "/d/3", "/d/4", "/d/5"}) list.append(entryOf(p, false, {}));
  // Row numbers may come unsorted, repeated or past the end. Here 3 counts once and 7 is ignored,
  // so "/d/2" and "/d/4" go, numbered as they stood before the call.
  list.remove({3, 1, 3, 7});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "/d/1");
  EXPECT_EQ(list[1].path, "/d/3");
  EXPECT_EQ(list[2].path, "/d/5");
  list.remove({});
  EXPECT_EQ(list.size(), 3u);
  // Removing a row must also drop its key, or this file could never be added again. "/d//3" on the
  // next line is still refused, as its key belongs to a remaining row.
  EXPECT_TRUE(list.append(entryOf("/d/2", false, {})));
  EXPECT_FALSE(list.append(entryOf("/d//3", false, {})));
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.append(entryOf("/d/3", false, {})));
}

// Many rows out of many: every other row of 20,000, then all that are left.
TEST(FileList, RemoveManyRows) {
  FileList list;
  for (int i = 0; i < 20000; ++i) list.append(entryOf("/d/f" + std::to_string(i), false, {}));
  std::vector<std::size_t> odd;
  for (std::size_t row = 1; row < 20000; row += 2) odd.push_back(row);
  list.remove(odd);
  ASSERT_EQ(list.size(), 10000u);
  for (std::size_t row = 0; row < list.size(); ++row) {
    // With the odd rows gone, row 1 holds f2 and row 9999 holds f19998.
    ASSERT_EQ(list[row].path, "/d/f" + std::to_string(2 * row));
  }
  EXPECT_FALSE(list.append(entryOf("/d/f0", false, {})));
  EXPECT_TRUE(list.append(entryOf("/d/f1", false, {})));
  // Sized after f1 was appended again, so it covers 10001 rows.
  std::vector<std::size_t> all(list.size());
  for (std::size_t row = 0; row < all.size(); ++row) all[row] = row;
  list.remove(all);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.append(entryOf("/d/f0", false, {})));
}

// A question the window asks keeps a reference to its row while a drop may
// append rows.
TEST(FileList, EntriesStayWhereTheyAreWhileRowsAreAppended) {
  FileList list;
  list.append(entryOf("/d/first", false, {}));
  // Storage that moves its elements as it grows would leave this pointer dangling; the rows have
  // to stay put for it to remain usable.
  const FileEntry* first = &list[0];
  for (int i = 0; i < 5000; ++i) list.append(entryOf("/d/f" + std::to_string(i), false, {}));
  EXPECT_EQ(&list[0], first);
  EXPECT_EQ(first->path, "/d/first");
}

}  // namespace
}  // namespace dulo
