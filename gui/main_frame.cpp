#include "gui/main_frame.h"

#include <algorithm>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>

// After the toolkit's own view of the Windows headers.
#include <ole2.h>
#endif

#include "commands/command_line.h"
#include "console/version.h"
#include "gui/drop_target.h"
#include "gui/file_dialogs.h"
#include "gui/file_list_view.h"
#include "gui/gui_commands.h"
#include "gui/job.h"
#include "gui/options_pane.h"
#include "gui/results.h"
#include "gui/settings_dialog.h"
#include "gui/toolkit_text.h"

namespace dulo {

MainFrame::MainFrame()
    : wxFrame(nullptr, wxID_ANY, wxString("Corvane Error Correction ") + kVersion) {
#ifdef __WXMSW__
  // The program's icon group, linked into the executable.
  SetIcon(wxIcon("#1"));
#endif
  // In device-independent pixels: at 200 % the options column alone is 600
  // pixels wide, and 1040 pixels would leave the list and the command line
  // a sliver. Set before the children are made, as the splitter places its
  // sash within the size it is given.
  SetSize(FromDIP(wxSize(1040, 700)));
  auto* top = new wxPanel(this);
  topPanel = top;
  auto* outer = new wxBoxSizer(wxVERTICAL);

  auto* header = new wxBoxSizer(wxHORIZONTAL);
  header->Add(new wxStaticText(top, wxID_ANY, "Command:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
              FromDIP(6));
  commandChoice = new wxChoice(top, kIdCommand);
  for (const GuiCommand& entry : COMMANDS) commandChoice->Append(entry.label);
  commandChoice->SetSelection(0);
  header->Add(commandChoice, 0, wxALIGN_CENTER_VERTICAL);
  header->AddStretchSpacer(1);
  advancedCheck = new wxCheckBox(top, kIdAdvanced, "Advanced options");
  header->Add(advancedCheck, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(12));
  settingsButton = new wxButton(top, kIdSettings, "Settings...");
  header->Add(settingsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(4));
  helpButton = new wxButton(top, kIdHelp, "Help");
  header->Add(helpButton, 0, wxALIGN_CENTER_VERTICAL);
  outer->Add(header, 0, wxEXPAND | wxALL, FromDIP(8));

  auto* body = new wxBoxSizer(wxHORIZONTAL);
  splitter =
      new wxSplitterWindow(top, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE);
  splitter->SetMinimumPaneSize(FromDIP(120));
  wxPanel* workspace = buildWorkspace(splitter);
  wxPanel* consolePanel = buildConsole(splitter);
  splitter->SplitHorizontally(workspace, consolePanel, FromDIP(kFirstSash));
  // Only a drag by the user sends "changing"; the splitter sends "changed"
  // when it moves the sash itself as well.
  splitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& event) {
    sashMoved = true;
    event.Skip();
  });
  splitter->Bind(wxEVT_SIZE, &MainFrame::onSplitterSize, this);
  body->Add(splitter, 1, wxEXPAND | wxRIGHT, FromDIP(8));
  body->Add(buildRightPane(top), 0, wxEXPAND);
  outer->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(8));
  top->SetSizer(outer);

  SetDropTarget(new DropTarget(this));
  CreateStatusBar(1);
  SetStatusText("Drop files here, or use Add.", 0);

  Bind(wxEVT_CHOICE, &MainFrame::onCommand, this, kIdCommand);
  Bind(wxEVT_CHECKBOX, &MainFrame::onAdvanced, this, kIdAdvanced);
  Bind(wxEVT_BUTTON, &MainFrame::onAdd, this, kIdAdd);
  Bind(wxEVT_BUTTON, &MainFrame::onRemove, this, kIdRemove);
  Bind(wxEVT_BUTTON, &MainFrame::onClear, this, kIdClear);
  Bind(wxEVT_BUTTON, &MainFrame::onHelp, this, kIdHelp);
  Bind(wxEVT_BUTTON, &MainFrame::onCopyCommand, this, kIdCopy);
  Bind(wxEVT_BUTTON, &MainFrame::onProcess, this, kIdProcess);
  Bind(wxEVT_BUTTON, &MainFrame::onSettings, this, kIdSettings);
  Bind(wxEVT_SIZE, &MainFrame::onSize, this);
  bindJobEvents();

  relayoutOptions();
  showProgress(false);
  refreshCommandLine();
  coverWithDropTargets(this);
}

MainFrame::~MainFrame() {
  // The worker queues its events to this window: it must end before the
  // window's members go.
  if (job != nullptr) {
    Job::cancel();
    endJob();
  }
}

wxPanel* MainFrame::buildWorkspace(wxWindow* parent) {
  auto* panel = new wxPanel(parent);
  auto* sizer = new wxBoxSizer(wxVERTICAL);

  auto* files = new wxBoxSizer(wxHORIZONTAL);
  files->Add(new wxStaticText(panel, wxID_ANY, "Files"), 0, wxALIGN_CENTER_VERTICAL);
  files->AddStretchSpacer(1);
  addButton = new wxButton(panel, kIdAdd, "Add...");
  files->Add(addButton, 0, wxRIGHT, FromDIP(4));
  removeButton = new wxButton(panel, kIdRemove, "Remove");
  files->Add(removeButton, 0, wxRIGHT, FromDIP(4));
  clearButton = new wxButton(panel, kIdClear, "Clear");
  files->Add(clearButton, 0);
  sizer->Add(files, 0, wxEXPAND | wxBOTTOM, FromDIP(4));

  fileList = new FileListView(panel, entries);
  // Its columns scroll: the list's own best width (all its columns) is no
  // reason for the window to be wider.
  fileList->SetMinSize(FromDIP(wxSize(200, 60)));
  // Wide enough for every result a run can show, in the list's own font.
  fileList->fitResults(fixedResultTexts());
  fileList->SetDropTarget(new DropTarget(this));
  fileList->Bind(wxEVT_KEY_DOWN, &MainFrame::onFileListKey, this);
  sizer->Add(fileList, 1, wxEXPAND);

  auto* line = new wxBoxSizer(wxHORIZONTAL);
  line->Add(new wxStaticText(panel, wxID_ANY, "Command line:"), 0,
            wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
  commandLine = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY);
  commandLine->SetToolTip(
      "What the CLI would be told to do. Copy it to script this, or to repeat it on another "
      "machine.");
  line->Add(commandLine, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(4));
  line->Add(new wxButton(panel, kIdCopy, "Copy"), 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(line, 0, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(6));

  panel->SetSizer(sizer);
  return panel;
}

wxPanel* MainFrame::buildConsole(wxWindow* parent) {
  auto* panel = new wxPanel(parent);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(panel, wxID_ANY, "Output"), 0, wxTOP | wxBOTTOM, FromDIP(4));
  console = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxHSCROLL);
  console->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
  sizer->Add(console, 1, wxEXPAND);

  progressRow = new wxBoxSizer(wxHORIZONTAL);
  progressLabel = new wxStaticText(panel, wxID_ANY, wxEmptyString);
  progressLabel->SetMinSize(FromDIP(wxSize(220, -1)));
  progressRow->Add(progressLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
  gauge = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
  progressRow->Add(gauge, 1, wxALIGN_CENTER_VERTICAL);
  sizer->Add(progressRow, 0, wxEXPAND | wxTOP, FromDIP(4));

  panel->SetSizer(sizer);
  return panel;
}

wxPanel* MainFrame::buildRightPane(wxWindow* parent) {
  rightPane = new wxPanel(parent);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(rightPane, wxID_ANY, "Options"), 0, wxBOTTOM, FromDIP(4));
  optionsPane = new OptionsPane(rightPane, [this] { refreshCommandLine(); });
  sizer->Add(optionsPane, 1, wxEXPAND);
  sizer->Add(new wxStaticLine(rightPane, wxID_ANY), 0, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(8));
  processButton = new wxButton(rightPane, kIdProcess, "Process");
  processButton->SetMinSize(FromDIP(wxSize(-1, 36)));
  sizer->Add(processButton, 0, wxEXPAND);
  rightPane->SetSizer(sizer);
  return rightPane;
}

bool MainFrame::progressShown() const { return progressRow->IsShown(size_t{0}); }

void MainFrame::showProgress(bool show) {
  progressRow->ShowItems(show);
  gauge->GetParent()->Layout();
}

Cmd MainFrame::command() const {
  const int row = commandChoice->GetSelection();
  if (row < 0 || row >= static_cast<int>(COMMANDS.size())) return Cmd::Create;
  return COMMANDS[static_cast<size_t>(row)].cmd;
}

Options MainFrame::currentOptions() const {
  Options options = optionsPane->collect();
  options.command = commandName(command());
  return options;
}

void MainFrame::relayoutOptions() {
  optionsPane->showFor(command(), advancedCheck->GetValue());
  // The pane's rows are new windows.
  coverWithDropTargets(optionsPane);
  rightPane->Layout();
  rightPane->GetParent()->Layout();
  updateMinSize();
}

void MainFrame::updateMinSize() {
  const wxSize least = topPanel->GetSizer()->GetMinSize();
  framing = GetSize() - GetClientSize();
  SetMinClientSize(least);
  wxSize now = GetClientSize();
  if (now.GetWidth() < least.GetWidth() || now.GetHeight() < least.GetHeight()) {
    now.IncTo(least);
    SetClientSize(now);
  }
}

void MainFrame::onSize(wxSizeEvent& event) {
  event.Skip();
  if (topPanel == nullptr || GetSize() - GetClientSize() == framing) return;
  // Only the least size: a size event comes while the frame is still taking
  // its first size, too soon to grow it to anything.
  framing = GetSize() - GetClientSize();
  SetMinClientSize(topPanel->GetSizer()->GetMinSize());
}

void MainFrame::onSplitterSize(wxSizeEvent& event) {
  event.Skip();
  const int first = FromDIP(kFirstSash);
  const int room = event.GetSize().GetHeight() - splitter->GetSashSize() - first;
  if (!sashMoved && splitter->GetSashPosition() != first &&
      room >= splitter->GetMinimumPaneSize()) {
    splitter->SetSashPosition(first);
  }
}

void MainFrame::coverWithDropTargets(wxWindow* window) {
  if (window->GetDropTarget() == nullptr) {
#ifdef __WXMSW__
    // A rich text box registers a drop target of its own for text, and a
    // window takes only one.
    if (dynamic_cast<wxTextCtrl*>(window) != nullptr) ::RevokeDragDrop(window->GetHWND());
#endif
    window->SetDropTarget(new DropTarget(this));
  }
  for (wxWindow* child : window->GetChildren()) {
    // Dialogs are windows of their own, not drop places of the frame.
    if (!child->IsTopLevel()) coverWithDropTargets(child);
  }
}

void MainFrame::refreshCommandLine() {
  const Plan items = plan(command());
  Options options = currentOptions();
  if (items.items.empty()) {
    options.input = "<file>";
  } else {
    options.input = items.items.front().file;
    options.recovery = items.items.front().recovery;
  }
  commandLine->SetValue(readable(toCommandLine(options, "dulo", hostQuoting())));
  // While a job runs the status bar tells how far it has got.
  if (job == nullptr) SetStatusText(wxString::FromUTF8(listStatusText(items)), 0);
}

Plan MainFrame::plan(Cmd cmd) const { return dulo::plan(entries, cmd); }

std::vector<wxString> MainFrame::listedFiles() const {
  std::vector<wxString> paths;
  paths.reserve(entries.size());
  for (const FileEntry& entry : entries.entries()) paths.push_back(toolkitPath(entry.path));
  return paths;
}

void MainFrame::log(const wxString& text, const wxColour& colour) {
  if (!colour.IsOk()) {
    console->AppendText(text + "\n");
  } else {
    console->SetDefaultStyle(wxTextAttr(readableOn(colour, console->GetBackgroundColour())));
    console->AppendText(text + "\n");
    console->SetDefaultStyle(wxTextAttr());
  }
  showLastLine();
}

void MainFrame::showLastLine() {
  // Appending scrolls down at most: after a long line the view would stay
  // scrolled to the right and hide the start of every line after it.
  console->ShowPosition(console->GetLastPosition());
#ifdef __WXMSW__
  // The native control scrolls to a position only up and down.
  ::SendMessage(console->GetHWND(), WM_HSCROLL, SB_LEFT, 0);
#endif
}

void MainFrame::onCommand(wxCommandEvent&) {
  relayoutOptions();
  const int row = commandChoice->GetSelection();
  if (row >= 0 && row < static_cast<int>(COMMANDS.size())) {
    log(COMMANDS[static_cast<size_t>(row)].description, kLightGrey.colour());
  }
  refreshCommandLine();
}

void MainFrame::onAdvanced(wxCommandEvent&) {
  relayoutOptions();
  refreshCommandLine();
}

void MainFrame::onCopyCommand(wxCommandEvent&) {
  if (!wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(commandLine->GetValue()));
  // On X11 the text would otherwise leave with the program.
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
  SetStatusText("Command line copied.", 0);
}

void MainFrame::addFiles(const wxArrayString& paths, std::string (*bytesOf)(const wxString&)) {
  const ChosenPaths named = pathsNamed(paths, bytesOf);
  addPaths(named.paths);
  sayNotAdded(named.lost);
}

void MainFrame::sayNotAdded(const wxArrayString& lost) {
  sayLost(this, lost,
          "These files were not added: their names cannot be passed on to the commands.",
          "Files not added");
}

void MainFrame::addPaths(const std::vector<std::string>& paths) {
  std::vector<wxString> sizes;
  for (const std::size_t index : entries.add(paths)) {
    sizes.push_back(wxString::FromUTF8(sizeText(entries[index].path)));
  }
  fileList->showAppended(sizes);
  refreshCommandLine();
}

void MainFrame::removeRows(const std::vector<std::size_t>& rows) {
  entries.remove(rows);
  fileList->removeRows(rows);
  refreshCommandLine();
}

void MainFrame::onAdd(wxCommandEvent&) {
  OpenFilesDialog dialog(this, "Add files");
  if (dialog.ShowModal() != wxID_OK) return;
  const ChosenPaths chosen = dialog.chosen();
  addPaths(chosen.paths);
  sayNotAdded(chosen.lost);
}

void MainFrame::onRemove(wxCommandEvent&) { removeRows(fileList->selectedRows()); }

void MainFrame::onClear(wxCommandEvent&) {
  entries.clear();
  fileList->clearRows();
  refreshCommandLine();
}

void MainFrame::onSettings(wxCommandEvent&) { showSettings(this); }

void MainFrame::onFileListKey(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_DELETE && job == nullptr) {
    wxCommandEvent none;
    onRemove(none);
    return;
  }
  // Ctrl+A (Cmd+A on a Mac) selects every row, as in any list of files.
  if (event.GetKeyCode() == 'A' && event.GetModifiers() == wxMOD_CONTROL) {
    fileList->selectAll();
    return;
  }
  event.Skip();
}

}  // namespace dulo
