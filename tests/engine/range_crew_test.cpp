#include "engine/io/range_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/crew_release.h"
#include "engine/io/error.h"
#include "engine/ops/create.h"

namespace dulo {
namespace {

// Every index runs exactly once per run, over several runs of one crew, and
// the work is shared when it can be.
TEST(RangeCrew, RunsEveryIndexOnceOnTheCrewsThreads) {
  for (const std::uint32_t size : {1u, 2u, 5u}) {
    RangeCrew crew(size);
    EXPECT_EQ(crew.size(), size);
    for (const std::uint32_t n : {0u, 1u, 3u, 64u, 1000u}) {
      std::vector<std::atomic<int>> calls(n);
      std::mutex mutex;
      std::set<std::thread::id> threads;
      crew.run(n, [&](std::uint32_t i) {
        ++calls[i];
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << size << "/" << n;
      EXPECT_LE(threads.size(), size);
    }
  }
}

TEST(RangeCrew, TheFirstFailureStopsTheRunAndIsRethrown) {
  RangeCrew crew(4);
  std::atomic<int> after{0};
  try {
    crew.run(10000, [&](std::uint32_t i) {
      if (i == 3) throw Error("range 3 failed");
      if (i > 5000) ++after;
    });
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "range 3 failed");
  }
  // Nothing near the end is handed out once the failure is recorded.
  EXPECT_LT(after.load(), 5000);
  // The crew serves the next run as ever.
  std::atomic<int> sum{0};
  crew.run(100, [&](std::uint32_t i) { sum += static_cast<int>(i); });
  EXPECT_EQ(sum.load(), 4950);
}

// Work set aside runs once, with the next run or at finishAside, and is done
// when that call returns; a run after it, or dropAside, runs nothing of it.
TEST(RangeCrew, WorkSetAsideRunsOnceWithTheNextRun) {
  enum class Then { run, finish, drop };
  struct Case {
    std::uint32_t size;
    std::uint32_t own;
    std::uint32_t aside;
    Then then;
  };
  const Case kCases[] = {{1, 5, 7, Then::run},    {4, 4, 30, Then::run},  {4, 0, 9, Then::run},
                         {3, 100, 1, Then::run},  {1, 0, 4, Then::finish}, {5, 0, 40, Then::finish},
                         {4, 10, 10, Then::drop}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + " threads, " + std::to_string(c.own) + " + " +
                 std::to_string(c.aside));
    RangeCrew crew(c.size);
    std::vector<std::atomic<int>> own(c.own), aside(c.aside);
    crew.aside(c.aside, [&](std::uint32_t i) { ++aside[i]; });
    if (c.then == Then::run) crew.run(c.own, [&](std::uint32_t i) { ++own[i]; });
    if (c.then == Then::finish) crew.finishAside();
    if (c.then == Then::drop) crew.dropAside();
    const int expected = c.then == Then::drop ? 0 : 1;
    for (const auto& calls : aside) EXPECT_EQ(calls.load(), expected);
    crew.run(c.own, [&](std::uint32_t i) { ++own[i]; });
    crew.finishAside();
    for (const auto& calls : aside) EXPECT_EQ(calls.load(), expected);
    for (const auto& calls : own) EXPECT_EQ(calls.load(), c.then == Then::run ? 2 : 1);
  }
}

// A failing task of the run's own stops the handing out of what was set
// aside too, and the failure is the run's.
TEST(RangeCrew, AFailingRunSkipsWhatWasSetAside) {
  RangeCrew crew(1);
  int asideCalls = 0;
  crew.aside(5, [&](std::uint32_t) { ++asideCalls; });
  EXPECT_THROW(crew.run(3, [](std::uint32_t i) {
    if (i == 1) throw Error("range 1 failed");
  }),
               Error);
  EXPECT_EQ(asideCalls, 0);
  crew.finishAside();
  EXPECT_EQ(asideCalls, 0) << "the failed run took the work set aside";
}

TEST(RangeCrew, SegmentsInFlightAndCrews) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  struct Case {
    std::uint32_t threads;
    std::uint64_t segments;
    std::uint64_t segmentSize;
    std::uint64_t inFlight;
  };
  const Case kCases[] = {
      {15, 4, 256 * MiB, 1},   // one large segment at a time, on every thread
      {15, 1, 256 * MiB, 1},   // a single segment too
      {15, 100, 64 * MiB, 7},  // what 1 GiB holds
      {15, 128, 8 * MiB, 15},  // small segments: one per thread
      {4, 128, 8 * MiB, 4},
      {15, 3, 8 * MiB, 3},     // no more than there are
      {1, 10, 1 * MiB, 1},
      {8, 10, std::uint64_t{2} << 30, 1},  // larger than the budget still runs
  };
  for (const Case& c : kCases) {
    const std::uint64_t inFlight = detail::segmentsInFlight(c.threads, c.segments, c.segmentSize);
    EXPECT_EQ(inFlight, c.inFlight) << c.threads << " threads, " << c.segments << " segments";
    std::uint64_t crews = 0;
    for (std::uint64_t w = 0; w < inFlight; ++w) {
      const std::uint32_t size = detail::crewSize(c.threads, inFlight, w);
      EXPECT_GE(size, 1u);
      crews += size;
    }
    EXPECT_EQ(crews, std::max<std::uint64_t>(c.threads, inFlight));
  }
}

// Buffers released on a crew hold nothing afterwards, whatever the crew's
// size, and the crew serves its next run as ever.
TEST(RangeCrew, ReleasesBuffersOnItsThreads) {
  for (const std::uint32_t size : {1u, 4u}) {
    RangeCrew crew(size);
    Buffer large, small, none;
    large.allocate((std::uint64_t{40} << 20) + 123);
    small.allocate(100);
    std::memset(large.data(), 0x77, large.capacity());
    releaseOnCrew(crew, {&large, &small, &none});
    for (const Buffer* buffer : {&large, &small, &none}) {
      EXPECT_EQ(buffer->data(), nullptr) << size;
      EXPECT_EQ(buffer->capacity(), 0u) << size;
    }
    std::atomic<int> calls{0};
    crew.run(10, [&](std::uint32_t) { ++calls; });
    EXPECT_EQ(calls.load(), 10);
  }
}

}  // namespace
}  // namespace dulo
