// The self-test's frame: temporary directory choice, test data, comparison and
// the case protocol with its line format.
#include "commands/selftest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/selftest_cases.h"
#include "engine/checksum/crc32.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "support/capturing_sink.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::TempDir;

// Two lower-case digits a byte, high half first, so binary data can be compared with a literal and
// a mismatch stays readable.
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Taken as unsigned char, a byte from 0x80 up stays positive; a negative char would index in
  // front of the digits.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Sets or removes environment variables for one test and puts them back.
class Environment {
 public:
  // A null value removes the variable, while an empty string is handed on as a value. The old
  // state is remembered before either change.
  void set(const char* name, const char* value) {
    remember(name);
    if (value == nullptr) {
      test::removeVariable(name);
    } else {
      test::setVariable(name, value);
    }
  }
  ~Environment() {
    // Backwards, because a name set twice has two entries: the older one holds the state from
    // before the test and must be restored last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        test::setVariable(it->first.c_str(), it->second->c_str());
      } else {
        test::removeVariable(it->first.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* old = std::getenv(name);
    // The value is copied at once, since the pointer from getenv may not survive the next change
    // to the environment. An empty optional means the variable was not set, which differs from set
    // but empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Where no variable names a usable folder: /tmp, which Windows does not
// have, else the current directory.
#ifdef _WIN32
const char* const kLastResort = ".";
#else
const char* const kLastResort = "/tmp";
#endif

TEST(SelfTestFrame, TempDirectoryTakesTheFirstUsableVariable) {
  TempDir a, b;
  // Two ways to be unusable: this path is never created, while the plain file exists but is no
  // directory.
  const std::string missing = a.file("not-there");
  const std::string plainFile = a.file("plain");
  test::writeFile(plainFile, "x");
  struct Case {
    const char* what;
    std::string dir;
    const char* tmpdir;
    const char* temp;
    const char* tmp;
    std::string expected;
  };
  const Case cases[] = {
      {"--dir wins unchecked", "/no/such/dir", a.path().c_str(), nullptr, nullptr, "/no/such/dir"},
      {"TMPDIR first", "", a.path().c_str(), b.path().c_str(), nullptr, a.path()},
      {"TMPDIR not a directory, TEMP is", "", plainFile.c_str(), b.path().c_str(), nullptr,
       b.path()},
      {"TMPDIR empty, TEMP missing, TMP", "", "", missing.c_str(), a.path().c_str(), a.path()},
      {"nothing usable", "", missing.c_str(), "", nullptr, kLastResort},
      {"nothing set", "", nullptr, nullptr, nullptr, kLastResort},
  };
  for (const Case& c : cases) {
    // Built anew in each pass, so its destructor puts the variables back before the next case. All
    // three are set or removed every time, or a value from the calling shell could decide the
    // result.
    Environment env;
    env.set("TMPDIR", c.tmpdir);
    env.set("TEMP", c.temp);
    env.set("TMP", c.tmp);
    EXPECT_EQ(tempDirectory(c.dir), c.expected) << c.what;
  }
}

TEST(SelfTestFrame, TemporaryNamesCarryProcessCounterAndTag) {
  Ctx ctx;
  ctx.dir = "/some/dir";
  ctx.count = 17;
#ifdef _WIN32
  const char* const separator = "\\";
#else
  const char* const separator = "/";
#endif
  const std::string expected = "/some/dir" + std::string(separator) + "dulo-selftest-" +
                               std::to_string(::getpid()) + "-17-payload.bin";
  EXPECT_EQ(tmpName(ctx, "payload"), expected);
}

// Expected bytes come from a separate rendering of the generator in Python.
TEST(SelfTestFrame, TestDataStreamMatchesItsReference) {
  std::string bytes(21, '\0');
  fillTestData(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), 0xC0FFEE + 13);
  EXPECT_EQ(hexOf(bytes), "5338f9d8bc9d8842fa8da5c610fb10855c3877d7bc");

  TempDir dir;
  const std::string three = dir.file("three");
  // Only the lowest byte differs from the constant's: 0x15 XOR 5 is 0x10, then 7c and 4a follow
  // unchanged.
  writeRandomFile(three, 3, 5);
  // The low bytes of 5 XOR 0x9E3779B97F4A7C15, least significant first.
  EXPECT_EQ(hexOf(test::readFile(three)), "107c4a");

  // Zero bytes must still create the file, not skip it.
  const std::string empty = dir.file("empty");
  writeRandomFile(empty, 0, 5);
  EXPECT_TRUE(fs::isRegularFile(empty));
  EXPECT_EQ(fs::fileSize(empty), 0u);
}

TEST(SelfTestFrame, EachChunkStartsFromItsOwnOffset) {
  TempDir dir;
  const std::string path = dir.file("big");
  constexpr std::uint64_t kChunk = 8u << 20;
  // One byte more than a chunk forces a second chunk that holds just that byte.
  writeRandomFile(path, kChunk + 1, 777);
  const std::string bytes = test::readFile(path);
  // Fatal on a mismatch, because back() below must not be called on an empty string.
  ASSERT_EQ(bytes.size(), kChunk + 1);
  // The checksum pins all 8388609 bytes without keeping them in the source.
  EXPECT_EQ(crc32(bytes.data(), bytes.size(), 0), 0xd8302f7au);
  // The one-byte second chunk is the low byte of (seed + 8 MiB) XOR the constant.
  EXPECT_EQ(static_cast<unsigned char>(bytes.back()),
            static_cast<unsigned char>((777 + kChunk) ^ 0x9E3779B97F4A7C15ull));
}

TEST(SelfTestFrame, CorruptWritesTheStartOfTheStream) {
  TempDir dir;
  const std::string target = dir.file("target");
  const std::string fresh = dir.file("fresh");
  writeRandomFile(target, 5000, 1);
  // With the same seed and length as the call to corrupt below, this file holds exactly the bytes
  // that call should write.
  writeRandomFile(fresh, 1001, 99);
  const std::string before = test::readFile(target);
  corrupt(target, 2000, 1001, 99);
  const std::string after = test::readFile(target);
  ASSERT_EQ(after.size(), before.size());
  // The write covers 2000 up to 3001 (2000 + 1001), so the bytes on both sides of it must be
  // unchanged.
  EXPECT_EQ(after.substr(0, 2000), before.substr(0, 2000));
  EXPECT_EQ(after.substr(2000, 1001), test::readFile(fresh));
  EXPECT_EQ(after.substr(3001), before.substr(3001));

  // Past the end the file grows.
  corrupt(target, 4990, 20, 3);
  // 4990 + 20 is 5010, ten bytes beyond the old end at 5000.
  EXPECT_EQ(fs::fileSize(target), 5010u);
}

TEST(SelfTestFrame, SameContentComparesLengthAndEveryPiece) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), e1 = dir.file("e1"), e2 = dir.file("e2");
  constexpr std::uint64_t kSize = (4u << 20) + 100;  // two pieces
  writeRandomFile(a, kSize, 7);
  writeRandomFile(b, kSize, 7);
  EXPECT_TRUE(sameContent(a, b));
  // A comparison that stopped after the first piece would miss this one.
  corrupt(b, kSize - 1, 1, 1234);  // one byte in the second piece
  EXPECT_FALSE(sameContent(a, b));
  // The same seed gives the same bytes as far as they go, so only the length tells the files
  // apart.
  writeRandomFile(b, kSize - 1, 7);  // a prefix of a
  EXPECT_FALSE(sameContent(a, b));
  writeRandomFile(e1, 0, 1);
  writeRandomFile(e2, 0, 2);
  EXPECT_TRUE(sameContent(e1, e2));
  // A file that cannot be read is an error, not a difference.
  EXPECT_THROW(sameContent(a, dir.file("missing")), Error);
}

// The text is returned only if the action returns; an exception that leaves it takes the captured
// output along.
std::string runCapturing(const std::function<void(Sink&)>& action) {
  test::CapturingSink sink;
  action(sink);
  return sink.text();
}

TEST(SelfTestProtocol, CaseLinesPadNamesAndWordFailures) {
  TempDir dir;
  Ctx ctx;
  ctx.dir = dir.path();
  std::string madeFile;
  const std::string out = runCapturing([&](Sink& sink) {
    // The sink lives only as long as this call, so ctx.sink must not be used after it; the checks
    // below read just the counters.
    ctx.sink = &sink;
    detail::caseProtocol(ctx, "short", [](detail::CaseRun& run) { run.note = "all good"; });
    // Thrown before a note is set, so the line has the reason alone. The next case sets its note
    // first and keeps it in front of the reason.
    detail::caseProtocol(ctx, "fails at once", [](detail::CaseRun&) {
      throw Error("broken");
    });
    detail::caseProtocol(ctx, "fails late", [&](detail::CaseRun& run) {
      madeFile = tmpName(ctx, "x");
      run.cleanup.push_back(madeFile);
      // Listed for cleanup but never created: removing it must not disturb the case or its line.
      run.cleanup.push_back(tmpName(ctx, "never-made"));
      writeRandomFile(madeFile, 10, 1);
      run.note = "10 B";
      throw std::runtime_error("standard too");
    });
    detail::crcCase(ctx, "a case name that is longer than the column is wide",
                    [] { return std::string("note"); });
  });
  // Names are padded to 38 characters and followed by a space. A longer name is not cut and pushes
  // its result to the right.
  EXPECT_EQ(out,
            "  short                                  ok    all good\n"
            "  fails at once                          FAIL  FAILED: broken\n"
            "  fails late                             FAIL  10 B, FAILED: standard too\n"
            "  a case name that is longer than the column is wide ok    note\n");
  // Failed cases count too, and so does the one run through crcCase. The number is raised before a
  // case's body runs, hence the 3 in the third case's file name.
  EXPECT_EQ(ctx.count, 4u);
  EXPECT_EQ(ctx.failures, 2);
  EXPECT_NE(madeFile.find("-3-x.bin"), std::string::npos) << madeFile;
  EXPECT_FALSE(fs::exists(madeFile)) << "a failed case leaves its files behind";
}

TEST(SelfTestProtocol, CancelledRunStopsAtTheNextCaseAndNeverPasses) {
  TempDir dir;
  detail::SelfTestFaults faults;
  int started = 0;
  // Called before each case. The third call raises the flag yet still answers true, so it is the
  // flag and not the filter that keeps the third case from running.
  faults.runsCase = [&](const std::string&) {
    // The flag goes up after the second case, as a signal between two cases.
    if (++started == 3) Cancel::flag().store(true);
    return true;
  };
  std::string out;
  bool cancelled = false;
  out = runCapturing([&](Sink& sink) {
    // Caught inside the action so that the text written before the exception, the summary
    // included, is still returned.
    try {
      detail::runSelfTest(dir.path(), false, sink, faults);
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  // The flag outlives this test and would cancel later ones in the same process, so it is lowered
  // before any check.
  Cancel::flag().store(false);
  EXPECT_TRUE(cancelled);
  // The summary counts the two finished cases and says FAILED although none of them failed: a run
  // cut short must not read as a pass.
  EXPECT_NE(out.find("\nFAILED: 2 cases, 0 failure(s), "), std::string::npos) << out;
  EXPECT_EQ(out.find("CRC-32 (every length"), std::string::npos) << out;
}

}  // namespace
}  // namespace dulo
