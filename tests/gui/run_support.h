// What the tests of a run through the Process button share: waiting for the
// run's done event, a hold point that stops the job's command where a test
// wants to interrupt it, the settings put back to their defaults, and the
// console made comparable across machines.
#pragma once

#include <functional>
#include <string>

#include <wx/colour.h>

#include "gui/main_frame.h"

namespace dulo::test {

// Lets the window handle its events until `done` holds; false when
// `timeoutSeconds` pass first (a bound against a hang, never a handshake).
bool waitUntil(const std::function<bool()>& done, int timeoutSeconds);

// Lets the window handle its events until the job's done event has ended
// the run. False when `timeoutSeconds` pass first (a bound against a hang,
// never a handshake).
bool waitForRun(MainFrame& frame, int timeoutSeconds = 600);

// Arms the hold point of the job's command: the first report line or
// progress phase whose text starts with `at` waits there until the cancel
// flag is set (or throws what no command throws). One at a time; disarmed
// when it goes.
class JobHold {
 public:
  enum class Then { WaitForCancel, ThrowForeign };
  explicit JobHold(std::string at, Then then = Then::WaitForCancel);
  ~JobHold();
  JobHold(const JobHold&) = delete;
  JobHold& operator=(const JobHold&) = delete;

  // Lets the window handle its events until the command waits at the point;
  // false when `timeoutSeconds` pass first.
  bool waitUntilHeld(int timeoutSeconds = 600);
};

// Both settings on, as on a first start; put back when the test ends, so
// that no test sees what another one switched off.
class DefaultSettings {
 public:
  DefaultSettings();
  ~DefaultSettings();
  DefaultSettings(const DefaultSettings&) = delete;
  DefaultSettings& operator=(const DefaultSettings&) = delete;
};

// The console's text with what depends on the machine replaced: `dir` by
// "$", the thread and memory figures in brackets at a line's end by "[...]",
// times, rates and the search's estimate by "T".
std::string comparable(const std::string& console, const std::string& dir);

// The Result cell of a row and the colour of its text.
std::string resultOf(MainFrame& frame, long row);
wxColour rowColour(MainFrame& frame, long row);

}  // namespace dulo::test
