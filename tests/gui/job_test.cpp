// The job thread and its sink, driven without a window: the events a run
// queues, in order, for results, usage errors, cancellation at the two
// moments it can come, a throw no command makes, and progress thinning.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>

#include "commands/options.h"
#include "engine/io/cancel.h"
#include "gui/event_sink.h"
#include "gui/job.h"
#include "gui/job_events.h"
#include "run_support.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

// Notes every job event as "KIND text" or "KIND int [row]".
class Recorder : public wxEvtHandler {
 public:
  Recorder() {
    const struct {
      wxEventTypeTag<wxThreadEvent> type;
      const char* kind;
    } kinds[] = {{EVT_JOB_COMMAND, "COMMAND"}, {EVT_JOB_LINE, "LINE"},
                 {EVT_JOB_WARN, "WARN"},       {EVT_JOB_PROGRESS, "PROGRESS"},
                 {EVT_JOB_FILE, "FILE"},       {EVT_JOB_DONE, "DONE"}};
    for (const auto& k : kinds) {
      const std::string kind = k.kind;
      Bind(k.type, [this, kind](wxThreadEvent& event) {
        std::string text = kind;
        if (kind == "PROGRESS") {
          text += " " + event.GetString().utf8_string() + " " + std::to_string(event.GetInt());
        } else if (kind == "FILE") {
          text += " " + std::to_string(event.GetInt()) + " row " +
                  std::to_string(event.GetExtraLong());
        } else if (kind == "DONE") {
          text += " " + std::to_string(event.GetInt());
        } else {
          text += " " + event.GetString().utf8_string();
        }
        seen.push_back(text);
      });
    }
  }

  // The events queued so far, handled now.
  std::vector<std::string> events() {
    // A handler's own call handles one event; the application's drains them.
    wxTheApp->ProcessPendingEvents();
    return seen;
  }

  // Only the events of these kinds.
  std::vector<std::string> only(const std::vector<std::string>& kinds) {
    std::vector<std::string> kept;
    for (const std::string& event : events()) {
      for (const std::string& kind : kinds) {
        if (event.rfind(kind + " ", 0) == 0) kept.push_back(event);
      }
    }
    return kept;
  }

 private:
  std::vector<std::string> seen;
};

Job::Task task(std::int64_t row, const char* command, const std::string& input) {
  Job::Task t;
  t.row = row;
  t.options.command = command;
  t.options.input = input;
  return t;
}

// Starts the job and joins it; the events are then all queued.
void runToEnd(Job& job) {
  ASSERT_EQ(job.Run(), wxTHREAD_NO_ERROR);
  job.Wait(wxTHREAD_WAIT_BLOCK);
}

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(JobEvents, ResultsAndUsageErrorsInTheOrderTheyCame) {
  TempDir dir;
  writeFile(dir.file("a.bin"), "abc");
  writeFile(dir.file("b.bin"), "abc");
  writeFile(dir.file("b.bin.sha256"), std::string(64, '0') + "  b.bin\n");
  Recorder recorder;
  std::vector<Job::Task> tasks = {task(0, "hash", dir.file("a.bin")),
                                  task(4, "hash", dir.file("b.bin")),
                                  task(7, "hash", dir.file("gone.bin")),
                                  task(9, "verify", dir.file("a.bin"))};
  tasks[1].options.check = true;
  tasks[1].options.quiet = true;
  tasks[0].options.quiet = true;
  Cancel::flag().store(false);
  Job job(&recorder, std::move(tasks));
  runToEnd(job);
  const std::string d = dir.path();
  EXPECT_EQ(recorder.only({"COMMAND", "LINE", "FILE", "DONE"}),
            (std::vector<std::string>{
                "COMMAND dulo hash --quiet " + d + "/a.bin",
                std::string("LINE ") + kAbc + "  a.bin",
                "FILE 0 row 0",
                "COMMAND dulo hash --check --quiet " + d + "/b.bin",
                "LINE b.bin: FAILED",
                "LINE \n1 of 1 file(s) did NOT match.",
                "FILE 6 row 4",
                "COMMAND dulo hash " + d + "/gone.bin",
                "LINE Error: File not found: " + d + "/gone.bin",
                "FILE 1 row 7",
                "COMMAND dulo verify " + d + "/a.bin",
                "LINE Error: No recovery data for a.bin: neither a.bin.recovery next to it nor "
                "recovery data embedded in it (an .enc archive carries embedded data only when it "
                "was encrypted with recovery data). Kept elsewhere or under another name? Name it "
                "with --recovery <file>.",
                "FILE 1 row 9",
                "DONE 6",
            }));
}

TEST(JobEvents, ARunWithoutTasksSendsDoneAlone) {
  Recorder recorder;
  Cancel::flag().store(false);
  Job job(&recorder, {});
  runToEnd(job);
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"DONE 0"}));
}

// A file of 16 segments made with a window of at most 4 in hand: when the
// first progress report is held, segments are always left to make.
Job::Task bigCreate(const TempDir& dir, std::int64_t row) {
  Job::Task t = task(row, "create", dir.file("big"));
  t.options.segment = 1;
  t.options.threads = 2;
  t.options.level = 50;
  return t;
}

TEST(JobEvents, CancelDuringATaskEndsTheRunWithoutItsResult) {
  TempDir dir;
  writeFile(dir.file("small"), "abc");
  writeFile(dir.file("big"), patternBytes(16 << 20, 3));
  Recorder recorder;
  // The hold is the first create's progress: the task before it only hashes.
  std::vector<Job::Task> tasks = {task(0, "hash", dir.file("small")), bigCreate(dir, 1),
                                  task(2, "create", dir.file("small"))};
  Cancel::flag().store(false);
  Job job(&recorder, std::move(tasks));
  JobHold hold("Creating recovery data");
  ASSERT_EQ(job.Run(), wxTHREAD_NO_ERROR);
  ASSERT_TRUE(hold.waitUntilHeld());
  Job::cancel();
  job.Wait(wxTHREAD_WAIT_BLOCK);
  const std::vector<std::string> events = recorder.only({"COMMAND", "FILE", "DONE"});
  EXPECT_EQ(events, (std::vector<std::string>{"COMMAND dulo hash " + dir.file("small"),
                                               "FILE 0 row 0",
                                               "COMMAND dulo create --level 50 --segment 1 "
                                               "--threads 2 " + dir.file("big"),
                                               "DONE 2"}));
  const std::vector<std::string> all = recorder.events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "LINE Canceled.");
  // No temporary file is left and the third task never ran.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"big", "small"}));
}

TEST(JobEvents, CancelBetweenTasksKeepsTheResultAndStartsNoMore) {
  TempDir dir;
  writeFile(dir.file("a"), "abc");
  writeFile(dir.file("b"), "abc");
  Recorder recorder;
  Cancel::flag().store(false);
  Job job(&recorder, {task(0, "create", dir.file("a")), task(1, "create", dir.file("b"))});
  // Held after the last line of the first task, which then returns.
  JobHold hold("\nCompleted: OK");
  ASSERT_EQ(job.Run(), wxTHREAD_NO_ERROR);
  ASSERT_TRUE(hold.waitUntilHeld());
  Job::cancel();
  job.Wait(wxTHREAD_WAIT_BLOCK);
  EXPECT_EQ(recorder.only({"COMMAND", "FILE", "DONE"}),
            (std::vector<std::string>{"COMMAND dulo create " + dir.file("a"), "FILE 0 row 0",
                                      "DONE 0"}));
  EXPECT_EQ(recorder.only({"LINE Canceled."}).size(), 0u);
}

// Something no command throws still ends the run: without the done event the
// window would stay "running" for ever.
TEST(JobEvents, AForeignThrowStillSendsDone) {
  TempDir dir;
  writeFile(dir.file("a"), "abc");
  Recorder recorder;
  Cancel::flag().store(false);
  Job job(&recorder, {task(0, "create", dir.file("a")), task(1, "create", dir.file("a"))});
  JobHold hold("\nCompleted: OK", JobHold::Then::ThrowForeign);
  runToEnd(job);
  const std::vector<std::string> events = recorder.only({"COMMAND", "FILE", "DONE"});
  EXPECT_EQ(events,
            (std::vector<std::string>{"COMMAND dulo create " + dir.file("a"), "DONE 2"}));
}

TEST(EventSinkProgress, PostsOnlyWhatChangesTheWindow) {
  Recorder recorder;
  EventSink sink(&recorder);
  sink.progress("Hashing", 0, 0);  // nothing to do is done
  sink.progress("Hashing", 0, 0);
  sink.progress("Hashing", 1, 3);
  sink.progress("Hashing", 332, 1000);  // still 33
  sink.progress("Scanning", 1, 3);      // a new label at the same percent
  sink.progress("Scanning", 5, 3);      // capped
  sink.progress("Scanning", 999, 1000);
  sink.warn("");
  sink.line("done");
  EXPECT_EQ(recorder.events(),
            (std::vector<std::string>{"PROGRESS Hashing 100", "PROGRESS Hashing 33",
                                      "PROGRESS Scanning 33", "PROGRESS Scanning 100",
                                      "PROGRESS Scanning 99", "WARN ", "LINE done"}));
}

}  // namespace
}  // namespace dulo::test
