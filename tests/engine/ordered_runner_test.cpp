/*
 * Runs OrderedRunner with small callables and checks its rules on order, window size, failures and
 * threads. Produce calls run on numbered workers and may finish in any order, while consume gets
 * the results by rising unit id; the callables record what they see and the assertions compare it
 * after the run. The tests of the fixture repeat with 1, 4 and 16 threads, the plain ones choose
 * their own numbers. Where timing matters, promises, counters and short sleeps bring about the
 * wanted interleaving, and the bounds follow from the window and the unit ids.
 */
#include "engine/io/ordered_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using namespace std::chrono_literals;

// What the callables of one run saw, safe to fill from every thread.
struct Trace {
  // Guards the set of workers, which produce calls fill at the same time. The list of consumed ids
  // is appended to without it, which holds only because consume calls do not overlap.
  std::mutex mutex;
  std::vector<std::uint64_t> consumed;
  std::set<std::uint64_t> workers;
  std::atomic<int> producing{0};  // produce calls not yet returned
  std::atomic<int> produced{0};
  std::atomic<int> ticks{0};
};

class OrderedRunnerTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  // The cancel flag outlives a test, and the cancellation test leaves it raised. Lowering it here,
  // which happens after a failed test too, keeps it from ending the runs of later tests.
  void TearDown() override { Cancel::flag().store(false); }
  std::uint64_t threads() const { return GetParam(); }
};

// The sleeps make units overtake each other: unit 1 sleeps 59 * 30 * 1 = 1770 microseconds and
// unit 3 not at all, so with several threads 3 is ready first and has to be held back until 1 and
// 2 are consumed.
TEST_P(OrderedRunnerTest, ConsumesEveryResultInOrder) {
  Trace trace;
  OrderedRunner<std::uint64_t> runner(threads(), threads() + 2, 200);
  const std::uint64_t n = 60;
  runner.run(
      n,
      [&](std::uint64_t id, std::uint64_t worker) {
        {
          std::lock_guard<std::mutex> lock(trace.mutex);
          trace.workers.insert(worker);
        }
        // Early units take longest, so later ones finish first.
        std::this_thread::sleep_for(std::chrono::microseconds((n - id) * 30 * (id % 3)));
        return id * id;
      },
      [&](std::uint64_t id, std::uint64_t& square) {
        EXPECT_EQ(square, id * id);
        trace.consumed.push_back(id);
      },
      {});
  // Stops the test on a wrong count, since the loop below would otherwise read past the end of a
  // short list.
  ASSERT_EQ(trace.consumed.size(), n);
  for (std::uint64_t i = 0; i < n; ++i) EXPECT_EQ(trace.consumed[i], i);
  // Which workers get a unit depends on timing, so only the upper limit of their numbers is
  // checked.
  for (std::uint64_t w : trace.workers) EXPECT_LT(w, threads());
}

TEST_P(OrderedRunnerTest, FirstProducerFailureIsRethrownAfterAllWorkersEnd) {
  Trace trace;
  std::promise<void> failing;
  std::shared_future<void> unitFiveFailing = failing.get_future().share();
  // A window of 100 is larger than the 40 units, so it keeps no worker from starting units after
  // the failing one.
  OrderedRunner<int> runner(threads(), 100, 200);
  try {
    runner.run(
        40,
        [&](std::uint64_t id, std::uint64_t) {
          // Goes up on entry and comes down in the destructor of Done, on a return and on a throw
          // alike. It is back at zero only when every produce call has been left.
          ++trace.producing;
          struct Done {
            Trace& t;
            ~Done() { --t.producing; }
          } done{trace};
          if (id == 5) {
            // Must come before the throw: the workers holding later units wait for this promise,
            // and a run that waits for its workers would never end. Unit 5 is handed out once, so
            // the promise is set once, as it has to be.
            failing.set_value();
            throw Error("unit 5 failed");
          }
          // Units after 5 finish only once 5 has failed: their results must be dropped.
          if (id > 5) unitFiveFailing.wait();
          ++trace.produced;
          return static_cast<int>(id);
        },
        [&](std::uint64_t id, int&) { trace.consumed.push_back(id); }, {});
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "unit 5 failed");
  }
  EXPECT_EQ(trace.producing.load(), 0);  // every worker has ended
  // Units 0 to 4 at most come before the failed one. There may be fewer, since the failure can
  // stop the consumer before it has taken them all, but those it took have no gap.
  EXPECT_LE(trace.consumed.size(), 5u);
  for (std::uint64_t i = 0; i < trace.consumed.size(); ++i) EXPECT_EQ(trace.consumed[i], i);
}

TEST_P(OrderedRunnerTest, ConsumerFailureStopsTheWorkers) {
  Trace trace;
  OrderedRunner<int> runner(threads(), threads() + 1, 200);
  EXPECT_THROW(runner.run(
                   1000,
                   [&](std::uint64_t id, std::uint64_t) {
                     ++trace.produced;
                     return static_cast<int>(id);
                   },
                   [&](std::uint64_t id, int&) {
                     if (id == 2) throw Error("write error in out: No space left on device");
                   },
                   {}),
               Error);
  // The window keeps the workers from running far past the consumer.
  EXPECT_LE(trace.produced.load(), static_cast<int>(3 + threads() + 1));
}

TEST_P(OrderedRunnerTest, CancellationEndsTheRun) {
  Trace trace;
  OrderedRunner<int> runner(threads(), threads() + 2, 200);
  EXPECT_THROW(runner.run(
                   1000,
                   [&](std::uint64_t id, std::uint64_t) {
                     // Stands before the count, so a call that the check ends is not counted as
                     // produced.
                     Cancel::check();
                     ++trace.produced;
                     return static_cast<int>(id);
                   },
                   [&](std::uint64_t id, int&) {
                     trace.consumed.push_back(id);
                     if (id == 3) Cancel::flag().store(true);
                   },
                   {}),
               Cancelled);
  // How many finished results are still consumed once the flag is up is left open; the run just
  // must not complete.
  EXPECT_LT(trace.consumed.size(), 1000u);
  // Four units, 0 to 3, had reached the consumer when the flag went up, and the window allows
  // threads() + 2 beyond them: 22 with 16 threads.
  EXPECT_LE(trace.produced.load(), static_cast<int>(4 + threads() + 2));
}

TEST_P(OrderedRunnerTest, WindowBoundsResultsInExistence) {
  // Both windows are smaller than the 4 and 16 threads of the larger parameters, so there the
  // window sets the limit and not the number of workers.
  for (std::uint64_t window : {1u, 3u}) {
    std::atomic<int> alive{0};
    std::atomic<int> most{0};
    OrderedRunner<std::unique_ptr<int>> runner(threads(), window, 200);
    std::uint64_t next = 0;
    runner.run(
        50,
        [&](std::uint64_t id, std::uint64_t) {
          // Counted at the start of the call, so a unit still being produced takes up room as well
          // as a finished result that waits.
          const int now = ++alive;
          int seen = most.load();
          // Raises the maximum without a lock. A failed exchange reloads seen: if now is 3 and
          // another thread has just stored 4, seen becomes 4 and the loop ends without lowering
          // it.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100 * (id % 4)));
          return std::make_unique<int>(static_cast<int>(id));
        },
        [&](std::uint64_t id, std::unique_ptr<int>& result) {
          EXPECT_EQ(id, next++);
          EXPECT_EQ(*result, static_cast<int>(id));
          // The result is freed before the count goes down, so the count is never below the number
          // of results that exist.
          result.reset();
          --alive;
        },
        {});
    EXPECT_EQ(next, 50u);
    // The window counts units handed out and not yet taken by the consumer;
    // the one the consumer is working on comes on top.
    EXPECT_LE(most.load(), static_cast<int>(window) + 1) << "window " << window;
  }
}

TEST_P(OrderedRunnerTest, NothingToDoCallsNothing) {
  Trace trace;
  OrderedRunner<int> runner(threads(), 1, 200);
  runner.run(
      0,
      [&](std::uint64_t, std::uint64_t) {
        ++trace.produced;
        return 0;
      },
      [&](std::uint64_t, int&) { ADD_FAILURE() << "consume called"; },
      [&] { ++trace.ticks; });
  EXPECT_EQ(trace.produced.load(), 0);
  EXPECT_EQ(trace.ticks.load(), 0);
}

// Each worker gives its own state back on its own thread, whether the run
// ends well or by a failure.
TEST_P(OrderedRunnerTest, EveryWorkerFinishesOnItsOwnThread) {
  for (const bool failing : {false, true}) {
    std::mutex mutex;
    // A default thread id stands for no thread and marks a worker that has not produced anything.
    std::vector<std::thread::id> producedOn(threads());
    std::vector<int> finished(threads(), 0);
    std::atomic<bool> finishOnOtherThread{false};
    OrderedRunner<int> runner(threads(), threads() + 2, 200);
    auto run = [&] {
      runner.run(
          40,
          [&](std::uint64_t id, std::uint64_t worker) {
            {
              std::lock_guard<std::mutex> lock(mutex);
              producedOn[worker] = std::this_thread::get_id();
            }
            if (failing && id == 7) throw Error("unit 7 failed");
            return static_cast<int>(id);
          },
          [](std::uint64_t, int&) {}, {},
          [&](std::uint64_t worker) {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished[worker];
            // A worker that got no unit has no thread to compare with, so for it only the number
            // of finish calls is checked.
            if (producedOn[worker] != std::thread::id() &&
                producedOn[worker] != std::this_thread::get_id()) {
              finishOnOtherThread = true;
            }
          });
    };
    if (failing) {
      EXPECT_THROW(run(), Error);
    } else {
      run();
    }
    EXPECT_FALSE(finishOnOtherThread.load());
    // The 40 units outnumber even 16 threads, so all workers are expected to start, and each must
    // finish exactly once, even one that got no unit or met the failure.
    for (std::uint64_t w = 0; w < threads(); ++w) EXPECT_EQ(finished[w], 1) << "worker " << w;
  }
}

// The generator turns the parameter into the end of the test name, such as 4threads.
INSTANTIATE_TEST_SUITE_P(Threads, OrderedRunnerTest, ::testing::Values(1, 4, 16),
                         [](const auto& info) { return std::to_string(info.param) + "threads"; });

TEST(OrderedRunner, FewerUnitsThanThreadsStartOnlyThatMany) {
  std::mutex mutex;
  std::set<std::thread::id> threadIds;
  std::set<std::uint64_t> workers;
  // The window has to hold all three units at once. With fewer than 3 the wait in the produce call
  // would never end.
  OrderedRunner<int> runner(8, 8, 200);
  std::atomic<int> arrived{0};
  runner.run(
      3,
      [&](std::uint64_t, std::uint64_t worker) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          threadIds.insert(std::this_thread::get_id());
          workers.insert(worker);
        }
        // Hold every unit until all three are being produced, so each has its own thread.
        ++arrived;
        while (arrived.load() < 3) std::this_thread::yield();
        return 0;
      },
      [](std::uint64_t, int&) {}, {});
  EXPECT_EQ(threadIds.size(), 3u);
  // Worker numbers start at 0 and leave no gaps, so they can serve as indexes into per-worker
  // state.
  EXPECT_EQ(workers, (std::set<std::uint64_t>{0, 1, 2}));
}

// Unit 0 is not done until the consumer has ticked while waiting for it.
TEST(OrderedRunner, SlowUnitMakesTheConsumerTick) {
  std::atomic<int> ticks{0};
  OrderedRunner<int> runner(2, 3, 20);
  runner.run(
      2,
      [&](std::uint64_t id, std::uint64_t) {
        // The deadline only keeps a broken runner from hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Unit 1 returns at once, but the consumer cannot take it before unit 0. So it has to
        // wait, and only its tick lets unit 0 go on.
        while (id == 0 && ticks.load() == 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        return 0;
      },
      [](std::uint64_t, int&) {}, [&] { ++ticks; });
  EXPECT_GE(ticks.load(), 1);
}

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, OrderedRunner, FirstRecordedFailureWins,
                  "the test needs a thread_local destructor, which corrupted the heap of "
                  "mingw's runtime under Wine")
#else
// Keeps the promise of its thread until that thread ends: a worker ends
// only after the runner has recorded the failure that stopped it.
struct ThreadEnd {
  // Stays null on threads that did not fail unit 4, whose destructor then does nothing.
  std::promise<void>* ended = nullptr;
  ~ThreadEnd() {
    if (ended != nullptr) ended->set_value();
  }
};
thread_local ThreadEnd t_threadEnd;

TEST(OrderedRunner, FirstRecordedFailureWins) {
  std::promise<void> workerEnded;
  std::future<void> ended = workerEnded.get_future();
  // The window covers all 10 units, so unit 4 can start while the consumer is held in unit 2. If
  // it could not, the consumer would wait forever.
  OrderedRunner<int> runner(4, 10, 200);
  try {
    runner.run(
        10,
        [&](std::uint64_t id, std::uint64_t) {
          if (id == 4) {
            t_threadEnd.ended = &workerEnded;
            throw Error("worker failed on unit 4");
          }
          return 0;
        },
        [&](std::uint64_t id, int&) {
          if (id == 2) {
            // Returns only when the failed worker's thread is ending, so this failure always comes
            // second, although its unit has the lower id.
            ended.wait();
            throw Error("consumer failed on unit 2");
          }
        },
        {});
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "worker failed on unit 4");
  }
}
#endif

TEST(OrderedRunner, ZeroThreadsAndWindowStillRun) {
  OrderedRunner<int> runner(0, 0, 200);
  int sum = 0;
  runner.run(
      10, [](std::uint64_t id, std::uint64_t worker) { return static_cast<int>(id + worker); },
      [&](std::uint64_t, int& v) { sum += v; }, {});
  // The ids 0 to 9 add up to 45, so every worker number added to them must have been 0: a single
  // worker did all the work.
  EXPECT_EQ(sum, 45);
}

}  // namespace
}  // namespace dulo
