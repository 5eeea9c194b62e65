// Planning done before any work starts: the block and segment sizes of a new
// container (Params) and how many worker threads an operation may use
// (ThreadPlan). Plain values; any thread may use them.
#pragma once

#include <cstdint>
#include <string>

namespace dulo {

// The shape of a new container.
struct Params {
  std::uint32_t level = 0;        // percent of redundancy, 1 to 50
  std::uint32_t blockSize = 0;    // bytes
  std::uint64_t segmentSize = 0;  // bytes, a whole multiple of blockSize, 2 to 60,000 blocks

  // Sizes for a file of `fileSize` bytes with segments of at most `segmentCap`
  // bytes, balanced so that no segment is much shorter than the others;
  // `blockOverride` forces the block size (0: automatic). Automatic block sizes
  // are multiples of 4096, except that files below 8192 bytes become exactly
  // two blocks. Throws UsageError when a forced block leaves fewer than two
  // blocks, Error for a level outside 1 to 50, a file below 2 bytes, a cap
  // below 8192 or a block size that does not fit 31 bits.
  static Params choose(std::uint64_t fileSize, std::uint32_t level, std::uint64_t segmentCap,
                       std::uint32_t blockOverride);
};

// How many worker threads an operation runs, and what the choice rested on.
struct ThreadPlan {
  std::uint32_t threads = 1;          // at least 1
  bool automatic = false;             // chosen by the system, not requested
  std::uint32_t cores = 0;
  std::uint64_t memoryTotal = 0;      // bytes; 0 when the system does not tell
  std::uint64_t memoryAvailable = 0;  // bytes; 0 when the system does not tell
  std::uint64_t budget = 0;           // bytes all threads may use together; 0: no limit
  std::uint64_t perThread = 0;        // bytes one thread needs; 0: not counted
  std::uint64_t memory = 0;           // bytes the chosen count needs in all; 0: not counted

  // "1 thread", "4 threads (auto: 8 cores, 31.2 GB RAM, 20.5 GB free)".
  std::string describe() const;
};

// `requested` > 0 is taken as it is (at most 64) without looking at memory.
// Otherwise the plan leaves one core to the consuming thread, takes at most
// `autoCap` threads and, when both are known, no more than the memory budget
// (`budgetOverride`, or a share of the machine's memory) holds at `perThread`
// bytes each. Never fails.
ThreadPlan planThreads(std::int64_t requested, std::uint64_t perThread, std::uint32_t autoCap,
                       std::uint64_t budgetOverride);

namespace detail {

// What planThreads reads from the system, so plans can be worked out for any
// machine.
struct MachineFacts {
  std::uint32_t cores = 1;
  std::uint64_t memoryTotal = 0;
  std::uint64_t memoryAvailable = 0;
};

ThreadPlan planThreadsOn(const MachineFacts& machine, std::int64_t requested,
                         std::uint64_t perThread, std::uint32_t autoCap,
                         std::uint64_t budgetOverride);

// The memory an automatic plan may use on `machine`: `budgetOverride` when it
// is not 0, else most of what is free, but never less than a quarter nor more
// than half of the machine; 0 (no limit) when the machine does not tell.
std::uint64_t planBudget(const MachineFacts& machine, std::uint64_t budgetOverride);

// The machine planThreads plans for: the system's figures.
MachineFacts systemFacts();

}  // namespace detail

}  // namespace dulo
