/*
 * Gives each job event its single definition, which obtains a unique type id during static
 * initialization.
 */
#include "gui/job_events.h"

namespace dulo {

wxDEFINE_EVENT(EVT_JOB_COMMAND, wxThreadEvent);
wxDEFINE_EVENT(EVT_JOB_LINE, wxThreadEvent);
wxDEFINE_EVENT(EVT_JOB_WARN, wxThreadEvent);
wxDEFINE_EVENT(EVT_JOB_PROGRESS, wxThreadEvent);
wxDEFINE_EVENT(EVT_JOB_FILE, wxThreadEvent);
wxDEFINE_EVENT(EVT_JOB_DONE, wxThreadEvent);

}  // namespace dulo
