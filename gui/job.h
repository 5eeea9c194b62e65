// One run of the window: its tasks executed one after another on a worker
// thread, through the same command runner as the console program, reported
// to the window by job events (job_events.h). The worker reads nothing of the
// window; everything it needs is moved in before the thread starts.
//
// Threads: the main thread creates the job, starts it, may cancel it at any
// time and, after the done event or when the window closes, joins it
// (blocking) and deletes it.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h>

#include "commands/options.h"

namespace dulo {

class Job : public wxThread {
 public:
  struct Task {
    std::int64_t row = 0;  // the list row the task reports its result for
    Options options;
  };

  // Joinable and not yet started; the caller runs it.
  Job(wxEvtHandler* handler, std::vector<Task> tasks);

  // Sets the process-wide cancel flag: the command stops at its next check
  // and no further task starts.
  static void cancel();

 protected:
  // Runs the tasks while the cancel flag is clear. The done event is queued
  // however the loop ends, whatever is thrown: without it the window would
  // stay "running" for ever.
  ExitCode Entry() override;

 private:
  wxEvtHandler* handler;  // not owned; outlives the thread
  std::vector<Task> tasks;
};

}  // namespace dulo
