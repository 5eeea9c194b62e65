/*
 * Hands report lines, warnings and progress to the calling thread's g_sink and drops them when it
 * is null; lines and progress then pass through holdPoint, warnings do not.
 */
#include "commands/sink.h"

#include "commands/hold_point.h"

namespace dulo {

constinit thread_local Sink* g_sink = nullptr;

Sink::~Sink() = default;

ProgressFn Sink::fn() {
  // The callable captures this, so the sink must outlive it.
  return [this](const char* label, std::uint64_t done, std::uint64_t total) {
    progress(label, done, total);
    holdPoint(label);
  };
}

void printLine(const std::string& text) {
  if (g_sink == nullptr) return;
  g_sink->line(text);
  holdPoint(text);
}

void printWarning(const std::string& text) {
  if (g_sink != nullptr) g_sink->warn(text);
}

ProgressFn progressFor(bool quiet) {
  if (quiet || g_sink == nullptr) return {};
  return g_sink->fn();
}

}  // namespace dulo
