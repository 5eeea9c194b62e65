// The console, the progress row and the Result column while and after a job
// runs: the handlers of the job events and the switch between idle and
// running.
#include "gui/results.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "engine/io/cancel.h"
#include "engine/io/text_format.h"
#include "gui/file_list_view.h"
#include "gui/job.h"
#include "gui/job_events.h"
#include "gui/main_frame.h"
#include "gui/options_pane.h"

namespace dulo {
namespace {

bool isLight(const wxColour& colour) {
  return colour.Red() * 299 + colour.Green() * 587 + colour.Blue() * 114 > 128 * 1000;
}

}  // namespace

wxColour readableOn(const wxColour& colour, const wxColour& background) {
  if (!isLight(background)) return colour;
  return wxColour(colour.Red() / 2, colour.Green() / 2, colour.Blue() / 2);
}

ResultLook resultFor(int code) {
  switch (code) {
    case 0: return {"OK", true, {}};
    case 1: return {"Cannot be used", false, kRed};
    case 6: return {"Damaged (repairable)", false, kYellow};
    case 7: return {"Beyond repair", false, kRed};
    default: return {"Failed", false, kRed};
  }
}

std::vector<wxString> fixedResultTexts() {
  std::vector<wxString> texts = {kSkippedResult, kRecoveryDataResult};
  for (const int code : {0, 1, 2, 6, 7}) texts.emplace_back(resultFor(code).text);
  return texts;
}

void MainFrame::bindJobEvents() {
  Bind(EVT_JOB_COMMAND, &MainFrame::onJobCommand, this);
  Bind(EVT_JOB_LINE, &MainFrame::onJobLine, this);
  Bind(EVT_JOB_WARN, &MainFrame::onJobWarn, this);
  Bind(EVT_JOB_PROGRESS, &MainFrame::onJobProgress, this);
  Bind(EVT_JOB_FILE, &MainFrame::onJobFile, this);
  Bind(EVT_JOB_DONE, &MainFrame::onJobDone, this);
}

void MainFrame::showResult(long row, const wxString& text, const wxColour& colour) {
  fileList->setResult(row, text, colour);
}

void MainFrame::clearResults() { fileList->clearResults(); }

void MainFrame::onJobCommand(wxThreadEvent& event) {
  // The job starts its tasks in order, one command event each.
  if (runStarted < runRows.size()) {
    fileList->EnsureVisible(static_cast<long>(runRows[runStarted]));
    ++runStarted;
    // "Canceling..." stays until the run ends.
    if (runRows.size() > 1 && !Cancel::flag().load()) {
      SetStatusText(wxString::FromUTF8(format("%zu of %zu", runStarted, runRows.size())), 0);
    }
  }
  log(event.GetString(), kLightGrey.colour());
}

void MainFrame::onJobLine(wxThreadEvent& event) { log(event.GetString()); }

void MainFrame::onJobWarn(wxThreadEvent& event) {
  log("Warning: " + event.GetString(), kYellow.colour());
}

void MainFrame::onJobProgress(wxThreadEvent& event) {
  progressLabel->SetLabel(event.GetString());
  gauge->SetValue(std::clamp(event.GetInt(), 0, 100));
}

void MainFrame::onJobFile(wxThreadEvent& event) {
  const long row = event.GetExtraLong();
  if (row >= 0 && row < static_cast<long>(entries.size())) {
    const ResultLook look = resultFor(event.GetInt());
    const wxColour colour =
        look.normal ? wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)
                    : readableOn(look.colour.colour(), fileList->GetBackgroundColour());
    showResult(row, look.text, colour);
  }
  log(wxEmptyString);
}

void MainFrame::endJob() {
  // The worker has nothing left but to return once it is told to stop or has
  // queued its done event; an event loop inside the join could re-enter the
  // window.
  job->Wait(wxTHREAD_WAIT_BLOCK);
  delete job;
  job = nullptr;
}

void MainFrame::onJobDone(wxThreadEvent& event) {
  if (job != nullptr) endJob();
  runRows.clear();
  runStarted = 0;
  setRunning(false);
  std::string text = event.GetInt() != 0 ? "Finished - see the output."
                                         : "Finished - everything is in order.";
  if (skippedCount == 1) {
    text = format("Finished - %zu file skipped, see the output.", std::size_t{1});
  } else if (skippedCount > 1) {
    text = format("Finished - %zu files skipped, see the output.",
                  static_cast<std::size_t>(skippedCount));
  }
  SetStatusText(wxString::FromUTF8(text), 0);
  // The flag stays set; the next run clears it when it starts.
  if (Cancel::flag().load()) SetStatusText("Canceled.", 0);
}

void MainFrame::setRunning(bool running) {
  processButton->SetLabel(running ? "Cancel" : "Process");
  for (wxWindow* control : std::initializer_list<wxWindow*>{
           commandChoice, advancedCheck, addButton, removeButton, clearButton, optionsPane}) {
    control->Enable(!running);
  }
  showProgress(running);
  if (!running) {
    gauge->SetValue(0);
    progressLabel->SetLabel(wxEmptyString);
  }
}

}  // namespace dulo
