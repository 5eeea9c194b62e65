// The main window: the command choice and the buttons for settings and help
// at the top; the file list, the equivalent command line and the output
// console in a split area on the left; the options column with the Process
// button on the right. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/frame.h>

#include "commands/options.h"
#include "gui/file_entry.h"
#include "gui/file_list_view.h"
#include "gui/plan.h"
#include "gui/toolkit_text.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxGauge;
class wxKeyEvent;
class wxPanel;
class wxSplitterWindow;
class wxStaticText;
class wxTextCtrl;
class wxThreadEvent;

namespace dulo {

class Job;
class OptionsPane;
enum class Need;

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

  // Appends the files the toolkit named (a drop, the Add dialog) in order;
  // folders and paths already listed are skipped without a message. A name
  // that cannot be handed on to the commands is not listed, and one message
  // says which. `bytesOf` turns a name into the path the commands take
  // (empty when it cannot).
  void addFiles(const wxArrayString& paths, std::string (*bytesOf)(const wxString&) = nativePath);
  // The same for paths in the bytes the file system knows them by.
  void addPaths(const std::vector<std::string>& paths);
  // The paths of the list's rows, in row order, as the toolkit names files.
  std::vector<wxString> listedFiles() const;
  const FileList& entryList() const { return entries; }

  // The items of a run of `cmd` over the list, as the list stands.
  Plan plan(Cmd cmd) const;
  // Whether a job is under way (from a successful start to its done event).
  bool running() const { return job != nullptr; }

  Cmd command() const;
  Options currentOptions() const;
  void refreshCommandLine();
  // Appends a line to the output console in `colour` (made darker when the
  // console's background is light, so that every colour stays readable).
  // Without a colour the console's own default style is used.
  void log(const wxString& text, const wxColour& colour = wxColour());

  // For the tests, which drive the window through its controls.
  wxChoice* commandChoiceControl() const { return commandChoice; }
  wxCheckBox* advancedControl() const { return advancedCheck; }
  wxTextCtrl* commandLineControl() const { return commandLine; }
  wxTextCtrl* consoleControl() const { return console; }
  FileListView* fileListControl() const { return fileList; }
  OptionsPane* options() const { return optionsPane; }
  bool progressShown() const;
  wxButton* processControl() const { return processButton; }
  wxGauge* gaugeControl() const { return gauge; }
  wxStaticText* progressLabelControl() const { return progressLabel; }

 private:
  wxPanel* buildWorkspace(wxWindow* parent);
  wxPanel* buildConsole(wxWindow* parent);
  wxPanel* buildRightPane(wxWindow* parent);
  void relayoutOptions();
  // The smallest the frame may be: what its sizers need, so that no control
  // is drawn over another.
  void updateMinSize();
  // The window manager's title bar and borders become known only after the
  // frame is shown, and the least frame size set before then is short by
  // them: it is set again when they change.
  void onSize(wxSizeEvent& event);
  // The frame passes through its least size as it is first shown, and the
  // splitter would keep its sash where that left it: until the user moves
  // it, the sash goes back to its first place whenever there is room.
  void onSplitterSize(wxSizeEvent& event);
  // Gives every window in the frame that has none a drop target of its own
  // that adds the dropped files: a text box would otherwise take the drop
  // for itself and do nothing with it.
  void coverWithDropTargets(wxWindow* window);
  void showProgress(bool show);
  void removeRows(const std::vector<std::size_t>& rows);
  // Names that could not be added are said, by name.
  void sayNotAdded(const wxArrayString& lost);

  void onCommand(wxCommandEvent& event);
  void onAdvanced(wxCommandEvent& event);
  void onCopyCommand(wxCommandEvent& event);
  void onHelp(wxCommandEvent& event);
  void onAdd(wxCommandEvent& event);
  void onRemove(wxCommandEvent& event);
  void onClear(wxCommandEvent& event);
  void onFileListKey(wxKeyEvent& event);
  void onSettings(wxCommandEvent& event);

  // The Process button and its questions (process_flow.cpp).
  void onProcess(wxCommandEvent& event);
  bool confirmExhaustive();
  bool confirmOverwrite(const std::vector<std::string>& files);
  bool resolveMissing(Plan& plan, Cmd cmd);
  // Asks for the partner of the entry at `row`; the answer is stored in that
  // entry, looked up again after every dialog. `gone` is the listed recovery
  // file the row took that is no longer on disk (empty when none). Returns
  // wxID_YES (a partner was stored), wxID_NO (skip the file) or another id
  // (cancel).
  int askForPartner(std::size_t row, Need need, const std::string& gone);
  // Two items that would write one file: says so and returns true.
  bool refuseSharedOutputs(const Plan& plan, Cmd cmd);
  void startJob(const Plan& plan);

  // A run as it happens and its outcome (results.cpp).
  void onJobCommand(wxThreadEvent& event);
  void onJobLine(wxThreadEvent& event);
  void onJobWarn(wxThreadEvent& event);
  void onJobProgress(wxThreadEvent& event);
  void onJobFile(wxThreadEvent& event);
  void onJobDone(wxThreadEvent& event);
  void setRunning(bool running);
  void bindJobEvents();
  // Joins the job's thread (blocking) and deletes the job.
  void endJob();
  void clearResults();
  void showResult(long row, const wxString& text, const wxColour& colour);
  // The console's view after an append: the start of its last line.
  void showLastLine();

  FileList entries;
  wxChoice* commandChoice = nullptr;
  wxCheckBox* advancedCheck = nullptr;
  FileListView* fileList = nullptr;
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
  Job* job = nullptr;
  std::uint64_t skippedCount = 0;  // items the last start of a run skipped
  wxPanel* topPanel = nullptr;     // the frame's only child; its sizer sets the minimum size
  wxSize framing;                  // frame size less client size when the minimum was set
  wxSplitterWindow* splitter = nullptr;   // the list above, the output below
  static constexpr int kFirstSash = 300;  // the list's height as the window opens, in DIPs
  bool sashMoved = false;                 // by the user
  // The rows of the running job's tasks in task order, and how many of them
  // have started: the job starts them in this order.
  std::vector<std::int64_t> runRows;
  std::size_t runStarted = 0;
};

}  // namespace dulo
