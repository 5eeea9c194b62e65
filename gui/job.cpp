#include "gui/job.h"

#include <algorithm>
#include <exception>
#include <string>

#include "commands/command_line.h"
#include "commands/run_command.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "gui/event_sink.h"
#include "gui/job_events.h"

namespace dulo {
namespace {

// Queues the done event with the worst code when the run ends by any way.
class DoneGuard {
 public:
  explicit DoneGuard(wxEvtHandler* handler) : handler_(handler) {}
  ~DoneGuard() {
    try {
      auto* event = new wxThreadEvent(EVT_JOB_DONE, wxID_ANY);
      event->SetInt(worst);
      wxQueueEvent(handler_, event);
    } catch (...) {
      // Out of memory for the very last event: nothing is left to report it.
    }
  }
  DoneGuard(const DoneGuard&) = delete;
  DoneGuard& operator=(const DoneGuard&) = delete;

  void note(int code) { worst = std::max(worst, code); }

 private:
  wxEvtHandler* handler_;
  int worst = 0;
};

void postFile(wxEvtHandler* handler, int code, std::int64_t row) {
  auto* event = new wxThreadEvent(EVT_JOB_FILE, wxID_ANY);
  event->SetInt(code);
  event->SetExtraLong(static_cast<long>(row));
  wxQueueEvent(handler, event);
}

}  // namespace

Job::Job(wxEvtHandler* handler, std::vector<Task> tasks)
    : wxThread(wxTHREAD_JOINABLE), handler(handler), tasks(std::move(tasks)) {}

void Job::cancel() { Cancel::flag().store(true); }

wxThread::ExitCode Job::Entry() {
  DoneGuard done(handler);
  try {
    EventSink sink(handler);
    for (const Task& task : tasks) {
      if (Cancel::flag().load()) break;
      sink.post(EVT_JOB_COMMAND, toCommandLine(task.options, "dulo", hostQuoting()));
      int code = 0;
      try {
        code = runCommand(task.options, sink);
      } catch (const Cancelled&) {
        sink.line("Canceled.");
        done.note(2);
        break;
      } catch (const UsageError& e) {
        sink.line(std::string("Error: ") + e.what());
        code = 1;
      } catch (const std::exception& e) {
        sink.line(std::string("Error: ") + e.what());
        code = 2;
      }
      done.note(code);
      postFile(handler, code, task.row);
    }
  } catch (...) {
    // Something no command throws (a failed event allocation, a foreign
    // exception): the run ends as a failure rather than hanging the window.
    done.note(2);
  }
  return nullptr;
}

}  // namespace dulo
