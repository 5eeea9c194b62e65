/*
 * Pins down when a Progress passes on its running count. Calls to add only count; tick reports
 * when the count has changed and the interval since the last report has passed, and finish reports
 * the total unless that was the last report. Intervals of 0, or too long to expire, make it
 * certain which ticks are due without relying on the clock.
 */
#include "engine/io/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dulo {
namespace {

using Report = std::pair<unsigned long long, unsigned long long>;

// Collects what a Progress reports.
struct Recorder {
  std::vector<Report> reports;
  // The lambda holds a pointer to this Recorder, which must therefore stay in place and outlive
  // the Progress using the callback.
  Progress::Callback callback() {
    return [this](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
  }
};

// An interval no test run can reach: only the first tick is ever due.
constexpr std::int64_t kNever = std::int64_t{1} << 40;

TEST(Progress, FirstTickReportsAtOnceLaterOnesWaitForTheInterval) {
  Recorder r;
  Progress progress(100, r.callback(), kNever);
  progress.add(10);
  progress.tick();
  progress.add(10);
  progress.tick();
  progress.tick();
  EXPECT_EQ(r.reports, (std::vector<Report>{{10, 100}}));
}

TEST(Progress, ReportsEveryChangeOnceTheIntervalHasPassed) {
  Recorder r;
  Progress progress(100, r.callback(), 0);
  progress.tick();  // 0 of 100
  progress.add(30);
  progress.tick();
  progress.tick();  // unchanged: not again
  progress.add(20);
  progress.tick();
  EXPECT_EQ(r.reports, (std::vector<Report>{{0, 100}, {30, 100}, {50, 100}}));
}

TEST(Progress, UnchangedCountIsNotReportedAfterTheIntervalEither) {
  Recorder r;
  Progress progress(100, r.callback(), 1);
  progress.add(5);
  progress.tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  progress.tick();
  EXPECT_EQ(r.reports.size(), 1u);
  // The report that follows shows that the interval had run out, so the tick before was silent
  // because the count was still 5.
  progress.add(1);
  progress.tick();
  EXPECT_EQ(r.reports.back(), (Report{6, 100}));
}

TEST(Progress, ForcedTickIgnoresTheIntervalButNotRepeats) {
  Recorder r;
  Progress progress(100, r.callback(), kNever);
  progress.tick();
  progress.add(1);
  progress.tick(true);
  progress.tick(true);
  EXPECT_EQ(r.reports, (std::vector<Report>{{0, 100}, {1, 100}}));
}

TEST(Progress, CountPastTheTotalIsReportedAsTheTotal) {
  Recorder r;
  Progress progress(100, r.callback(), 0);
  progress.add(101);
  progress.tick();
  progress.finish();  // (100, 100) was the last report
  EXPECT_EQ(r.reports, (std::vector<Report>{{100, 100}}));
}

TEST(Progress, FinishReportsTheTotalOnceUnlessJustReported) {
  {
    Recorder r;
    Progress progress(0, r.callback());
    progress.finish();
    progress.finish();
    EXPECT_EQ(r.reports, (std::vector<Report>{{0, 0}}));
  }
  {
    Recorder r;
    Progress progress(50, r.callback(), kNever);
    progress.add(20);
    progress.tick();
    // finish sends the total rather than the count, so 20 of 50 still ends as (50, 50), and it
    // does not wait for the interval.
    progress.finish();
    EXPECT_EQ(r.reports, (std::vector<Report>{{20, 50}, {50, 50}}));
  }
}

TEST(Progress, LabelledFormPassesThePhaseAndToleratesAnEmptyFunction) {
  std::vector<std::string> seen;
  Progress progress(
      8, "Hashing",
      [&](const char* label, std::uint64_t done, std::uint64_t total) {
        seen.push_back(std::string(label) + " " + std::to_string(done) + "/" +
                       std::to_string(total));
      },
      0);
  progress.add(3);
  progress.tick();
  progress.finish();
  EXPECT_EQ(seen, (std::vector<std::string>{"Hashing 3/8", "Hashing 8/8"}));

  // An empty ProgressFn must leave callback empty too, not wrapped in something that tests as
  // callable; tick and finish then have nobody to report to.
  Progress silent(8, "Hashing", ProgressFn{});
  EXPECT_FALSE(silent.callback);
  silent.add(8);
  silent.tick();
  silent.finish();
}

TEST(Progress, WorkersAddConcurrently) {
  Recorder r;
  // The largest 64-bit total keeps the cap at the total from hiding a wrong sum. Four threads
  // adding 3 ten thousand times must give 120,000; a lost update would show as less.
  Progress progress(~std::uint64_t{0}, r.callback(), 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) progress.add(3);
    });
  }
  for (auto& w : workers) w.join();
  progress.tick();
  EXPECT_EQ(r.reports.back().first, 4ull * 10000 * 3);
}

}  // namespace
}  // namespace dulo
