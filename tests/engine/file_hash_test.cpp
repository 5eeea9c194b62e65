/*
 * Tests the path from a file's bytes to a checksum sidecar and back: a file is hashed in pieces,
 * the digest is formatted as one line, the line is written through a temporary name, and sidecar
 * text is parsed into pairs of digest and name. Expected digests come from a one-shot hash of the
 * same bytes in memory or from fixed strings, so the file reading is checked against something
 * else. Where sha256sum can be run, it serves as the reference in both directions. The tests share
 * no files, as each works in its own temporary folder, but the cancel flag is common to them and
 * has to be lowered again by the test that raises it.
 */
#include "engine/checksum/file_hash.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/checksum/sha256.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace {

// The leading backslash of an escaped checksum line.
const std::string kMark = "\\";

using dulo::test::errorOf;
using dulo::test::patternBytes;
using dulo::test::readFile;
using dulo::test::TempDir;
using dulo::test::writeFile;

// The buffer holds 64 digits and a terminating zero; the return converts it as a C string, so it
// relies on toHex writing that zero.
std::string hexOf(const unsigned char digest[32]) {
  char text[65];
  dulo::toHex(digest, text);
  return text;
}

// The reference value for hashFile: it hashes bytes already in memory in one call and so shares
// none of the file reading under test.
std::string digestHexOf(const std::string& bytes) {
  unsigned char d[32];
  dulo::Sha256::digest(bytes.data(), bytes.size(), d);
  return hexOf(d);
}

#ifndef _WIN32
// Runs a shell command in `dir`; returns its exit status and output.
std::pair<int, std::string> shellIn(const std::string& dir, const std::string& command) {
  // The folder is put between single quotes, so its path must not contain one. The error output
  // joins whatever the last command does with its standard output: it comes back in the result, or
  // goes to the file if the command redirects there.
  FILE* pipe = ::popen(("cd '" + dir + "' && " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  // The output is read to its end before pclose, which waits for the shell. A shell that could not
  // be started or did not exit normally gives -1, which no exit status can equal.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
#endif

// Lists the entries of one folder without descending. Directory iteration has no defined order, so
// the names are sorted to let tests compare against a fixed list.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One progress call as recorded by a test. The label is copied into a string, so the record does
// not depend on how long the callback's pointer stays valid.
struct Report {
  std::string label;
  std::uint64_t done, total;
};

TEST(HashFile, DigestsTheWholeFileAndReportsProgress) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  // 9 MiB and 5 bytes is no multiple of 4 MiB, so the hash has to handle a partial last piece as
  // well as full ones.
  const std::string bytes = patternBytes(9 * 1048576 + 5, 3);
  writeFile(path, bytes);
  std::vector<Report> reports;
  unsigned char digest[32];
  dulo::hashFile(path, digest, [&](const char* label, std::uint64_t done, std::uint64_t total) {
    reports.push_back({label, done, total});
  });
  EXPECT_EQ(hexOf(digest), digestHexOf(bytes));
  ASSERT_FALSE(reports.empty());
  // The total is the whole file's size from the first report on; only the done count moves, and
  // the last report has to reach the total.
  for (const Report& r : reports) {
    EXPECT_EQ(r.label, "Hashing");
    EXPECT_EQ(r.total, bytes.size());
  }
  EXPECT_EQ(reports.back().done, bytes.size());
}

TEST(HashFile, EmptyFileReportsZeroOfZeroOnce) {
  TempDir dir;
  writeFile(dir.file("empty"), "");
  std::vector<Report> reports;
  unsigned char digest[32];
  dulo::hashFile(dir.file("empty"), digest,
                 [&](const char* label, std::uint64_t done, std::uint64_t total) {
                   reports.push_back({label, done, total});
                 });
  // The well-known SHA-256 of no input, written out so that this check does not lean on the Sha256
  // class.
  EXPECT_EQ(hexOf(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A loop that reports after each piece would stay silent here, since there is no piece; one
  // report is still required.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].done, 0u);
  EXPECT_EQ(reports[0].total, 0u);
  dulo::hashFile(dir.file("empty"), digest, {});  // no progress callable at all
}

// The first progress report comes after the first 4 MiB; cutting the file
// there makes the next read come back short.
TEST(HashFile, FileThatShrinksWhileReadIsAnError) {
  TempDir dir;
  const std::string path = dir.file("shrinking.bin");
  writeFile(path, patternBytes(12 * 1048576, 4));
  // Zeroed beforehand, so that the check at the end can tell an untouched digest from a written
  // one.
  unsigned char digest[32] = {};
  const std::string error = errorOf([&] {
    dulo::hashFile(path, digest, [&](const char*, std::uint64_t, std::uint64_t) {
      // The file starts at 12 MiB. After 4 MiB are read, the cut to 5 MiB leaves 1 MiB where more
      // is expected. Accepting that short read as the end would give a digest of a file that never
      // existed as such.
      ASSERT_EQ(::truncate(path.c_str(), 5 * 1048576), 0);
    });
  });
  EXPECT_EQ(error, path + " shrank while being hashed");
  EXPECT_EQ(hexOf(digest), std::string(64, '0'));  // not written
}

TEST(HashFile, StopsWhenCancelledAndNamesAMissingFile) {
  TempDir dir;
  writeFile(dir.file("data"), patternBytes(1000));
  unsigned char digest[32];
  // The flag outlives the call, so it is lowered right after it. errorOf turns the exception into
  // text, which is why the line that lowers it is reached; a flag left up would also spoil the
  // missing-file check below and later tests.
  dulo::Cancel::flag().store(true);
  const std::string cancelled = errorOf([&] { dulo::hashFile(dir.file("data"), digest, {}); });
  dulo::Cancel::flag().store(false);
  // The file has only 1000 bytes, so the flag must be looked at even when a single read would
  // finish the job.
  EXPECT_EQ(cancelled, "canceled");
  EXPECT_EQ(errorOf([&] { dulo::hashFile(dir.file("missing"), digest, {}); }),
            "cannot open " + dir.file("missing") + ": " + dulo::test::systemText(ENOENT));
}

// A pipe would hang the open (or, with a writer, give the digest of nothing),
// a device the digest of what it produces. The test holds the pipe open for
// writing, so that a hash that opened it would not hang but print a digest.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, HashFile, RefusesAnythingButARegularFile, "FIFOs and symbolic links")
#else
TEST(HashFile, RefusesAnythingButARegularFile) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing alone, without blocking, fails while nobody reads it. Opening it
  // for both directions succeeds on Linux without a second party.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::symlink(fifo.c_str(), dir.file("link").c_str()), 0);
  // The link leads to the pipe, so it has to be judged by its target. The devices and the folder
  // do exist, yet they get the same message as a missing file, and the digest stays zero.
  for (const std::string& path : {fifo, dir.file("link"), std::string("/dev/zero"),
                                  std::string("/dev/null"), dir.path()}) {
    unsigned char digest[32] = {};
    EXPECT_EQ(errorOf([&] { dulo::hashFile(path, digest, {}); }), "File not found: " + path);
    EXPECT_EQ(hexOf(digest), std::string(64, '0'));
  }
  ::close(writer);
}
#endif

// The expected text is the published SHA-256 test value for abc, spelled out whole to pin the
// lower-case digits, the two spaces and the line feed.
TEST(ChecksumLine, IsDigestTwoSpacesNameAndLineFeed) {
  unsigned char digest[32];
  dulo::Sha256::digest("abc", 3, digest);
  EXPECT_EQ(dulo::checksumLine(digest, "x"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  x\n");
}

// A name that would break the line is written escaped, the line marked by a
// leading backslash, as sha256sum writes it.
TEST(ChecksumLine, EscapesBackslashesAndLineBreaksLikeSha256sum) {
  unsigned char digest[32];
  dulo::Sha256::digest("abc", 3, digest);
  const std::string hex = hexOf(digest);
  // The name made of a backslash and a line feed turns into four characters: two backslashes, then
  // a backslash and an n. The name that already contains a backslash followed by an n only gets
  // that backslash doubled, so the two stay distinct when read back. A name that needs no escape
  // gets no mark either.
  const std::pair<std::string, std::string> kCases[] = {
      {"a\nb", kMark + hex + "  a\\nb\n"},
      {"c\\d", kMark + hex + "  c\\\\d\n"},
      {"e\rf", kMark + hex + "  e\\rf\n"},
      {"\\\n", kMark + hex + "  \\\\\\n\n"},
      {"n and \\n", kMark + hex + "  n and \\\\n\n"},
      {"plain name", hex + "  plain name\n"},
  };
  for (const auto& [name, line] : kCases) EXPECT_EQ(dulo::checksumLine(digest, name), line) << name;
}

TEST(ChecksumFileNames, SuffixAndTest) {
  EXPECT_EQ(dulo::sha256FileFor("dir/a.bin"), "dir/a.bin.sha256");
  struct Case {
    const char* path;
    bool isChecksumFile;
  };
  // The suffix counts in either case, but only at the end of the last path component and with
  // something in front of it. So .sha256 alone is no checksum file, nor is a path that ends in a
  // slash or has the suffix on a folder.
  const Case kCases[] = {{"a.sha256", true},   {"a/B.SHA256", true},    {"x.Sha256", true},
                         {".sha256", false},   {"sha256", false},       {"a.sha256.txt", false},
                         {"a.sha256/", false}, {"dir.sha256/b", false}, {"", false}};
  for (const Case& c : kCases)
    EXPECT_EQ(dulo::isChecksumFileName(c.path), c.isChecksumFile) << c.path;
}

TEST(WriteChecksumFile, WritesExactlyOneLineAndReplacesTheOldSidecar) {
  TempDir dir;
  const std::string sidecar = dir.file("a.bin.sha256");
  writeFile(sidecar, std::string(500, 'z'));  // longer than the new line
  unsigned char digest[32];
  dulo::Sha256::digest("abc", 3, digest);
  dulo::writeChecksumFile(sidecar, digest, "a.bin");
  // Writing over the old 500 bytes without emptying the file would leave a tail of z after the new
  // line.
  EXPECT_EQ(readFile(sidecar), dulo::checksumLine(digest, "a.bin"));
  // The temporary file has to be gone too, having become the sidecar by a rename.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.bin.sha256"});
}

// A link planted at the temporary name is removed, never written through.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, WriteChecksumFile, ALinkAtTheTemporaryNameIsNotFollowed, "symbolic links")
#else
TEST(WriteChecksumFile, ALinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  const std::string sidecar = dir.file("a.bin.sha256");
  writeFile(dir.file("victim"), "keep me");
  // The temporary name is the sidecar's with .tmp added. Opening it through this link would empty
  // the victim, and the rename would then put the link itself in the sidecar's place.
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), (sidecar + ".tmp").c_str()), 0);
  unsigned char digest[32];
  dulo::Sha256::digest("abc", 3, digest);
  dulo::writeChecksumFile(sidecar, digest, "a.bin");
  EXPECT_EQ(readFile(sidecar), dulo::checksumLine(digest, "a.bin"));
  EXPECT_EQ(readFile(dir.file("victim")), "keep me");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.bin.sha256", "victim"}));
}
#endif

TEST(WriteChecksumFile, FailureLeavesTheOldSidecarUntouched) {
  TempDir dir;
  const std::string sidecar = dir.file("a.sha256");
  writeFile(sidecar, "old contents\n");
  unsigned char digest[32] = {};
  // The temporary name is taken by a directory, so the new line cannot be written.
  ASSERT_TRUE(std::filesystem::create_directory(sidecar + ".tmp"));
  // Just that an error is raised matters here, not its text. The old sidecar survives because it
  // is replaced only after the new line has been written in full.
  EXPECT_NE(errorOf([&] { dulo::writeChecksumFile(sidecar, digest, "a"); }), "");
  EXPECT_EQ(readFile(sidecar), "old contents\n");
  ::rmdir((sidecar + ".tmp").c_str());
  // A sidecar path that is a directory: the rename fails and the temporary goes.
  const std::string taken = dir.file("taken.sha256");
  // Here the temporary file can be written and the failure comes one step later, as a file cannot
  // be renamed over a folder. That makes removing the temporary file part of the error path.
  ASSERT_TRUE(std::filesystem::create_directory(taken));
  EXPECT_NE(errorOf([&] { dulo::writeChecksumFile(taken, digest, "a"); }), "");
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_FALSE(std::filesystem::exists(taken + ".tmp"));
}

// Sidecars written here pass sha256sum's own check, names with spaces included.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, Sidecars, AcceptedBySha256sum, "sha256sum, the reference, is a Linux tool")
#else
TEST(Sidecars, AcceptedBySha256sum) {
  TempDir dir;
  for (const std::string name : {"plain.bin", "with space.bin", "empty"}) {
    writeFile(dir.file(name), name == "empty" ? "" : patternBytes(70000, 5));
    unsigned char digest[32];
    dulo::hashFile(dir.file(name), digest, {});
    // The line carries the bare name, not the path: sha256sum -c looks names up from its working
    // folder, and shellIn changes into that folder first.
    dulo::writeChecksumFile(dulo::sha256FileFor(dir.file(name)), digest, name);
    const auto [status, output] = shellIn(dir.path(), "sha256sum -c '" + name + ".sha256'");
    EXPECT_EQ(status, 0) << output;
    // The error output is part of this text, so a warning about the line's format would fail the
    // comparison even with an exit status of 0.
    EXPECT_EQ(output, name + ": OK\n");
  }
}
#endif

// Lines written by sha256sum in text mode ("  ") and binary mode (" *").
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, Sidecars, ReadsLinesWrittenBySha256sum,
                  "sha256sum, the reference, is a Linux tool")
#else
TEST(Sidecars, ReadsLinesWrittenBySha256sum) {
  TempDir dir;
  const std::vector<std::string> names = {"one.bin", "two words.bin", "three"};
  std::string files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The sizes are 1, 1001 and 2001 bytes, each with its own seed, so the digests differ and
    // entries returned in the wrong order would show.
    writeFile(dir.file(names[i]), patternBytes(1000 * i + 1, static_cast<unsigned>(i)));
    files += " '" + names[i] + "'";
  }
  // Both rounds write the same sums.sha256; the shell's redirection empties it before the second.
  for (const std::string mode : {"--text", "--binary"}) {
    const auto [status, output] =
        shellIn(dir.path(), "sha256sum " + mode + files + " > sums.sha256");
    ASSERT_EQ(status, 0) << output;
    const std::vector<dulo::ChecksumEntry> entries =
        dulo::readChecksumFile(dir.file("sums.sha256"));
    ASSERT_EQ(entries.size(), names.size()) << mode;
    for (std::size_t i = 0; i < names.size(); ++i) {
      unsigned char digest[32];
      dulo::hashFile(dir.file(names[i]), digest, {});
      EXPECT_EQ(entries[i].name, names[i]) << mode;
      EXPECT_EQ(entries[i].hex, hexOf(digest)) << mode;
    }
  }
}
#endif

// Names with a line feed, a carriage return or a backslash, both ways: a
// sidecar written here is the line sha256sum writes and passes its check, and
// the lines sha256sum writes read back to the names.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, Sidecars, EscapedNamesAgreeWithSha256sum,
                  "sha256sum, the reference, is a Linux tool")
#else
TEST(Sidecars, EscapedNamesAgreeWithSha256sum) {
  TempDir dir;
  // The last name is a backslash, an n, a real line feed and a backslash. It puts something that
  // looks like an escape next to a character that needs one, and ends in the character that starts
  // escapes.
  const std::vector<std::string> names = {"new\nline", "back\\slash", "cr\rname", "\\n\n\\"};
  std::string quoted;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    writeFile(dir.file(name), patternBytes(5000 + i, static_cast<unsigned>(i)));
    unsigned char digest[32];
    dulo::hashFile(dir.file(name), digest, {});
    // The sidecar is numbered instead of named after its file, so it can be passed to the shell
    // without quotes.
    const std::string sidecar = "sum" + std::to_string(i) + ".sha256";
    dulo::writeChecksumFile(dir.file(sidecar), digest, name);
    // Within single quotes the shell passes line breaks and backslashes on unchanged. This holds
    // only as long as no name contains a single quote.
    const auto [written, byTool] = shellIn(dir.path(), "sha256sum '" + name + "'");
    ASSERT_EQ(written, 0) << byTool;
    EXPECT_EQ(readFile(dir.file(sidecar)), byTool) << i;
    const auto [status, output] = shellIn(dir.path(), "sha256sum -c " + sidecar);
    EXPECT_EQ(status, 0) << output;
    quoted += " '" + name + "'";
  }
  // The opposite direction: sha256sum writes one file with a line for each name, and the reader
  // has to undo the escapes and keep the order.
  const auto [status, output] = shellIn(dir.path(), "sha256sum" + quoted + " > all.sha256");
  ASSERT_EQ(status, 0) << output;
  const std::vector<dulo::ChecksumEntry> entries = dulo::readChecksumFile(dir.file("all.sha256"));
  ASSERT_EQ(entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(entries[i].name, names[i]) << i;
    EXPECT_EQ(entries[i].hex, digestHexOf(readFile(dir.file(names[i])))) << i;
  }
}
#endif

// Any 64 hexadecimal digits would do for the parser tests: the reader returns what the line says
// and does not look for the named file, which these tests never create.
const std::string kHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Parses the text by way of a real file, as the reader takes a path. The fixed name s.sha256 is
// what the expected error messages below repeat, without the folder.
std::vector<dulo::ChecksumEntry> readText(const std::string& text) {
  TempDir dir;
  writeFile(dir.file("s.sha256"), text);
  return dulo::readChecksumFile(dir.file("s.sha256"));
}

TEST(ReadChecksumFile, AcceptedLineForms) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;  // hex, name
  };
  std::string upper = kHex;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A marker is looked for only straight after a single space. In the line with two spaces and
  // *a.bin both separator characters are used up, so the star belongs to the name; with one space
  // and **a only the first star goes. Other separators get the lenient reading, which also trims
  // spaces and CRs at the end. Upper-case digits come back in lower case, so callers can compare
  // digests as plain text.
  const Case kCases[] = {
      {"one space, one-character name", kHex + " x", {{kHex, "x"}}},
      {"binary marker", kHex + " *name.bin\n", {{kHex, "name.bin"}}},
      {"question marker", kHex + " ?name.bin\n", {{kHex, "name.bin"}}},
      {"tabs", kHex + "\t\tname\n", {{kHex, "name"}}},
      {"no separator", kHex + "name\n", {{kHex, "name"}}},
      {"spaces kept inside the name", kHex + "  a  b c\n", {{kHex, "a  b c"}}},
      {"upper-case digits", upper + "  n\n", {{kHex, "n"}}},
      {"no final line feed", kHex + "  a\n" + kHex + "  b", {{kHex, "a"}, {kHex, "b"}}},
      {"trailing spaces and CRs, one space", kHex + " a \r \r\n", {{kHex, "a"}}},
      // The form sha256sum writes: the name is everything after the two
      // characters, blanks included, less the CR of a CR-LF line end.
      {"leading space", kHex + "   a.bin\n", {{kHex, " a.bin"}}},
      {"trailing space", kHex + "  a.bin \n", {{kHex, "a.bin "}}},
      {"trailing space, CR-LF", kHex + "  a.bin \r\n", {{kHex, "a.bin "}}},
      {"only the last CR goes", kHex + "  a \r \r\n", {{kHex, "a \r "}}},
      {"name of spaces", kHex + "    \n", {{kHex, "  "}}},
      {"star in the name", kHex + "  *a.bin\n", {{kHex, "*a.bin"}}},
      {"question mark in the name", kHex + "  ?a.bin\n", {{kHex, "?a.bin"}}},
      {"binary marker, star in the name", kHex + " **a\n", {{kHex, "*a"}}},
      {"binary marker, leading space", kHex + " * a\n", {{kHex, " a"}}},
      {"tab kept after the separator", kHex + "  \ta\n", {{kHex, "\ta"}}},
      {"escaped, leading space", kMark + kHex + "   a\\nb \n", {{kHex, " a\nb "}}},
      {"escaped", kMark + kHex + "  a\\nb\\\\c\\rd\n", {{kHex, "a\nb\\c\rd"}}},
      {"escaped, binary marker", kMark + kHex + " *\\\\\n", {{kHex, "\\"}}},
      {"escaped line without escapes", kMark + kHex + "  plain\n", {{kHex, "plain"}}},
      {"backslash kept in a plain line", kHex + "  a\\nb\n", {{kHex, "a\\nb"}}},
  };
  for (const Case& c : kCases) {
    const auto entries = readText(c.text);
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.label;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].hex, c.entries[i].first) << c.label;
      EXPECT_EQ(entries[i].name, c.entries[i].second) << c.label;
    }
  }
}

TEST(ReadChecksumFile, CrLfCommentsAndEmptyLinesReadLikePlainLf) {
  const std::string other = std::string(63, '0') + "1";
  const auto plain = readText(kHex + "  a.bin\n" + other + "  b c\n");
  // Adds a comment, an empty line, a line of blanks and a commented-out checksum, all with CR-LF.
  // None of them may become an entry or an error, so two entries remain.
  const auto decorated = readText("# made by hand\r\n\r\n" + kHex + "  a.bin\r\n   \r\n#" + other +
                                  "  x\r\n" + other + "  b c\r\n");
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(decorated.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(decorated[i].hex, plain[i].hex);
    EXPECT_EQ(decorated[i].name, plain[i].name);
  }
}

TEST(ReadChecksumFile, RejectedFiles) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  };
  // Swaps the eleventh digit for a g and keeps the length at 64, so only a check of the digits
  // themselves can reject it.
  const std::string badDigit = kHex.substr(0, 10) + "g" + kHex.substr(11);
  // The message depends on how far a line gets. The six characters of abc and x are too short to
  // be an entry and give a malformed line; 63 digits with two spaces and a name are long enough,
  // but give a malformed checksum. A marker with nothing after it is a missing name. Quoted lines
  // lose spaces and CRs at their end, but keep tabs. One bad line rejects the file, including the
  // good entries before it.
  const Case kCases[] = {
      {"only the separator after the digest", kHex + "  \n", "malformed line in s.sha256: " + kHex},
      {"only spaces after one space", kHex + " \n", "malformed line in s.sha256: " + kHex},
      {"short line", "abc  x\n", "malformed line in s.sha256: abc  x"},
      {"digest one digit short", kHex.substr(1) + "  x\n",
       "malformed checksum in s.sha256: " + kHex.substr(1) + "  x"},
      {"not hexadecimal", badDigit + "  x \r\n",
       "malformed checksum in s.sha256: " + badDigit + "  x"},
      {"two tabs, no name", kHex + "\t\t\n", "missing file name in s.sha256: " + kHex + "\t\t"},
      {"marker, no name", kHex + " *\n", "missing file name in s.sha256: " + kHex + " *"},
      {"bad line after good ones", kHex + "  a\nnonsense\n",
       "malformed line in s.sha256: nonsense"},
      {"escape sha256sum never writes", kMark + kHex + "  a\\tb\n",
       "malformed line in s.sha256: \\" + kHex + "  a\\tb"},
      {"escaped name ends in a backslash", kMark + kHex + "  a\\\n",
       "malformed line in s.sha256: \\" + kHex + "  a\\"},
      {"escaped line one digit short", kMark + kHex.substr(1) + "  x\n",
       "malformed checksum in s.sha256: \\" + kHex.substr(1) + "  x"},
      {"only comments", "# nothing\n#\n\n", "no checksums in s.sha256"},
      {"empty file", "", "no checksums in s.sha256"},
  };
  for (const Case& c : kCases) EXPECT_EQ(errorOf([&] { readText(c.text); }), c.error) << c.label;
}

TEST(ReadChecksumFile, RefusesFilesOver16MiB) {
  TempDir dir;
  const std::string path = dir.file("big.sha256");
  writeFile(path, kHex + "  a\n");
  // Extending by truncate fills up with zero bytes, so the file reaches one byte over the limit
  // without that much being written.
  ASSERT_EQ(::truncate(path.c_str(), 16 * 1048576 + 1), 0);
  EXPECT_EQ(errorOf([&] { dulo::readChecksumFile(path); }),
            "not a checksum file (too large): big.sha256");
  // One byte less is exactly 16 MiB, which is still allowed. The message quotes the huge bad line,
  // so only its beginning is compared.
  ASSERT_EQ(::truncate(path.c_str(), 16 * 1048576), 0);
  // At the limit the file is read: the zero bytes after the first line are
  // one long bad line.
  EXPECT_EQ(
      errorOf([&] { dulo::readChecksumFile(path); }).rfind("malformed checksum in big.sha256: ", 0),
      0u);
}

}  // namespace
