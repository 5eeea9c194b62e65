// The thread plans of the commands: how many threads create and repair take
// for a segment's block size and block count on a given machine, or why
// they refuse, and the caps of the checks.
#include "commands/thread_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/io/error.h"
#include "engine/ops/create.h"
#include "engine/ops/segment_repair.h"

namespace dulo {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

detail::MachineFacts machine(std::uint32_t cores, std::uint64_t total, std::uint64_t available) {
  detail::MachineFacts facts;
  facts.cores = cores;
  facts.memoryTotal = total;
  facts.memoryAvailable = available;
  return facts;
}

// This machine's figures, as the issue that brought the memory plan saw them.
const detail::MachineFacts kFifteenCores = machine(15, 23 * kGiB, 20 * kGiB);

// The decisions themselves, over memory that grows by 10 units a thread on
// 100: the most threads the budget holds, never more than the work can use
// or the cores leave, one when not even one fits the budget, and a request
// as it is.
TEST(ThreadPlanDecisions, TakeTheMostThreadsTheBudgetHolds) {
  struct Case {
    const char* what;
    detail::MachineFacts machine;
    std::int64_t requested;
    std::uint32_t usable;
    std::uint64_t budget;
    std::uint32_t threads;
  };
  const Case cases[] = {
      {"the budget holds five", kFifteenCores, 0, 64, 150, 5},
      {"the budget holds every core but one", kFifteenCores, 0, 64, 1000, 14},
      {"the work can use three", kFifteenCores, 0, 3, 1000, 3},
      {"not even one fits the budget", kFifteenCores, 0, 64, 50, 1},
      {"two cores give one worker", machine(2, 0, 0), 0, 64, 1000, 1},
      {"a request as it is", kFifteenCores, 9, 2, 50, 9},
      {"a request of more than 64", kFifteenCores, 100, 64, 0, 64},
      {"no budget given nor known", machine(15, 0, 0), 0, 64, 0, 14},
      // Half of 2000 units: a budget of the machine's own.
      {"the machine's budget", machine(15, 2000, 1900), 0, 64, 0, 14},
      {"the machine's budget, smaller", machine(15, 400, 390), 0, 64, 0, 10},
  };
  for (const Case& c : cases) {
    const ThreadPlan plan = detail::planByMemory(
        c.machine, c.requested, c.usable, [](std::uint32_t t) { return 100 + 10 * t; }, c.budget);
    EXPECT_EQ(plan.threads, c.threads) << c.what;
    EXPECT_EQ(plan.automatic, c.requested <= 0) << c.what;
    EXPECT_EQ(plan.perThread, 110u) << c.what;
    EXPECT_EQ(plan.memory, 100 + 10 * plan.threads) << c.what;
  }
}

// Create on one segment of a block count and block size: the threads the
// plan takes, or its refusal word for word, on machines of several sizes.
TEST(ThreadPlanDecisions, CreatePlansFromTheCodecsFootprint) {
  struct Case {
    std::uint32_t blockSize;
    std::uint64_t blocks;
    detail::MachineFacts machine;
    std::int64_t requested;
    std::uint64_t budget;
    std::uint32_t threads;  // 0: refused with `refusal`
    const char* refusal;
    std::uint64_t segments = 1;
  };
  const Case cases[] = {
      {4 * kKiB, 16384, kFifteenCores, 0, 0, 14, ""},
      // Segments of two 32 MiB blocks take about 2.8 GB each in flight: one
      // at a time on every thread, not several at once on fewer.
      {32 * kMiB, 2, kFifteenCores, 0, 0, 14, "", 8},
      {4 * kKiB, 64000, kFifteenCores, 0, 0, 14, ""},
      {16 * kMiB, 16, machine(8, 23 * kGiB, 20 * kGiB), 0, 0, 7, ""},
      {32 * kMiB, 2, kFifteenCores, 0, 0, 14, ""},
      // About 2.8 GB on one thread: it runs, on one, where the budget is 2 GB.
      {32 * kMiB, 2, machine(15, 4 * kGiB, 3 * kGiB + 512 * kMiB), 0, 0, 1, ""},
      {32 * kMiB, 2, machine(15, 4 * kGiB, kGiB), 0, 0, 0,
       "blocks of 32 MiB in segments of 64 MiB need about 2.8 GB per thread; this machine has "
       "1.0 GB free - use smaller blocks (-b) or segments (-s)."},
      // The create the kernel killed at 13.2 GB on a 23 GB machine.
      {512 * kMiB, 2, kFifteenCores, 0, 0, 0,
       "blocks of 512 MiB in segments of 1 GiB need about 45 GB per thread; this machine has "
       "23 GB - use smaller blocks (-b) or segments (-s)."},
      {512 * kMiB, 2, kFifteenCores, 1, 0, 0,
       "blocks of 512 MiB in segments of 1 GiB need about 45 GB per thread; this machine has "
       "23 GB - use smaller blocks (-b) or segments (-s)."},
      // Where one thread fits the machine but not the budget, it runs on one.
      {512 * kMiB, 2, machine(15, 64 * kGiB, 60 * kGiB), 0, 0, 1, ""},
      // A machine that does not tell its memory refuses nothing.
      {512 * kMiB, 2, machine(15, 0, 0), 0, 0, 14, ""},
      // --memory holds only what one thread needs.
      {4 * kKiB, 16384, kFifteenCores, 0, 100 * kMiB, 1, ""},
      {4 * kKiB, 16384, kFifteenCores, 6, 100 * kMiB, 6, ""},
  };
  for (const Case& c : cases) {
    const std::uint64_t segment = c.blocks * c.blockSize;
    const std::uint64_t fileSize = segment * c.segments;
    const Params params{5, c.blockSize, segment};
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks of " << c.blockSize << ", "
                                    << c.machine.memoryTotal / kMiB << " MiB");
    if (c.threads == 0) {
      try {
        detail::planCreateThreadsOn(c.machine, c.requested, fileSize, params, c.budget);
        ADD_FAILURE() << "not refused";
      } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal);
      }
      continue;
    }
    const ThreadPlan plan =
        detail::planCreateThreadsOn(c.machine, c.requested, fileSize, params, c.budget);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.perThread, createMemory(fileSize, params, 1));
    EXPECT_EQ(plan.memory, createMemory(fileSize, params, plan.threads));
  }
}

// A need just beyond what the machine has must never read as no more than it:
// the need is rounded up and the machine's memory down.
TEST(ThreadPlanDecisions, ARefusalNeverShowsTheNeedWithinTheMachine) {
  struct Case {
    std::uint64_t perThread;
    detail::MachineFacts machine;
    const char* needs;  // empty: no refusal
    const char* has;
  };
  const Case cases[] = {
      // 23.5 GB of RAM, the machine the memory plan was made on.
      {23 * kGiB + 600 * kMiB, machine(15, 23 * kGiB + 512 * kMiB, 20 * kGiB), "24 GB", "23 GB"},
      {23 * kGiB + 400 * kMiB, machine(15, 23 * kGiB + 300 * kMiB, 20 * kGiB), "24 GB", "23 GB"},
      {kGiB + 470 * kMiB, machine(15, 4 * kGiB, kGiB + 460 * kMiB), "1.5 GB", "1.4 GB free"},
      {600 * kMiB + 400 * kKiB, machine(15, 4 * kGiB, 600 * kMiB + 200 * kKiB), "601 MB",
       "600 MB free"},
      {23 * kGiB, machine(15, 23 * kGiB, 23 * kGiB), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needs);
    const std::string refusal =
        detail::refusalFor(c.machine, c.perThread, 32 * kMiB, 64 * kMiB, "", "advice.");
    if (*c.needs == '\0') {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_EQ(refusal, std::string("blocks of 32 MiB in segments of 64 MiB need about ") + c.needs +
                           " per thread; this machine has " + c.has + " - advice.");
  }
}

// The work sets how many threads it can keep busy: a file of two one-byte
// blocks keeps one, whatever the cores.
TEST(ThreadPlanDecisions, CreateTakesOnlyTheThreadsTheWorkCanUse) {
  const Params tiny{5, 1, 2};
  EXPECT_EQ(detail::planCreateThreadsOn(kFifteenCores, 0, 2, tiny, 0).threads, 1u);
  const Params small{5, 128, 256};
  EXPECT_EQ(detail::planCreateThreadsOn(kFifteenCores, 0, 256, small, 0).threads, 2u);
}

// What a crafted container of `blocks` blocks of `blockSize` in each segment
// makes the repair plan for.
Report damageOf(std::uint64_t segments, std::uint64_t blocks, std::uint32_t blockSize) {
  return detail::sampleDamage(segments, blocks * blockSize, blockSize);
}

TEST(ThreadPlanDecisions, RepairPlansFromTheContainersBlocks) {
  struct Case {
    std::uint64_t segments;
    std::uint64_t blocks;
    std::uint32_t blockSize;
    detail::MachineFacts machine;
    std::uint32_t threads;  // 0: refused with `refusal`
    const char* refusal;
  };
  const Case cases[] = {
      {4, 32768, 8 * kKiB, kFifteenCores, 14, ""},
      {1, 16384, 4 * kKiB, machine(8, 23 * kGiB, 20 * kGiB), 7, ""},
      // Two blocks of 1 GiB: the crafted container that drove a repair out
      // of memory halfway.
      {1, 2, static_cast<std::uint32_t>(kGiB), kFifteenCores, 0,
       "blocks of 1 GiB in segments of 2 GiB need about 93 GB per thread to repair; this "
       "machine has 23 GB - nothing was changed."},
      {1, 2, 32 * kMiB, machine(15, 4 * kGiB, kGiB), 0,
       "blocks of 32 MiB in segments of 64 MiB need about 2.9 GB per thread to repair; this "
       "machine has 1.0 GB free - nothing was changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks of " << c.blockSize);
    const Report report = damageOf(c.segments, c.blocks, c.blockSize);
    if (c.threads == 0) {
      try {
        detail::planRepairThreadsOn(c.machine, 0, report, 0);
        ADD_FAILURE() << "not refused";
      } catch (const UsageError&) {
        ADD_FAILURE() << "a container's shape is no usage error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal);
      }
      continue;
    }
    const ThreadPlan plan = detail::planRepairThreadsOn(c.machine, 0, report, 0);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.perThread, repairMemory(report, 1));
  }
}

// A report without damage rebuilds nothing and counts no memory.
TEST(ThreadPlanDecisions, RepairWithoutDamageCountsNothing) {
  Report report = damageOf(2, 16, 4 * kKiB);
  for (SegmentReport& damage : report.segments) damage.damaged.clear();
  report.summarize();
  EXPECT_EQ(repairMemory(report, 4), 0u);
  const ThreadPlan plan = detail::planRepairThreadsOn(kFifteenCores, 0, report, 0);
  EXPECT_GE(plan.threads, 1u);
  EXPECT_EQ(plan.memory, 0u);
}

// The figures the help texts quote are the plans' own.
TEST(ThreadPlanFigures, TheHelpFiguresAreThePlansMemory) {
  const Params params = Params::choose(kGiB, 5, 256 * kMiB, 0);
  ASSERT_EQ(params.blockSize, 8 * kKiB);
  EXPECT_DOUBLE_EQ(createSegmentsOfMemory(),
                   static_cast<double>(createMemory(kGiB, params, 2)) / (256 * kMiB));
  EXPECT_DOUBLE_EQ(
      repairSegmentsOfMemory(),
      static_cast<double>(repairMemory(damageOf(4, 32768, 8 * kKiB), 2)) / (256 * kMiB));
  const Params two{5, 32 * kMiB, 64 * kMiB};
  EXPECT_DOUBLE_EQ(createBlocksOfMemoryAtTwoBlocks(),
                   static_cast<double>(createMemory(64 * kMiB, two, 1)) / (32 * kMiB));
}

TEST(ThreadPlanFigures, ChecksTakeAtMostFourThreads) {
  EXPECT_EQ(kCheckThreadCap, 4u);
  const ThreadPlan automatic = planCheckThreads(0);
  EXPECT_TRUE(automatic.automatic);
  EXPECT_EQ(automatic.perThread, 0u);
  EXPECT_LE(automatic.threads, kCheckThreadCap);
  EXPECT_EQ(planCheckThreads(13).threads, 13u);
}

// The check of a repaired copy waits for nothing and nothing waits beside it:
// an automatic plan takes every core the consuming thread leaves.
TEST(ThreadPlanFigures, TheRecheckOfARepairTakesEveryCoreButOne) {
  const ThreadPlan automatic = planRecheckThreads(0);
  EXPECT_EQ(automatic.threads, std::min(kRecheckThreadCap, std::max(automatic.cores, 2u) - 1));
  EXPECT_GE(automatic.threads, planCheckThreads(0).threads);
  EXPECT_EQ(planRecheckThreads(3).threads, 3u);
}

}  // namespace
}  // namespace dulo
