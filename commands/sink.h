// Sink: where a running command's output goes - its report lines, its
// warnings and the progress of its long phases. The console program prints
// them, the GUI's worker posts them to the window, the self-test drops them.
//
// Threads: a sink is only ever called on the thread that runs the command.
// Each thread has its own current sink (g_sink), installed by runCommand for
// the length of one command, so the GUI's worker and the console's main thread
// never share one.
#pragma once

#include <cstdint>
#include <string>

#include "engine/io/progress.h"

namespace dulo {

class Sink {
 public:
  virtual ~Sink();
  // One finished report line, UTF-8, without its line end.
  virtual void line(const std::string& text) = 0;
  // One warning, without a "Warning" prefix: the sink adds its own.
  virtual void warn(const std::string& text) = 0;
  // Progress of the current phase; `label` outlives the call.
  virtual void progress(const char* label, std::uint64_t done, std::uint64_t total) = 0;

  // A progress callable bound to this sink itself (not to whatever sink is
  // current when it is called).
  ProgressFn fn();
};

// The current sink of this thread; null when no command runs on it. constinit:
// it needs no dynamic initialisation, so other files reach it directly rather
// than through a per-thread init wrapper.
extern thread_local constinit Sink* g_sink;

// Output of the command flows: to the current sink, dropped when there is none.
void printLine(const std::string& text);
void printWarning(const std::string& text);

// The progress callable a flow hands to the engine: the current sink's, or an
// empty one under --quiet or when no sink is installed.
ProgressFn progressFor(bool quiet);

}  // namespace dulo
