/*
 * Turns a worker's lines, warnings and progress into thread events, which wxQueueEvent takes
 * ownership of and leaves for the handler's event loop to process later.
 */
#include "gui/event_sink.h"

#include <wx/string.h>

#include "gui/job_events.h"
#include "gui/toolkit_text.h"

namespace dulo {

void EventSink::post(wxEventType type, const std::string& text) {
  auto* event = new wxThreadEvent(type, wxID_ANY);
  // A report line names files by their bytes, which need not be UTF-8.
  event->SetString(readable(text));
  wxQueueEvent(handler, event);
}

void EventSink::line(const std::string& text) { post(EVT_JOB_LINE, text); }

void EventSink::warn(const std::string& text) { post(EVT_JOB_WARN, text); }

void EventSink::progress(const char* label, std::uint64_t done, std::uint64_t total) {
  // A total of 0 counts as finished; otherwise the percent rounds down, so 299 of 300 gives 99.
  const std::uint64_t whole = total == 0 ? 100 : done * 100 / total;
  // A `done` beyond `total` stays at 100.
  const auto percent = static_cast<std::int32_t>(whole > 100 ? 100 : whole);
  const std::string text = label != nullptr ? label : "";
  if (percent == lastPercent && text == lastLabel) return;
  lastPercent = percent;
  lastLabel = text;
  auto* event = new wxThreadEvent(EVT_JOB_PROGRESS, wxID_ANY);
  event->SetString(readable(text));
  event->SetInt(percent);
  wxQueueEvent(handler, event);
}

}  // namespace dulo
