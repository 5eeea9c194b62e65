// The self-test (`dulo selftest`): round-trip checks of the whole system on
// temporary files - the checksum routines, the option table, containers
// written and read back, verification, repair, the moved-data search and
// donation - printed as a header, one line per case and a summary.
//
// This header holds the entry point and the frame every case shares: the run's
// context, temporary file names and directory, the deterministic test data and
// the file comparison.
//
// Threads: a self-test runs on the calling thread (the engine operations inside
// a case start their own workers and join them before they return). The file
// helpers keep no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands/sink.h"
#include "engine/crc32.h"

namespace dulo {

namespace detail {
struct SelfTestFaults;
}

// The context of one self-test run, handed to every case.
struct Ctx {
  std::string dir;             // receives every temporary file: the run's own directory
  std::string dirError;        // why that directory could not be made; empty when it was
  bool verbose = false;        // output is the same either way; kept for the cases
  std::int32_t failures = 0;   // cases failed so far
  std::uint32_t count = 0;     // cases started so far; also the counter in file names
  Sink* sink = nullptr;        // receives the case lines; null drops them
  // Faults injected by the unit tests; null in every real run.
  const detail::SelfTestFaults* faults = nullptr;
};

// Runs every case and sends the header, one line per case and the summary to
// `sink` (nothing else: the commands inside the cases report to sinks of
// their own, which drop everything). The files go into a
// directory of the run's own, made fresh (mode 0700) inside
// tempDirectory(dir) and removed at the end. Returns 0 when every case
// passed, 2 otherwise. When the cancel flag is set the run stops at the next
// case boundary: the summary is printed as failed and Cancelled is thrown (the
// console program turns it into exit code 2).
int runSelfTest(const std::string& dir, bool verbose, Sink& sink);

// `dir` when it is not empty (unchecked); else the first of TMPDIR, TEMP and
// TMP that is set, not empty and an existing directory; else "/tmp" when it
// is a directory (POSIX builds); else ".".
std::string tempDirectory(const std::string& dir);

// "<dir>/dulo-selftest-<pid>-<count>-<tag>.bin": every file of one case carries
// the case's counter, and runs at the same time differ by process id. Throws
// Error with Ctx::dirError when the run has no directory for its files, so
// every case that writes one fails with the reason.
std::string tmpName(const Ctx& ctx, const std::string& tag);

// This process's id, which keeps the file names of two runs apart.
int processId();

// Creates or empties `path` and writes `size` bytes of the test-data stream of
// `seed`, 8 MiB at a time, then flushes it. Same seed, same bytes, everywhere.
void writeRandomFile(const std::string& path, std::uint64_t size, std::uint64_t seed);

// Overwrites `count` bytes of the existing file at `offset` with the first
// `count` bytes that writeRandomFile writes for `seed`; the file grows only
// when the range runs past its end.
void corrupt(const std::string& path, std::uint64_t offset, std::uint64_t count,
             std::uint64_t seed);

// Same length and the same bytes (read 4 MiB at a time). Throws Error when a
// file cannot be read.
bool sameContent(const std::string& a, const std::string& b);

// `length` bytes of the test-data stream starting from the state of `x`
// (seed plus the file offset of the chunk): xorshift128+ (23, 17, 26), words
// stored little-endian, a 1-7 byte tail taken from the low bytes of s0.
void fillTestData(unsigned char* out, std::size_t length, std::uint64_t x);

namespace detail {

// What a unit test changes to prove that a wrong result makes its case fail.
// Only the tests build one; a default-constructed record changes nothing.
struct SelfTestFaults {
  // The CRC-32 routines the checksum cases check, in place of crc32Variants.
  std::vector<Crc32Variant> crcKernels;
  // Rewrites the number of damaged data blocks a damage kind expects.
  std::function<std::uint64_t(std::uint32_t kind, std::uint64_t expected)> expectedDamage;
  // Which cases run, by name; skipped cases are not counted. Empty: all.
  std::function<bool(const std::string& name)> runsCase;
};

// runSelfTest with injected faults.
int runSelfTest(const std::string& dir, bool verbose, Sink& sink, const SelfTestFaults& faults);

}  // namespace detail
}  // namespace dulo
