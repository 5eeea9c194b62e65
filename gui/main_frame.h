// The main window: the command choice and the buttons for settings and help
// at the top; the file list, the equivalent command line and the output
// console in a split area on the left; the options column with the Process
// button on the right. Main thread only.
#pragma once

#include <vector>

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/frame.h>

#include "commands/options.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxGauge;
class wxKeyEvent;
class wxListCtrl;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

namespace dulo {

class OptionsPane;

enum FrameId {
  kIdCommand = 6001,
  kIdAdvanced = 6002,
  kIdAdd = 6003,
  kIdRemove = 6004,
  kIdClear = 6005,
  kIdProcess = 6006,
  kIdCopy = 6007,
  kIdHelp = 6008,
  kIdSettings = 6009,
};

class MainFrame : public wxFrame {
 public:
  MainFrame();
  ~MainFrame() override;

  // Appends the files in order; folders and paths already listed are skipped
  // without a message.
  void addFiles(const wxArrayString& paths);
  // The paths of the list's rows, in row order.
  const std::vector<wxString>& listedFiles() const { return listed; }

  Cmd command() const;
  Options currentOptions() const;
  void refreshCommandLine();
  // Appends a line to the output console in `colour` (made darker when the
  // console's background is light, so that every colour stays readable).
  void log(const wxString& text, const wxColour& colour);

  // For the tests, which drive the window through its controls.
  wxChoice* commandChoiceControl() const { return commandChoice; }
  wxCheckBox* advancedControl() const { return advancedCheck; }
  wxTextCtrl* commandLineControl() const { return commandLine; }
  wxTextCtrl* consoleControl() const { return console; }
  wxListCtrl* fileListControl() const { return fileList; }
  OptionsPane* options() const { return optionsPane; }
  bool progressShown() const;

 private:
  wxPanel* buildWorkspace(wxWindow* parent);
  wxPanel* buildConsole(wxWindow* parent);
  wxPanel* buildRightPane(wxWindow* parent);
  void relayoutOptions();
  void showProgress(bool show);
  void removeRows(std::vector<long> rows);

  void onCommand(wxCommandEvent& event);
  void onAdvanced(wxCommandEvent& event);
  void onCopyCommand(wxCommandEvent& event);
  void onHelp(wxCommandEvent& event);
  void onAdd(wxCommandEvent& event);
  void onRemove(wxCommandEvent& event);
  void onClear(wxCommandEvent& event);
  void onFileListKey(wxKeyEvent& event);

  std::vector<wxString> listed;
  wxChoice* commandChoice = nullptr;
  wxCheckBox* advancedCheck = nullptr;
  wxListCtrl* fileList = nullptr;
  wxTextCtrl* console = nullptr;
  wxTextCtrl* commandLine = nullptr;
  wxGauge* gauge = nullptr;
  wxStaticText* progressLabel = nullptr;
  wxButton* processButton = nullptr;
  wxButton* addButton = nullptr;
  wxButton* removeButton = nullptr;
  wxButton* clearButton = nullptr;
  wxButton* helpButton = nullptr;
  wxButton* settingsButton = nullptr;
  wxPanel* rightPane = nullptr;
  wxBoxSizer* progressRow = nullptr;
  OptionsPane* optionsPane = nullptr;
};

}  // namespace dulo
