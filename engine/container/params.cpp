/*
 * Turns a file size and a segment cap into block and segment sizes, and a machine's cores and
 * memory into a worker count. The two halves share no state and each result follows from its
 * inputs alone, apart from `planThreads`, which first asks the system for its facts. Sizing first
 * splits the file into equal segments, then picks a block large enough to keep a segment within
 * 60,000 blocks, and last rounds the segment up to whole blocks. Thread planning settles a memory
 * budget first, then either takes the requested count or derives one from cores, cap and budget.
 */
#include "engine/container/params.h"

#include <algorithm>

#include "engine/io/error.h"
#include "engine/io/sysinfo.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

// The container format accepts 64,000 data blocks per segment; new containers
// stay below that with room to spare.
constexpr std::uint64_t kMaxBlocksPerSegment = 60000;
constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kSmallFile = 8192;   // below this a file becomes two blocks
// 2^31 - 1, the largest block size the container parser accepts.
constexpr std::uint64_t kMaxBlockSize = 2147483647;
constexpr std::uint32_t kMostRequestedThreads = 64;

// Rounds up without forming a + b - 1, which could overflow; `b` must not be 0.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple) {
  return ceilDiv(value, multiple) * multiple;
}

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

// Uses the caller's block size as it is and fits the segment to it.
Params forcedBlock(std::uint64_t fileSize, std::uint32_t level, std::uint64_t segmentCap,
                   std::uint32_t block) {
  const std::uint64_t b = block;
  if (fileSize < 2 * b) {
    throw UsageError(format(
        "--block %u is too large for a %llu-byte file (a segment needs at least two blocks)", block,
        ull(fileSize)));
  }
  // The cap is rounded down to whole blocks, then held between 2 and 60,000 of them. A block of
  // 1000 under a 256 MiB cap would give 268,435,000 bytes, so the upper bound makes it 60,000,000.
  // A cap smaller than one block rounds to 0 and is lifted to two blocks.
  const std::uint64_t segment =
      std::min(std::max(segmentCap / b * b, 2 * b), kMaxBlocksPerSegment * b);
  return Params{level, block, segment};
}

}  // namespace

Params Params::choose(std::uint64_t fileSize, std::uint32_t level, std::uint64_t segmentCap,
                      std::uint32_t blockOverride) {
  if (level < 1 || level > 50) throw Error(format("level %u out of range", level));
  if (fileSize < 2) throw Error("nothing to protect (need at least 2 bytes)");
  if (blockOverride != 0) return forcedBlock(fileSize, level, segmentCap, blockOverride);
  if (segmentCap < kSmallFile) throw Error("segment cap too small");

  // Balanced segments: 300 MiB under a 256 MiB cap become two of 150 MiB.
  const std::uint64_t segments = ceilDiv(fileSize, segmentCap);
  // Rounded up, so that this many segments of `per` bytes cover the whole file.
  const std::uint64_t per = ceilDiv(fileSize, segments);

  if (fileSize < kSmallFile) {
    // Half the size, rounded up: 5 bytes give a block of 3 and a segment of 6, so the data is cut
    // into 3 and 2.
    const std::uint64_t block = (fileSize + 1) / 2;
    const std::uint64_t segment = std::max(roundUp(per, block), 2 * block);
    return Params{level, static_cast<std::uint32_t>(block), segment};
  }
  // The smallest multiple of 4096 that keeps a segment within the block limit. For 1 GiB,
  // 1073741824 / 60000 rounds up to 17896 and then to 20480, which makes 52,429 blocks.
  std::uint64_t block = roundUp(ceilDiv(per, kMaxBlocksPerSegment), kPage);
  if (block > kMaxBlockSize) throw Error("block size overflow");
  block = std::max(block, kPage);
  // Rounding up to whole blocks can take the segment past the cap by less than one block, or
  // further where the two-block minimum applies.
  const std::uint64_t segment =
      std::min(std::max(roundUp(per, block), 2 * block), kMaxBlocksPerSegment * block);
  return Params{level, static_cast<std::uint32_t>(block), segment};
}

std::string ThreadPlan::describe() const {
  std::string text = format("%u thread%s", threads, threads == 1 ? "" : "s");
  if (!automatic) return text;
  text += format(" (auto: %u cores", cores);
  // A total of 0 means the memory is unknown, so its figures are left out.
  if (memoryTotal != 0) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    text += format(", %.1f GB RAM, %.1f GB free", static_cast<double>(memoryTotal) / kGiB,
                   static_cast<double>(memoryAvailable) / kGiB);
  }
  return text + ")";
}

namespace detail {

ThreadPlan planThreadsOn(const MachineFacts& machine, std::int64_t requested,
                         std::uint64_t perThread, std::uint32_t autoCap,
                         std::uint64_t budgetOverride) {
  ThreadPlan plan;
  plan.cores = machine.cores;
  plan.memoryTotal = machine.memoryTotal;
  plan.memoryAvailable = machine.memoryAvailable;
  plan.perThread = perThread;
  if (budgetOverride != 0) {
    plan.budget = budgetOverride;
  } else if (machine.memoryTotal != 0) {
    // Most of what is free, but never less than a quarter nor more than half
    // of the machine: other programs keep running while we work.
    const auto mostOfFree = static_cast<std::uint64_t>(0.8 * static_cast<double>(machine.memoryAvailable));
    // With 16 GiB in total, 10 GiB free gives a budget of 8 GiB, while 2 GiB free gives 4 GiB, the
    // quarter.
    plan.budget = std::min(machine.memoryTotal / 2, std::max(mostOfFree, machine.memoryTotal / 4));
  }

  // Zero or a negative number asks for the automatic plan. A requested count is not reduced to fit
  // the budget, which is still reported in the plan.
  if (requested > 0) {
    plan.automatic = false;
    plan.threads = static_cast<std::uint32_t>(
        std::min<std::int64_t>(requested, kMostRequestedThreads));
    return plan;
  }
  plan.automatic = true;
  // One core is left for the thread that consumes the results; one or two
  // cores still get one worker.
  const std::uint64_t spare = std::max<std::uint64_t>(machine.cores, 2) - 1;
  std::uint64_t threads = std::max<std::uint64_t>(1, std::min<std::uint64_t>(autoCap, spare));
  // With 8 cores, a cap of 6 and 3 GiB per thread, a budget of 8 GiB lowers 6 threads to 2. A zero
  // on either side means no memory limit, and one thread remains even when the budget is below its
  // need.
  if (perThread != 0 && plan.budget != 0) {
    threads = std::max<std::uint64_t>(1, std::min(threads, plan.budget / perThread));
  }
  plan.threads = static_cast<std::uint32_t>(threads);
  return plan;
}

}  // namespace detail

ThreadPlan planThreads(std::int64_t requested, std::uint64_t perThread, std::uint32_t autoCap,
                       std::uint64_t budgetOverride) {
  detail::MachineFacts machine;
  machine.cores = sysinfo::cores();
  sysinfo::physicalMemory(machine.memoryTotal, machine.memoryAvailable);
  return detail::planThreadsOn(machine, requested, perThread, autoCap, budgetOverride);
}

}  // namespace dulo
