#include "run_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>

#include "commands/hold_point.h"
#include "engine/io/cancel.h"
#include "gui/settings.h"

namespace dulo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Pumps the window's events until `done` or the time is up. Between looks it
// blocks in the toolkit until there is something to handle: the job's events
// wake it, and so does the hold point when the job reaches it.
template <typename Done>
bool pumpUntil(Done done, int timeoutSeconds) {
  const auto end = Clock::now() + std::chrono::seconds(timeoutSeconds);
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  std::unique_ptr<wxGUIEventLoop> own;
  if (loop == nullptr) {
    own = std::make_unique<wxGUIEventLoop>();
    loop = own.get();
  }
  wxEventLoopActivator activate(loop);
  while (!done()) {
    if (Clock::now() > end) return false;
    wxTheApp->ProcessPendingEvents();
    wxYield();
    if (!done()) loop->DispatchTimeout(50);
  }
  wxTheApp->ProcessPendingEvents();
  return true;
}

struct HoldState {
  std::mutex mutex;
  std::string at;  // empty: disarmed
  JobHold::Then then = JobHold::Then::WaitForCancel;
  std::atomic<bool> held{false};
};

HoldState& holdState() {
  static HoldState state;
  return state;
}

// Runs on the job's thread. Waits until the cancel flag is set, which the
// test does by pressing Cancel or by closing the window.
void holdJob(const std::string& point) {
  HoldState& state = holdState();
  JobHold::Then then = JobHold::Then::WaitForCancel;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.at.empty() || point.rfind(state.at, 0) != 0) return;
    state.at.clear();
    then = state.then;
  }
  state.held.store(true);
  wxWakeUpIdle();  // a test waiting in pumpUntil looks again at once
  if (then == JobHold::Then::ThrowForeign) throw 42;
  while (!Cancel::flag().load()) std::this_thread::yield();
}

// Installed before the tests run; it does nothing until a test arms it.
[[maybe_unused]] const bool installed = (g_holdHook = holdJob, true);

}  // namespace

bool waitUntil(const std::function<bool()>& done, int timeoutSeconds) {
  return pumpUntil(done, timeoutSeconds);
}

bool waitForRun(MainFrame& frame, int timeoutSeconds) {
  return pumpUntil([&] { return !frame.running(); }, timeoutSeconds);
}

JobHold::JobHold(std::string at, Then then) {
  HoldState& state = holdState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.at = std::move(at);
  state.then = then;
  state.held.store(false);
}

JobHold::~JobHold() {
  HoldState& state = holdState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.at.clear();
}

bool JobHold::waitUntilHeld(int timeoutSeconds) {
  return pumpUntil([] { return holdState().held.load(); }, timeoutSeconds);
}

DefaultSettings::DefaultSettings() { writeSettings(nullptr, true, true); }
DefaultSettings::~DefaultSettings() { writeSettings(nullptr, true, true); }

std::string comparable(const std::string& console, const std::string& dir) {
  // Built piece by piece: an in-place replace trips GCC 12's false -Wrestrict.
  std::string text;
  std::size_t from = 0;
  for (std::size_t at = console.find(dir); at != std::string::npos; at = console.find(dir, from)) {
    text.append(console, from, at - from);
    text += '$';
    from = at + dir.size();
  }
  text.append(console, from, std::string::npos);
  static const std::regex machine(R"(  \[[^\n\]]*\](?=\n))");
  static const std::regex timing(R"(time: \d+\.\d+ s, \d+ MB/s)");
  static const std::regex estimate(R"(Searching for one: (about|at most) [^\n]*\.(?=\n))");
  text = std::regex_replace(text, machine, "  [...]");
  text = std::regex_replace(text, estimate, "Searching for one: T.");
  return std::regex_replace(text, timing, "time: T");
}

std::string resultOf(MainFrame& frame, long row) {
  return frame.fileListControl()->GetItemText(row, 2).utf8_string();
}

wxColour rowColour(MainFrame& frame, long row) {
  return frame.fileListControl()->GetItemTextColour(row);
}

}  // namespace dulo::test
