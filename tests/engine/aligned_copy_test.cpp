// The aligned copy: every stretch the damaged file still holds lands at its
// protected position, gaps read as zero, an embedded container follows the
// protected size, and the source is never its own target.
#include "engine/ops/aligned_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/safe_replace.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::patternBytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

// More than one 4 MiB chunk, and not a multiple of anything.
constexpr uint64_t P = 4194304 + 70001;

Alignment make(std::vector<Span> spans, uint64_t fileSize) {
  Alignment a;
  a.spans = std::move(spans);
  a.fileSize = fileSize;
  a.protectedSize = P;
  return a;
}

int64_t s(uint64_t v) { return int64_t(v); }

std::string zeroed(std::string bytes, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i) bytes[i] = '\0';
  return bytes;
}

TEST(AlignedCopy, PutsEveryStretchAtItsProtectedPosition) {
  const std::string original = patternBytes(P, 7);
  const std::string junk(10, 'J');
  const std::string container = patternBytes(70000, 9);  // stands for an embedded container
  const std::string tail(32, 'T');
  const uint64_t a = 3 * 1048576 + 17;  // where the middle is cut or grown
  const uint64_t c = 5000;              // bytes cut out there
  struct Case {
    const char* name;
    std::string file;
    Alignment alignment;
    uint64_t targetSize;
    std::string expected;
  };
  const Case kCases[] = {
      {"exact", original, Alignment::identity(P), P, original},
      {"lost end", original.substr(0, P - 300), make({{0, s(P - 300), 0}}, P - 300), P,
       zeroed(original, P - 300, P)},
      {"lost start", original.substr(100), make({{100, s(P), 100}}, P - 100), P,
       zeroed(original, 0, 100)},
      {"inserted start", junk + original, make({{0, s(P), -10}}, P + 10), P, original},
      {"appended junk", original + junk, make({{0, s(P + 10), 0}}, P + 10), P, original},
      {"middle cut", original.substr(0, a) + original.substr(a + c),
       make({{0, s(a), 0}, {s(a + c), s(P), s(c)}}, P - c), P, zeroed(original, a, a + c)},
      {"middle insertion", original.substr(0, a) + junk + original.substr(a),
       make({{0, s(a), 0}, {s(a), s(P), -10}}, P + 10), P, original},
      {"longer than the target", junk + original + junk + junk,
       make({{0, s(P + 20), -10}}, P + 30), P, original},
      {"embedded, exact", original + container + tail, make({{0, s(P), 0}}, P),
       P + container.size() + tail.size(), original + container + tail},
      {"embedded, lost start", original.substr(100) + container + tail,
       make({{100, s(P), 100}}, P - 100), P + container.size() + tail.size(),
       zeroed(original, 0, 100) + container + tail},
      {"embedded, middle cut", original.substr(0, a) + original.substr(a + c) + container,
       make({{0, s(a), 0}, {s(a + c), s(P), s(c)}}, P - c), P + container.size(),
       zeroed(original, a, a + c) + container},
      // A span that stops short of the protected size (a hand-given shift):
      // the container still goes right after the protected size.
      {"embedded, short last span", original.substr(0, P - 200) + container,
       make({{0, s(P - 200), 0}}, P - 200), P + container.size(),
       zeroed(original, P - 200, P) + container},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string source = dir.file("data.bin");
    const std::string target = dir.file("data.bin.repaired.tmp");
    writeFile(source, k.file);
    std::vector<std::uint64_t> totals;
    uint64_t lastDone = 0;
    buildAlignedCopy(source, target, k.alignment, k.targetSize, "Copying",
                     [&](const char* label, uint64_t done, uint64_t total) {
                       EXPECT_STREQ(label, "Copying");
                       lastDone = done;
                       totals.push_back(total);
                     });
    const std::string copy = readFile(target);
    ASSERT_EQ(copy.size(), k.expected.size());
    EXPECT_TRUE(copy == k.expected);
    EXPECT_EQ(readFile(source), k.file);  // the source is only read
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(lastDone, totals.back());  // the last report says everything was done
  }
}

TEST(AlignedCopy, SourceEndingEarlyLeavesZeros) {
  TempDir dir;
  const std::string original = patternBytes(P, 3);
  // The alignment says the file holds all of the protected data after 100
  // lost bytes, but the file is shorter than that by now.
  writeFile(dir.file("d"), original.substr(100, 5000));
  buildAlignedCopy(dir.file("d"), dir.file("t"), make({{100, s(P), 100}}, P - 100), P, "Copying",
                   {});
  const std::string expected = zeroed(zeroed(original, 0, 100), 5100, P);
  EXPECT_TRUE(readFile(dir.file("t")) == expected);
}

TEST(AlignedCopy, ReplacesAnOlderTarget) {
  TempDir dir;
  const std::string original = patternBytes(20000, 4);
  writeFile(dir.file("d"), original.substr(10));
  writeFile(dir.file("t"), patternBytes(P, 5));  // a stale copy, longer than the new one
  buildAlignedCopy(dir.file("d"), dir.file("t"),
                   [] {
                     Alignment a;
                     a.spans = {{10, 20000, 10}};
                     a.fileSize = 19990;
                     a.protectedSize = 20000;
                     return a;
                   }(),
                   20000, "Copying", {});
  EXPECT_TRUE(readFile(dir.file("t")) == zeroed(original, 0, 10));
}

// The source must never be opened as the target: creating the target empties
// it. Both the plain copy and the copy through spans refuse, also when the
// target is another name for the source.
TEST(AlignedCopy, RefusesToCopyOntoItsSource) {
  struct Case {
    const char* name;
    Alignment alignment;
  };
  const Case kCases[] = {
      {"plain copy", Alignment::identity(P)},
      {"through spans", make({{100, s(P), 100}}, P - 100)},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string original = patternBytes(k.alignment.fileSize, 2);
    writeFile(dir.file("d"), original);
    std::filesystem::create_hard_link(dir.file("d"), dir.file("other-name"));
    for (const std::string& target : {dir.file("d"), dir.file("other-name")}) {
      const std::string message = test::errorOf(
          [&] { buildAlignedCopy(dir.file("d"), target, k.alignment, P, "Copying", {}); });
      EXPECT_EQ(message, "cannot copy " + dir.file("d") + " to " + target +
                             ": source and target are the same file");
      EXPECT_TRUE(readFile(dir.file("d")) == original);
    }
  }
}

// While it is built the copy is the repair's own: private and writable
// whatever the source grants (a read-only source included) and whatever a
// stale copy granted; the repair gives it the source's bits at the end. A
// link planted at the copy's name is removed, never written through.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, AlignedCopy, TheCopyIsPrivateAndWritableWhileItIsBuilt,
                  "POSIX permission bits and symbolic links")
#else
TEST(AlignedCopy, TheCopyIsPrivateAndWritableWhileItIsBuilt) {
  const Alignment kAlignments[] = {Alignment::identity(P), make({{100, s(P), 100}}, P - 100)};
  enum Stale { Nothing, StaleFile, PlantedLink };
  for (const Alignment& alignment : kAlignments) {
    for (const mode_t mode : {mode_t(0444), mode_t(0755), mode_t(0640)}) {
      for (const Stale stale : {Nothing, StaleFile, PlantedLink}) {
        SCOPED_TRACE(testing::Message() << alignment.spans.size() << " " << mode << " " << stale);
        TempDir dir;
        const std::string original = patternBytes(alignment.fileSize, 2);
        writeFile(dir.file("d"), original);
        ASSERT_EQ(::chmod(dir.file("d").c_str(), mode), 0);
        writeFile(dir.file("unrelated"), "keep me");
        ASSERT_EQ(::chmod(dir.file("unrelated").c_str(), 0600), 0);
        if (stale == StaleFile) {
          writeFile(dir.file("t"), "stale");
          ASSERT_EQ(::chmod(dir.file("t").c_str(), 0666), 0);
        }
        if (stale == PlantedLink) {
          ASSERT_EQ(::symlink(dir.file("unrelated").c_str(), dir.file("t").c_str()), 0);
        }
        buildAlignedCopy(dir.file("d"), dir.file("t"), alignment, P, "Copying", {});
        struct stat status {};
        ASSERT_EQ(::lstat(dir.file("t").c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(dir.file("unrelated")), "keep me");
        ASSERT_EQ(::stat(dir.file("unrelated").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(dir.file("d")), original);
      }
    }
  }
}
#endif

// A copy into a target held open goes through its handle on both paths:
// once the name stands for another file, that file keeps its bytes.
TEST(AlignedCopy, AnOpenTargetIsWrittenThroughItsHandleOnly) {
  const std::string original = patternBytes(P, 6);
  struct Case {
    const char* name;
    std::string file;
    Alignment alignment;
    std::string expected;
  };
  const Case kCases[] = {
      {"plain copy", original, Alignment::identity(P), original},
      {"through spans", original.substr(100), make({{100, s(P), 100}}, P - 100),
       zeroed(original, 0, 100)},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    writeFile(dir.file("d"), k.file);
    File target = createWorkFile(dir.file("t"), 0600);
    std::filesystem::rename(dir.file("t"), dir.file("moved"));
    writeFile(dir.file("t"), "somebody else's file");
    buildAlignedCopy(dir.file("d"), target, k.alignment, P, "Copying", {});
    target.close();  // Windows opens no file for reading that is open for deletion
    EXPECT_EQ(readFile(dir.file("t")), "somebody else's file");
    EXPECT_TRUE(readFile(dir.file("moved")) == k.expected);
  }
}

TEST(AlignedCopy, CancelStopsBothPaths) {
  const Alignment kAlignments[] = {Alignment::identity(P), make({{100, s(P), 100}}, P - 100)};
  for (const Alignment& alignment : kAlignments) {
    TempDir dir;
    writeFile(dir.file("d"), patternBytes(alignment.fileSize, 2));
    Cancel::flag() = true;
    EXPECT_THROW(buildAlignedCopy(dir.file("d"), dir.file("t"), alignment, P, "Copying", {}),
                 Cancelled);
    Cancel::flag() = false;
  }
}

TEST(AlignedCopy, MissingSourceIsAnError) {
  TempDir dir;
  EXPECT_THROW(buildAlignedCopy(dir.file("none"), dir.file("t"), Alignment::identity(P), P,
                                "Copying", {}),
               Error);
}

}  // namespace
}  // namespace dulo
