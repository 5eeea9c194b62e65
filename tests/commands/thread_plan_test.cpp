// The thread plans of the commands: the memory each one counts per thread and
// the cap of its automatic choice.
#include "commands/thread_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace dulo {
namespace {

constexpr std::uint64_t kMiB = 1048576;

TEST(ThreadPlanFigures, PerThreadMemoryIsTheFactorTimesTheSegmentTruncated) {
  struct Case {
    const char* what;
    std::uint64_t got;
    std::uint64_t want;
  };
  const Case cases[] = {
      // (5 / 100 + 2.4) x 256 MiB = 657,666,867.2 bytes.
      {"create, level 5, 256 MiB", createBytesPerThread(5, 256 * kMiB), 657666867},
      {"create, level 50, 8 MiB", createBytesPerThread(50, 8 * kMiB), 24326963},
      {"create, level 1, 2 bytes", createBytesPerThread(1, 2), 4},
      // 3.4 x 256 MiB = 912,680,550.4 bytes.
      {"repair, 256 MiB", repairBytesPerThread(256 * kMiB), 912680550},
      {"repair, 3 bytes", repairBytesPerThread(3), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_DOUBLE_EQ(createSegmentsPerThread(20), 2.6);
}

// Each planner hands its own figures to planThreads: the plan carries the
// per-thread bytes, an automatic count stays within the cap and the budget,
// and a request is taken as it is.
TEST(ThreadPlanFigures, EachCommandPlansWithItsOwnCapAndMemory) {
  struct Case {
    const char* what;
    std::function<ThreadPlan(std::int64_t requested, std::uint64_t budget)> plan;
    std::uint64_t perThread;
    std::uint32_t cap;
  };
  const Case cases[] = {
      {"create",
       [](std::int64_t r, std::uint64_t b) { return planCreateThreads(r, 5, 64 * kMiB, b); },
       createBytesPerThread(5, 64 * kMiB), kCreateThreadCap},
      {"repair", [](std::int64_t r, std::uint64_t b) { return planRepairThreads(r, 64 * kMiB, b); },
       repairBytesPerThread(64 * kMiB), kRepairThreadCap},
      {"check", [](std::int64_t r, std::uint64_t) { return planCheckThreads(r); }, 0,
       kCheckThreadCap},
      {"recheck", [](std::int64_t r, std::uint64_t) { return planRecheckThreads(r); }, 0,
       kRecheckThreadCap},
  };
  for (const Case& c : cases) {
    const ThreadPlan automatic = c.plan(0, 0);
    EXPECT_TRUE(automatic.automatic) << c.what;
    EXPECT_EQ(automatic.perThread, c.perThread) << c.what;
    EXPECT_GE(automatic.threads, 1u) << c.what;
    EXPECT_LE(automatic.threads, c.cap) << c.what;
    if (c.perThread != 0) {
      const std::uint32_t byCores = std::min(c.cap, std::max(automatic.cores, 2u) - 1);
      EXPECT_EQ(c.plan(0, 2 * c.perThread + 1).threads, std::min(byCores, 2u))
          << c.what << ": a budget of two threads";
    }
    const ThreadPlan requested = c.plan(13, 1);
    EXPECT_FALSE(requested.automatic) << c.what;
    EXPECT_EQ(requested.threads, 13u) << c.what << ": a request ignores cap and budget";
  }
}

TEST(ThreadPlanFigures, TheCapsAreEightForCreateAndRepairAndFourForChecks) {
  EXPECT_EQ(kCreateThreadCap, 8u);
  EXPECT_EQ(kRepairThreadCap, 8u);
  EXPECT_EQ(kCheckThreadCap, 4u);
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
