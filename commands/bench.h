// The bench (`dulo bench`): one configuration of the engine measured on a
// generated file - create, a SHA-256 of the file, verify and repair, with
// their throughput and the process's peak memory - then a check that the
// repaired copy verifies and matches the original.
//
// Threads: runs on the calling thread; the engine operations start and join
// their own workers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commands/options.h"
#include "commands/sink.h"

namespace dulo {

struct BenchOptions {
  std::string dir;                               // empty: the default temp directory
  std::uint64_t size = 1073741824;               // bytes of the generated file
  std::uint32_t level = kDefaultLevel;           // percent
  std::uint64_t segment = 268435456;             // segment size cap in bytes
  std::uint32_t block = 0;                       // block size in bytes; 0 automatic
  std::uint32_t threads = 0;                     // 0 automatic
  std::uint64_t memory = 0;                      // memory budget in bytes; 0 automatic
  bool keep = false;                             // leave the bench files behind
};

// Sends the report, line by line, to `sink`. The files go into a directory of
// the bench's own, made fresh (mode 0700) inside tempDirectory(dir); they
// and the directory are removed at the end, on every way out, unless kept.
// Returns 0, or 2 when the bench's own check found wrong data (the fresh
// file did not verify intact, or the repaired copy does not match). Engine
// errors and Cancelled propagate.
int runBench(const BenchOptions& options, Sink& sink);

namespace detail {

// Faults the unit tests inject to see the bench's own check fail; every
// real run goes through runBench above, which injects none.
struct BenchFaults {
  // Called with the generated file once its container is made.
  std::function<void(const std::string& data)> afterCreate;
  // Called with the repaired copy before its check.
  std::function<void(const std::string& repaired)> afterRepair;
};

// runBench with injected faults.
int runBench(const BenchOptions& options, Sink& sink, const BenchFaults& faults);

}  // namespace detail
}  // namespace dulo
