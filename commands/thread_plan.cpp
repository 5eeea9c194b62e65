#include "commands/thread_plan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/io/error.h"
#include "engine/io/text_format.h"
#include "engine/ops/codec_adapter.h"
#include "engine/ops/create.h"
#include "engine/ops/segment_repair.h"

namespace dulo {

constinit MachineFactsHook g_machineFactsHook = nullptr;

detail::MachineFacts machineFacts() {
  detail::MachineFacts facts = detail::systemFacts();
  if (g_machineFactsHook != nullptr) g_machineFactsHook(facts);
  return facts;
}

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;
// The most threads a request may take.
constexpr std::uint32_t kMostThreads = 64;

// A block or segment size as the options give it: "512 MiB", "1 GiB",
// "4 KiB"; a size that is no whole number of its unit gets one decimal.
std::string shapeSize(std::uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  std::uint64_t unitBytes = 1;
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes >= unitBytes * 1024) {
    unitBytes *= 1024;
    ++unit;
  }
  if (bytes % unitBytes == 0) {
    return format("%llu %s", static_cast<unsigned long long>(bytes / unitBytes), kUnits[unit]);
  }
  return format("%.1f %s", static_cast<double>(bytes) / static_cast<double>(unitBytes),
                kUnits[unit]);
}

std::uint64_t quotient(std::uint64_t bytes, std::uint64_t unit, bool up) {
  return bytes / unit + (up && bytes % unit != 0 ? 1 : 0);
}

// A memory figure, as rounded as "about" allows: "36 GB", "1.5 GB", "600 MB"
// (GB and MB of 2^30 and 2^20 bytes, as the thread plan's own line counts them).
// A need is rounded up and what the machine has down, so that a need beyond
// the machine never reads as no more than the machine has.
std::string memorySize(std::uint64_t bytes, bool up) {
  using ull = unsigned long long;
  if (bytes >= 10 * kGiB) return format("%llu GB", ull(quotient(bytes, kGiB, up)));
  if (bytes >= kGiB) {
    const std::uint64_t tenths = quotient(bytes * 10, kGiB, up);
    return format("%llu.%llu GB", ull(tenths / 10), ull(tenths % 10));
  }
  return format("%llu MB", ull(std::max<std::uint64_t>(1, quotient(bytes, kMiB, up))));
}

// The shape the refusal of a repair names: the largest blocks and the
// longest segment among those to rebuild.
void largestShape(const Report& report, std::uint32_t& blockSize, std::uint64_t& segmentSize) {
  blockSize = 0;
  segmentSize = 0;
  for (std::size_t s = 0; s < report.segments.size() && s < report.container.segments.size(); ++s) {
    const SegmentReport& damage = report.segments[s];
    if (damage.damaged.empty() && damage.unusable == 0) continue;
    blockSize = std::max(blockSize, report.container.segments[s].blockSize);
    segmentSize = std::max(segmentSize, report.container.segments[s].length);
  }
}

// The automatic shape of a 1 GiB file in 256 MiB segments.
Params sampleShape() { return Params::choose(kGiB, 5, 256 * kMiB, 0); }

}  // namespace

namespace detail {

// A report of one damaged block in the middle of each of `segments`
// segments of `segmentSize` bytes in blocks of `blockSize`, the recovery
// blocks of the default level intact, as a repair plans it.
Report sampleDamage(std::uint64_t segments, std::uint64_t segmentSize, std::uint32_t blockSize) {
  constexpr std::uint32_t kLevel = 5;
  Report report;
  const auto blocks = static_cast<std::uint32_t>(segmentSize / blockSize);
  const std::uint32_t recovery = (blocks * kLevel + 99) / 100 + 2;
  for (std::uint64_t s = 0; s < segments; ++s) {
    Segment segment;
    segment.index = static_cast<std::uint32_t>(s);
    segment.offset = s * segmentSize;
    segment.length = segmentSize;
    segment.blockSize = blockSize;
    segment.dataBlocks = blocks;
    segment.recoveryBlocks = recovery;
    wh::describeSegment(segmentSize, blockSize, segment.descriptor.data());
    report.container.segments.push_back(segment);
    SegmentReport damage;
    damage.damaged = {blocks / 2};
    damage.recoveryOk.assign(recovery, true);
    damage.usable = recovery;
    report.segments.push_back(damage);
  }
  report.pointSegments();
  report.summarize();
  return report;
}

ThreadPlan planByMemory(const MachineFacts& machine, std::int64_t requested, std::uint32_t usable,
                        const MemoryAt& memoryAt, std::uint64_t budgetOverride) {
  ThreadPlan plan;
  plan.cores = machine.cores;
  plan.memoryTotal = machine.memoryTotal;
  plan.memoryAvailable = machine.memoryAvailable;
  plan.budget = planBudget(machine, budgetOverride);
  plan.perThread = memoryAt(1);
  if (requested > 0) {
    plan.automatic = false;
    plan.threads = static_cast<std::uint32_t>(std::min<std::int64_t>(requested, kMostThreads));
  } else {
    plan.automatic = true;
    // One core is left for the thread that consumes the results; one or two
    // cores still get one worker.
    const std::uint32_t spare = std::max<std::uint32_t>(machine.cores, 2) - 1;
    std::uint32_t threads = std::max<std::uint32_t>(1, std::min({usable, spare, kMostThreads}));
    // Work that does not fit on one thread within the budget still runs on
    // one: the refusal guards the machine's own limit.
    while (threads > 1 && plan.budget != 0 && memoryAt(threads) > plan.budget) --threads;
    plan.threads = threads;
  }
  plan.memory = plan.threads == 1 ? plan.perThread : memoryAt(plan.threads);
  return plan;
}

std::string refusalFor(const MachineFacts& machine, std::uint64_t perThread,
                       std::uint32_t blockSize, std::uint64_t segmentSize, const char* what,
                       const char* advice) {
  std::string has;
  if (machine.memoryTotal != 0 && perThread > machine.memoryTotal) {
    has = memorySize(machine.memoryTotal, false);
  } else if (machine.memoryAvailable != 0 && perThread > machine.memoryAvailable) {
    has = memorySize(machine.memoryAvailable, false) + " free";
  } else {
    return {};
  }
  return format(
      "blocks of %s in segments of %s need about %s per thread%s; this machine has %s "
      "- %s",
      shapeSize(blockSize).c_str(), shapeSize(segmentSize).c_str(),
      memorySize(perThread, true).c_str(), what, has.c_str(), advice);
}

ThreadPlan planCreateThreadsOn(const MachineFacts& machine, std::int64_t requested,
                               std::uint64_t fileSize, const Params& params, std::uint64_t budget) {
  const MemoryAt memoryAt = [&](std::uint32_t threads) {
    return createMemory(fileSize, params, threads);
  };
  const std::string refusal = refusalFor(machine, memoryAt(1), params.blockSize, params.segmentSize,
                                         "", "use smaller blocks (-b) or segments (-s).");
  if (!refusal.empty()) throw UsageError(refusal);
  return planByMemory(machine, requested, createThreadsUsable(fileSize, params), memoryAt, budget);
}

ThreadPlan planRepairThreadsOn(const MachineFacts& machine, std::int64_t requested,
                               const Report& report, std::uint64_t budget) {
  const MemoryAt memoryAt = [&](std::uint32_t threads) { return repairMemory(report, threads); };
  std::uint32_t blockSize = 0;
  std::uint64_t segmentSize = 0;
  largestShape(report, blockSize, segmentSize);
  const std::string refusal = refusalFor(machine, memoryAt(1), blockSize, segmentSize, " to repair",
                                         "nothing was changed.");
  if (!refusal.empty()) throw Error(refusal);
  return planByMemory(machine, requested, repairThreadsUsable(report), memoryAt, budget);
}

}  // namespace detail

ThreadPlan planCreateThreads(std::int64_t requested, std::uint64_t fileSize, const Params& params,
                             std::uint64_t budget) {
  return detail::planCreateThreadsOn(machineFacts(), requested, fileSize, params, budget);
}

ThreadPlan planRepairThreads(std::int64_t requested, const Report& report, std::uint64_t budget) {
  return detail::planRepairThreadsOn(machineFacts(), requested, report, budget);
}

ThreadPlan planCheckThreads(std::int64_t requested) {
  return detail::planThreadsOn(machineFacts(), requested, 0, kCheckThreadCap, 0);
}

ThreadPlan planRecheckThreads(std::int64_t requested) {
  return detail::planThreadsOn(machineFacts(), requested, 0, kRecheckThreadCap, 0);
}

double createSegmentsOfMemory() {
  const Params params = sampleShape();
  return static_cast<double>(createMemory(kGiB, params, 2)) /
         static_cast<double>(params.segmentSize);
}

double repairSegmentsOfMemory() {
  const Params params = sampleShape();
  const Report report =
      detail::sampleDamage(kGiB / params.segmentSize, params.segmentSize, params.blockSize);
  return static_cast<double>(repairMemory(report, 2)) / static_cast<double>(params.segmentSize);
}

double createBlocksOfMemoryAtTwoBlocks() {
  constexpr std::uint32_t kBlock = 32 * kMiB;
  const Params params{5, kBlock, 2 * std::uint64_t{kBlock}};
  return static_cast<double>(createMemory(2 * std::uint64_t{kBlock}, params, 1)) / kBlock;
}

}  // namespace dulo
