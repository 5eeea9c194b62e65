// The six events through which a running job reports to the main window, in
// the order a task's report unfolds. Each is a thread event, so the worker
// queues it safely; the window handles it later on the main thread.
#pragma once

#include <wx/event.h>

namespace dulo {

// String: the task's equivalent command line.
wxDECLARE_EVENT(EVT_JOB_COMMAND, wxThreadEvent);
// String: one output line of the command, "Canceled." or an "Error: " line.
wxDECLARE_EVENT(EVT_JOB_LINE, wxThreadEvent);
// String: a warning of the command, without a prefix.
wxDECLARE_EVENT(EVT_JOB_WARN, wxThreadEvent);
// String: the phase label; int: the whole percent, 0 to 100.
wxDECLARE_EVENT(EVT_JOB_PROGRESS, wxThreadEvent);
// Int: the task's exit code; extra long: its list row.
wxDECLARE_EVENT(EVT_JOB_FILE, wxThreadEvent);
// Int: the highest exit code of the run. Always the last event of a run.
wxDECLARE_EVENT(EVT_JOB_DONE, wxThreadEvent);

}  // namespace dulo
