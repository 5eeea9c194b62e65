// Part of selftest_cases.h.
// The frame every self-test case shares: temporary names and directory, the
// test-data stream, file comparison and the case protocol.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "commands/hold_point.h"
#include "commands/selftest.h"
#include "commands/selftest_cases.h"
#include "engine/io/cancel.h"
#include "engine/io/environment.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

// Test data is made and written in pieces of this size, so memory does not
// grow with the file.
constexpr std::uint64_t kChunkBytes = std::uint64_t{8} << 20;
// Size of the pieces sameContent reads, one from each file, so comparing takes at most twice this
// much buffer.
constexpr std::uint64_t kCompareBytes = std::uint64_t{4} << 20;

// An unset variable, an empty one and one that names no directory are treated alike, which lets
// tempDirectory go on to the next candidate.
bool usableDirectory(const std::optional<std::string>& value) {
  return value && !value->empty() && fs::isDirectory(*value);
}

}  // namespace

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// A directory given by the caller wins and is returned unchecked. Otherwise the first usable
// variable is taken, in the order listed, and the current directory is the last resort.
std::string tempDirectory(const std::string& dir) {
  if (!dir.empty()) return dir;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const std::optional<std::string> value = environmentVariable(name);
    if (usableDirectory(value)) return *value;
  }
#ifndef _WIN32
  if (fs::isDirectory("/tmp")) return "/tmp";
#endif
  return ".";
}

// Process id and case number keep parallel runs and successive cases apart. Process 1234 in case 7
// with the tag "payload" gets dulo-selftest-1234-7-payload.bin. The same tag within one case gives
// the same path again.
std::string tmpName(const Ctx& ctx, const std::string& tag) {
  // A directory problem recorded earlier surfaces here, inside the case body, so it is reported as
  // a failure of each case that asks for a name.
  if (!ctx.dirError.empty()) throw Error(ctx.dirError);
  return fs::join(ctx.dir, format("dulo-selftest-%d-%u-%s.bin", processId(),
                                  static_cast<unsigned>(ctx.count), tag.c_str()));
}

// An xorshift128+ generator: the same x gives the same bytes on any machine, because words are
// split with shifts and not copied from memory.
void fillTestData(unsigned char* out, std::size_t length, std::uint64_t x) {
  std::uint64_t s0 = x ^ 0x9E3779B97F4A7C15ull;
  // Always odd, so the state cannot be all zero, from which the generator would never get away.
  std::uint64_t s1 = 2 * x + 1;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const std::uint64_t t = s0 ^ (s0 << 23);
    const std::uint64_t next = t ^ (t >> 17) ^ s1 ^ (s1 >> 26);
    const std::uint64_t word = s1 + next;
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<unsigned char>(word >> (8 * k));
    s0 = s1;
    s1 = next;
  }
  // The last 1 to 7 bytes come straight from the state. For a 2-byte file the loop above never
  // runs and both bytes are taken from the initial s0.
  for (int k = 0; i < length; ++i, ++k) out[i] = static_cast<unsigned char>(s0 >> (8 * k));
}

// A size of 0 skips the loop and leaves an empty file.
void writeRandomFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  File file;
  file.open(path, File::Mode::Create);
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min(size, kChunkBytes)));
  for (std::uint64_t offset = 0; offset < size; offset += kChunkBytes) {
    const std::size_t length = static_cast<std::size_t>(std::min(kChunkBytes, size - offset));
    // Each chunk starts from its own state, so any chunk can be made alone.
    fillTestData(chunk.data(), length, seed + offset);
    file.writeAt(offset, chunk.data(), length);
  }
  file.flush();
  file.close();
}

// Overwrites in place, so the file keeps its length as long as the range lies inside it. The
// replacement is built in memory in one piece, which suits short ranges.
void corrupt(const std::string& path, std::uint64_t offset, std::uint64_t count,
             std::uint64_t seed) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
  fillTestData(bytes.data(), bytes.size(), seed);
  File file;
  file.open(path, File::Mode::ReadWrite);
  file.writeAt(offset, bytes.data(), bytes.size());
  file.close();
}

bool sameContent(const std::string& a, const std::string& b) {
  File first;
  File second;
  first.open(a, File::Mode::Read);
  second.open(b, File::Mode::Read);
  const std::uint64_t size = first.size();
  // Equal sizes are what allow one length to serve both reads below. Two empty files count as
  // equal.
  if (second.size() != size) return false;
  std::vector<unsigned char> left(static_cast<std::size_t>(std::min(size, kCompareBytes)));
  std::vector<unsigned char> right(left.size());
  for (std::uint64_t offset = 0; offset < size; offset += kCompareBytes) {
    const std::size_t length = static_cast<std::size_t>(std::min(kCompareBytes, size - offset));
    first.readAt(offset, left.data(), length);
    second.readAt(offset, right.data(), length);
    if (!std::equal(left.begin(), left.begin() + length, right.begin())) return false;
  }
  return true;
}

namespace detail {

namespace {

// Deletes a case's files however its body ended.
struct CleanupGuard {
  // A reference, so paths the body adds after the guard was made are deleted too. The list must
  // outlive the guard.
  const std::vector<std::string>& paths;
  ~CleanupGuard() {
    for (const std::string& path : paths) {
      try {
        fs::remove(path);
      } catch (...) {
        // A file that cannot be deleted must not turn into a failed case.
      }
    }
  }
};

// Without a sink the case also passes no hold point.
void printCaseLine(const Ctx& ctx, const std::string& name, bool passed, const std::string& note) {
  if (ctx.sink == nullptr) return;
  const std::string line = format("  %-38s %s  %s", name.c_str(), passed ? "ok  " : "FAIL", note.c_str());
  ctx.sink->line(line);
  holdPoint(line);
}

}  // namespace

// Runs one case: an exception from the body becomes a FAIL line and a counted failure, and the
// next case can still run. The files are deleted on return, after the line was printed, so they
// still exist at the hold point.
void caseProtocol(Ctx& ctx, const std::string& name, const std::function<void(CaseRun&)>& body) {
  if (ctx.faults != nullptr && ctx.faults->runsCase && !ctx.faults->runsCase(name)) return;
  if (Cancel::flag().load()) throw Cancelled();
  // Counted before the body runs, because tmpName puts the number into file names. A case skipped
  // above uses up no number.
  ++ctx.count;
  CaseRun run;
  // Declared after run, so it is destroyed first, while the list it refers to is still alive.
  const CleanupGuard cleanup{run.cleanup};
  bool passed = true;
  try {
    body(run);
  } catch (const std::exception& e) {
    passed = false;
    // Whatever the body had noted before it threw stays in front of the message.
    if (!run.note.empty()) run.note += ", ";
    run.note += "FAILED: ";
    run.note += e.what();
  }
  printCaseLine(ctx, name, passed, run.note);
  if (!passed) ++ctx.failures;
}

// For cases that need no files: the returned text becomes the note, and a body that throws leaves
// just the failure message.
void crcCase(Ctx& ctx, const std::string& name, const std::function<std::string()>& body) {
  caseProtocol(ctx, name, [&](CaseRun& run) { run.note = body(); });
}

// An empty list in faults means no replacement, and the kernels reported by crc32Variants are
// used.
std::vector<Crc32Variant> crcKernels(const Ctx& ctx) {
  if (ctx.faults != nullptr && !ctx.faults->crcKernels.empty()) return ctx.faults->crcKernels;
  const Crc32Variant* list = nullptr;
  const std::size_t count = crc32Variants(list);
  return std::vector<Crc32Variant>(list, list + count);
}

}  // namespace detail
}  // namespace dulo
