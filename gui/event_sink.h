// The sink a job's worker hands to the command runner: every line, warning
// and progress report becomes a job event queued to the window. It lives on
// the worker's stack and is used by that thread only; it never touches a
// widget.
#pragma once

#include <cstdint>
#include <string>

#include <wx/event.h>

#include "commands/sink.h"

namespace dulo {

class EventSink : public Sink {
 public:
  explicit EventSink(wxEvtHandler* handler) : handler(handler) {}

  void line(const std::string& text) override;
  void warn(const std::string& text) override;
  // Queues a progress event only when the label or the whole percent
  // changed, so the window gets at most one per percent step.
  void progress(const char* label, std::uint64_t done, std::uint64_t total) override;

  // Queues an event of `type` carrying `text` (UTF-8) to the window.
  void post(wxEventType type, const std::string& text);

 private:
  wxEvtHandler* handler;  // not owned
  std::string lastLabel;
  std::int32_t lastPercent = -1;  // the first report always goes out
};

}  // namespace dulo
