/*
 * Checks how a file is cut into blocks and segments, and how many threads a run gets.
 * Params::choose is fed tables of sizes, levels and caps: one test compares exact results, one
 * sweeps sizes against rules each result must keep, and one matches the type and text of refusals.
 * The thread tests pass made-up machine facts to detail::planThreadsOn, so their results do not
 * depend on the host; a separate test calls planThreads on the real one.
 */
#include "engine/container/params.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/io/error.h"
#include "engine/io/sysinfo.h"

namespace dulo {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kDefaultCap = 256 * kMiB;

// With an automatic block size, the file is divided into as few segments as the cap allows, then
// the block grows until a segment fits in 60,000 of them. For 1,000,000,007 bytes the 256 MiB cap
// gives 4 segments of about 250,000,002 bytes: 61,036 blocks of 4096 are too many, 30,518 of 8192
// fit.
TEST(ParamsChoose, Sizes) {
  struct Case {
    std::uint64_t fileSize;
    std::uint32_t level;
    std::uint64_t cap;
    std::uint32_t block;  // forced; 0 automatic
    std::uint32_t wantBlock;
    std::uint64_t wantSegment;
  };
  const Case kCases[] = {
      // Small files become exactly two blocks.
      {2, 5, kDefaultCap, 0, 1, 2},
      {3, 5, kDefaultCap, 0, 2, 4},
      {8191, 5, kDefaultCap, 0, 4096, 8192},
      {8192, 5, kDefaultCap, 0, 4096, 8192},
      {8193, 5, kDefaultCap, 0, 4096, 12288},
      // 4 full segments of 32,768 blocks.
      {kGiB, 5, kDefaultCap, 0, 8192, 268435456},
      // Balanced: two of 150 MiB rather than 256 MiB and 44 MiB.
      {300 * kMiB, 5, kDefaultCap, 0, 4096, 157286400},
      // 60,000 blocks of 4096 are 234.375 MiB: one more byte needs 8192-byte blocks.
      {60000ull * 4096, 5, kDefaultCap, 0, 4096, 60000ull * 4096},
      {60000ull * 4096 + 1, 5, kDefaultCap, 0, 8192, 30001ull * 8192},
      {1000000007, 50, kDefaultCap, 0, 8192, 30518ull * 8192},
      // A forced block size: the cap rounded down, at least 2 and at most 60,000 blocks.
      {kGiB, 5, 10000, 4096, 4096, 8192},
      {kGiB, 5, 5000, 4096, 4096, 8192},
      {kGiB, 5, kGiB, 4096, 4096, 60000ull * 4096},
      {kGiB, 5, 100, 1000, 1000, 2000},  // the cap minimum does not apply
      // A forced block keeps the capped segment size even past the file's end.
      {8192, 1, kDefaultCap, 4096, 4096, 60000ull * 4096},
  };
  for (const Case& c : kCases) {
    const Params p = Params::choose(c.fileSize, c.level, c.cap, c.block);
    EXPECT_EQ(p.level, c.level) << c.fileSize;
    EXPECT_EQ(p.blockSize, c.wantBlock) << c.fileSize << " cap " << c.cap;
    EXPECT_EQ(p.segmentSize, c.wantSegment) << c.fileSize << " cap " << c.cap;
  }
}

TEST(ParamsChoose, EverySegmentFitsTheFormat) {
  const std::uint64_t kCaps[] = {8192, 65536, 10 * kMiB + 7, kDefaultCap, 4 * kGiB};
  for (std::uint64_t cap : kCaps) {
    for (std::uint64_t size = 2; size < (1ull << 44); size = size * 3 + 1) {
      const Params p = Params::choose(size, 10, cap, 0);
      // Ends the test on a zero block size, because the checks below divide by it.
      ASSERT_GT(p.blockSize, 0u);
      EXPECT_EQ(p.segmentSize % p.blockSize, 0u) << size;
      EXPECT_GE(p.segmentSize / p.blockSize, 2u) << size;
      EXPECT_LE(p.segmentSize / p.blockSize, 60000u) << size;
      // A file below 8192 bytes cannot fill two blocks of 4096, so its block is half the file
      // rounded up, such as 2 for 3 bytes.
      if (size >= 8192) {
        EXPECT_EQ(p.blockSize % 4096, 0u) << size;
      }
      // No more segments than the cap asks for.
      const std::uint64_t wanted = (size + cap - 1) / cap;
      EXPECT_LE((size + p.segmentSize - 1) / p.segmentSize, wanted) << size;
    }
  }
}

TEST(ParamsChoose, Refusals) {
  struct Case {
    std::uint64_t fileSize;
    std::uint32_t level;
    std::uint64_t cap;
    std::uint32_t block;
    bool usage;
    const char* text;
  };
  // The last row puts 2^62 bytes in one segment: 60,000 blocks would each need about 7.7e13 bytes,
  // more than a 32-bit block size holds.
  const Case kCases[] = {
      {1000, 0, kDefaultCap, 0, false, "level 0 out of range"},
      {1000, 51, kDefaultCap, 0, false, "level 51 out of range"},
      {1, 0, kDefaultCap, 0, false, "level 0 out of range"},  // the level is checked first
      {1, 5, kDefaultCap, 0, false, "nothing to protect (need at least 2 bytes)"},
      {0, 5, kDefaultCap, 4096, false, "nothing to protect (need at least 2 bytes)"},
      {8191, 5, kDefaultCap, 4096, true,
       "--block 4096 is too large for a 8191-byte file (a segment needs at least two blocks)"},
      {100000, 5, 8191, 0, false, "segment cap too small"},
      {1ull << 62, 5, 1ull << 62, 0, false, "block size overflow"},
  };
  for (const Case& c : kCases) {
    try {
      Params::choose(c.fileSize, c.level, c.cap, c.block);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const UsageError& e) {
      EXPECT_TRUE(c.usage) << e.what();
      EXPECT_EQ(std::string(e.what()), c.text);
    } catch (const Error& e) {
      EXPECT_FALSE(c.usage) << e.what();
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// An explicit request is capped at 64 and ignores memory. An automatic count starts from the cores
// less one, is cut to autoCap and to budget / perThread, and is held to at least 1. In "machine
// budget", 15 becomes 8 by the cap, then 16 GiB / 3 GiB lowers it to 5.
TEST(PlanThreads, Choices) {
  struct Case {
    const char* what;
    detail::MachineFacts machine;
    std::int64_t requested;
    std::uint64_t perThread;
    std::uint32_t autoCap;
    // 0 derives the budget from the machine's memory; where that is unknown the budget is 0 as
    // well and sets no limit.
    std::uint64_t budgetOverride;
    std::uint32_t wantThreads;
    bool wantAutomatic;
    std::uint64_t wantBudget;
  };
  const detail::MachineFacts k16{16, 32 * kGiB, 20 * kGiB};
  const Case kCases[] = {
      {"request capped", k16, 100, 0, 8, 0, 64, false, 16 * kGiB},
      {"request ignores memory", k16, 5, 100 * kGiB, 8, 0, 5, false, 16 * kGiB},
      {"one core", {1, 0, 0}, 0, 0, 8, 0, 1, true, 0},
      {"two cores", {2, 0, 0}, 0, 0, 8, 0, 1, true, 0},
      {"negative is automatic", {4, 0, 0}, -3, 0, 8, 0, 3, true, 0},
      {"auto cap", k16, 0, 0, 4, 0, 4, true, 16 * kGiB},
      {"budget limits", k16, 0, 600 * kMiB, 8, kGiB, 1, true, kGiB},
      {"no per-thread need", k16, 0, 0, 8, kGiB, 8, true, kGiB},
      {"budget below one thread", k16, 0, 2 * kGiB, 8, kGiB, 1, true, kGiB},
      // Half of 32 GiB, since 0.8 x 20 GiB is more.
      {"machine budget", k16, 0, 3 * kGiB, 8, 0, 5, true, 16 * kGiB},
      // A quarter of 32 GiB, since 0.8 x 2 GiB is less.
      {"little free memory", {16, 32 * kGiB, 2 * kGiB}, 0, 3 * kGiB, 8, 0, 2, true, 8 * kGiB},
      {"0.8 of free", {16, 32 * kGiB, 10 * kGiB}, 0, kGiB, 8, 0, 8, true, 8 * kGiB},
      {"memory unknown", {16, 0, 0}, 0, 3 * kGiB, 8, 0, 8, true, 0},
  };
  for (const Case& c : kCases) {
    const ThreadPlan plan =
        detail::planThreadsOn(c.machine, c.requested, c.perThread, c.autoCap, c.budgetOverride);
    EXPECT_EQ(plan.threads, c.wantThreads) << c.what;
    EXPECT_EQ(plan.automatic, c.wantAutomatic) << c.what;
    EXPECT_EQ(plan.budget, c.wantBudget) << c.what;
    EXPECT_EQ(plan.cores, c.machine.cores) << c.what;
    EXPECT_EQ(plan.perThread, c.perThread) << c.what;
    EXPECT_EQ(plan.memoryTotal, c.machine.memoryTotal) << c.what;
  }
}

TEST(PlanThreads, UsesThisMachine) {
  const ThreadPlan plan = planThreads(0, 0, 1000, 0);
  EXPECT_EQ(plan.cores, sysinfo::cores());
  EXPECT_GE(plan.threads, 1u);
  // With two or more cores, one must be left free; with a single core the bound is 2, so the plan
  // has exactly 1 thread. A perThread of 0 keeps memory from lowering the count.
  EXPECT_LT(plan.threads, std::max(plan.cores, 2u));
  EXPECT_EQ(planThreads(3, 0, 8, 0).threads, 3u);
}

TEST(ThreadPlan, Describe) {
  struct Case {
    ThreadPlan plan;
    const char* text;
  };
  // The part in brackets appears only for automatic plans, and a memory total of 0 leaves out both
  // memory figures. GB in the text counts in GiB: 20 GiB plus half a GiB prints as 20.5.
  const Case kCases[] = {
      {{1, false, 8, 32 * kGiB, kGiB, 0, 0}, "1 thread"},
      {{4, false, 8, 32 * kGiB, kGiB, 0, 0}, "4 threads"},
      {{4, true, 8, 32 * kGiB, 20 * kGiB + kGiB / 2, 0, 0},
       "4 threads (auto: 8 cores, 32.0 GB RAM, 20.5 GB free)"},
      {{1, true, 1, 0, 0, 0, 0}, "1 thread (auto: 1 cores)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.plan.describe(), c.text);
}

}  // namespace
}  // namespace dulo
