// The Process button: the questions that protect the user's data before a
// run (an exhaustive search that may run for days, recovery data create would
// replace, a partner that cannot be found, two items writing one file), then
// the start of the job; while a job runs the same button cancels it.
#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "commands/flow_steps.h"
#include "engine/container/container.h"
#include "engine/container/pairing.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/cancel.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "gui/job.h"
#include "gui/main_frame.h"
#include "gui/questions.h"
#include "gui/results.h"
#include "gui/settings.h"
#include "gui/toolkit_text.h"

namespace dulo {
namespace {

wxColour greyText() { return wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT); }

// An empty path answers false without asking the file system, so callers can pass a recovery path
// that was never set.
bool hasFile(const std::string& path) { return !path.empty() && fs::isRegularFile(path); }

// Whether the data file at `path` carries its own recovery data at its end.
bool hasEmbeddedContainer(const std::string& path) {
  // The same path is given as both data file and recovery file, and the pairing itself is thrown
  // away. Any std::exception, whatever its cause, counts as no embedded data.
  try {
    pairingFor(path, path, true);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void MainFrame::onProcess(wxCommandEvent&) {
  // The job pointer doubles as the running flag. Canceling only asks the worker to stop; the
  // pointer stays set until onJobDone has joined and deleted the job.
  if (job != nullptr) {
    Job::cancel();
    SetStatusText("Canceling...", 0);
    return;
  }
  if (entries.empty()) {
    wxMessageBox("Add a file first - drop one here, or use Add.", "No files",
                 wxOK | wxICON_INFORMATION, this);
    return;
  }
  // The old results go before the first question, so a run that is then canceled leaves the Result
  // column empty.
  clearResults();
  if (!confirmExhaustive()) return;
  const Cmd cmd = command();
  Plan run = plan(cmd);
  if (refuseSharedOutputs(run, cmd)) return;
  std::vector<std::string> files;
  files.reserve(run.items.size());
  for (const PlanItem& item : run.items) files.push_back(item.file);
  if (!confirmOverwrite(files)) return;
  console->Clear();
  // These lines have to follow console->Clear(), which would wipe them.
  for (const std::int64_t row : run.recoveryLeftOut) {
    const std::string& path = entries[static_cast<std::size_t>(row)].path;
    showResult(static_cast<long>(row), kRecoveryDataResult, greyText());
    log(readable(format("Skipped %s - it is recovery data, not a file to protect.",
                        nameOf(path).c_str())),
        kLightGrey.colour());
  }
  // resolveMissing erases each item the user skips, so the count is taken first. With 5 items
  // planned and 3 left, skippedCount becomes 2, which onJobDone reports at the end.
  const std::size_t planned = run.items.size();
  if (!resolveMissing(run, cmd)) {
    SetStatusText("Canceled - nothing was run.", 0);
    return;
  }
  skippedCount = planned - run.items.size();
  refreshCommandLine();
  // Filled in after the questions, so a run canceled there does not mark any recovery rows.
  for (const auto& [recoveryRow, dataRow] : run.absorbed) {
    showResult(
        static_cast<long>(recoveryRow),
        "Recovery data for " + readable(nameOf(entries[static_cast<std::size_t>(dataRow)].path)),
        greyText());
  }
  if (run.items.empty()) {
    SetStatusText(skippedCount != 0 ? "Nothing to run - every file was skipped." : "Nothing to run.",
                  0);
    return;
  }
  // A partner picked in a question may have brought two items onto one file.
  if (refuseSharedOutputs(run, cmd)) return;
  startJob(run);
}

// Returns true when the run must stop. Only the first clash is shown, so a plan with several is
// refused again until the last one is gone.
bool MainFrame::refuseSharedOutputs(const Plan& run, Cmd cmd) {
  const std::vector<SharedOutput> shared = sharedOutputs(run, cmd, currentOptions());
  if (shared.empty()) return false;
  wxMessageBox(readable(sharedOutputMessage(shared.front())), "Same output file",
               wxOK | wxICON_WARNING, this);
  return true;
}

// Turns the plan into tasks for the worker. runRows is filled in the same order as the tasks,
// because onJobCommand counts command events to find the row that is being processed.
void MainFrame::startJob(const Plan& run) {
  const Options base = currentOptions();
  std::vector<Job::Task> tasks;
  tasks.reserve(run.items.size());
  runRows.clear();
  for (const PlanItem& item : run.items) {
    tasks.push_back({item.row, taskOptions(base, item)});
    runRows.push_back(item.row);
  }
  runStarted = 0;
  // A canceled run leaves the flag set, so it is cleared here, before the thread exists. Clearing
  // it after Run() could wipe out a new cancel request.
  Cancel::flag().store(false);
  job = new Job(this, std::move(tasks));
  // No done event will come from a thread that never started, so the job is deleted here. Were the
  // pointer left set, the Process button would go on acting as Cancel.
  if (job->Run() != wxTHREAD_NO_ERROR) {
    delete job;
    job = nullptr;
    runRows.clear();
    log("Could not start the worker thread.", kRed.colour());
    return;
  }
  setRunning(true);
}

bool MainFrame::confirmExhaustive() {
  if (!currentOptions().exhaustive) return true;
  wxMessageDialog dialog(this, kExhaustiveWarning, "Exhaustive search",
                         wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  dialog.SetYesNoLabels("Search exhaustively", "Cancel");
  if (dialog.ShowModal() == wxID_YES) return true;
  SetStatusText("Canceled - nothing was run.", 0);
  return false;
}

// Returns true when the run may go on: for any command but create, with the warning turned off, or
// when no target exists yet.
bool MainFrame::confirmOverwrite(const std::vector<std::string>& files) {
  if (command() != Cmd::Create || !readSetting(kWarnBeforeOverwriting)) return true;
  const Options options = currentOptions();
  std::vector<wxString> existing;
  for (const std::string& file : files) {
    const std::string target = recoveryPathFor(options, file);
    if (hasFile(target)) existing.push_back(readable(target));
  }
  if (existing.empty()) return true;
  OverwriteDialog dialog(this, existing);
  if (dialog.ShowModal() == wxID_OK) {
    // The tick counts only together with Replace; canceling leaves the warning on.
    if (dialog.doNotAskBox()->GetValue()) writeSetting(this, kWarnBeforeOverwriting, false);
    return true;
  }
  SetStatusText("Canceled - nothing was written.", 0);
  return false;
}

// Checks that each item has its partner and asks about those that do not, changing the plan in
// place. It returns false only when the user cancels the whole run; a skipped item is erased and
// the walk goes on.
bool MainFrame::resolveMissing(Plan& run, Cmd cmd) {
  if (cmd == Cmd::Create || cmd == Cmd::Hash) return true;
  // The recovery row of the list each data row took.
  std::map<std::int64_t, std::int64_t> tookRow;
  // The pairs are turned round to look up by data row. emplace keeps the first recovery row if a
  // data row took several.
  for (const auto& [recoveryRow, dataRow] : run.absorbed) tookRow.emplace(dataRow, recoveryRow);
  for (std::size_t i = 0; i < run.items.size();) {
    const auto row = static_cast<std::size_t>(run.items[i].row);
    // Copies: a question below may let a drop append rows.
    const std::string path = entries[row].path;
    const bool isRecovery = entries[row].isRecovery;
    const PlanItem& item = run.items[i];
    bool missing = false;
    Need need = Need::Recovery;
    std::string gone;  // the listed recovery file that is no longer there
    if (!isRecovery && !fs::exists(path)) {
      // The command says the file is missing: there is nothing to protect
      // or check, so nothing to ask about its recovery data.
      ++i;
      continue;
    }
    if (isRecovery) {
      // Scrub takes a recovery row as it is, so its data file is not looked for.
      if (cmd == Cmd::Scrub) {
        ++i;
        continue;
      }
      need = Need::File;
      // If the plan already names another file as the data file, that one must exist. Otherwise
      // the name has to lead to it, and a recovery file under a name of its own counts as missing
      // its partner.
      if (item.file != path) {
        missing = !hasFile(item.file);
      } else {
        missing = !isRecoveryFileName(path) || !hasFile(originalFileFor(path));
      }
    } else if (!item.recovery.empty()) {
      // Once the plan names a recovery file, only that one is checked, not a neighbour or embedded
      // data.
      missing = !hasFile(item.recovery);
    } else {
      // The data file is searched for embedded data only when no recovery file lies next to it.
      missing = !hasFile(recoveryFileFor(path)) && !hasEmbeddedContainer(path);
    }
    if (missing && !isRecovery) {
      const auto took = tookRow.find(item.row);
      if (took != tookRow.end()) gone = entries[static_cast<std::size_t>(took->second)].path;
    }
    // The setting is read again for each item, so a tick in one dialog silences the questions for
    // the rest of this run too. An item with a missing partner then stays in the plan unchanged.
    if (!missing || !readSetting(kAskForMissing)) {
      ++i;
      continue;
    }
    const int answer = askForPartner(row, need, gone);
    if (answer == wxID_YES) {
      // Looked up only after the dialog has closed, since rows may have been added meanwhile.
      // askForPartner has stored the choice in the row's partner.
      const FileEntry& entry = entries[row];
      PlanItem& answered = run.items[i];
      // For a recovery row the chosen file becomes the item's data file and the row's own path its
      // recovery file.
      if (need == Need::File) {
        answered.file = entry.partner;
        answered.recovery = entry.path;
      } else {
        answered.recovery = entry.partner;
      }
      ++i;
    } else if (answer == wxID_NO) {
      showResult(static_cast<long>(row), kSkippedResult, greyText());
      log(readable(format("Skipped %s - %s.", nameOf(path).c_str(),
                          need == Need::File ? "its file was not found" : "no recovery data")),
          kLightGrey.colour());
      // The index stays put because the next item moves into this place; advancing it would pass
      // over that item unchecked.
      run.items.erase(run.items.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      return false;
    }
  }
  return true;
}

// Returns wxID_YES only after storing a partner in the row, wxID_NO to skip the file, and
// wxID_CANCEL to give up the run.
int MainFrame::askForPartner(std::size_t row, Need need, const std::string& gone) {
  const std::string path = entries[row].path;
  const wxString name = readable(nameOf(path));
  const wxString expected =
      isRecoveryFileName(path) ? readable(nameOf(originalFileFor(path))) : wxString();
  int answer = wxID_CANCEL;
  {
    PartnerDialog dialog(this, need, name, expected,
                         gone.empty() ? wxString() : readable(nameOf(gone)));
    answer = dialog.ShowModal();
    // Saved whatever the answer was, even Cancel, unlike the tick in confirmOverwrite.
    if (dialog.doNotAskBox()->GetValue()) writeSetting(this, kAskForMissing, false);
  }
  if (answer != wxID_YES) return answer;
  const wxString folder = toolkitPath(folderOf(path));
  const wxString title = need == Need::File ? "Select the file " + name + " belongs to"
                                            : "Select the recovery file for " + name;
  const wxString filter = need == Need::File
                              ? allFilesFilter()
                              : "Recovery files (*.recovery)|*.recovery|" + allFilesFilter();
  for (;;) {
    PickFileDialog pick(this, title, folder, need == Need::File ? expected : wxString(), filter);
    // Closing the file picker skips this file; it does not cancel the run.
    if (pick.ShowModal() != wxID_OK) return wxID_NO;
    const ChosenPaths picked = pick.chosen();
    if (picked.paths.empty()) return wxID_NO;
    const std::string& chosen = picked.paths.front();
    if (need == Need::File) {
      // The recovery file itself is not its own data file.
      if (keyOf(chosen) == keyOf(path)) continue;
      entries[row].partner = chosen;
      return wxID_YES;
    }
    // Only the yes or no of peekHead matters here: a file it does not accept brings a message and
    // then the picker again.
    std::array<std::uint8_t, 16> nameHash{};
    if (Container::peekHead(chosen, nameHash.data())) {
      entries[row].partner = chosen;
      return wxID_YES;
    }
    wxMessageBox(readable(nameOf(chosen)) + " is not a recovery file.", "Not recovery data",
                 wxOK | wxICON_WARNING, this);
  }
}

}  // namespace dulo
