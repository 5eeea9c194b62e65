// The main window's file list states in the status bar, Copy, and the browse
// dialogs of the options pane answered through the toolkit's dialog testing.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/testing.h>

#include "frame_driver.h"
#include "gui/file_entry.h"
#include "gui/toolkit_text.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

// Cancels a folder dialog and notes the message it asked with, when given
// somewhere to. (GTK's native dialogs report no path that was set while they
// were never shown, so the tests answer them only with Cancel.)
class CancelFolder : public wxExpectModalBase<wxDirDialog, CancelFolder> {
 public:
  explicit CancelFolder(wxString* message) : message_(message) {}

 protected:
  int OnInvoked(wxDirDialog* dialog) const override {
    if (message_ != nullptr) *message_ = dialog->GetMessage();
    return wxID_CANCEL;
  }

 private:
  wxString* message_;
};

wxArrayString pathsIn(const TempDir& dir, const std::vector<std::string>& names) {
  wxArrayString paths;
  for (const std::string& name : names) {
    writeFile(dir.file(name), name);
    paths.push_back(wxString::FromUTF8(dir.file(name)));
  }
  return paths;
}

TEST(MainFrameStatus, CountsTheListedFiles) {
  TempDir dir;
  FrameDriver driver;
  driver.frame().addFiles(pathsIn(dir, {"a.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(driver.status(), "3 files - the line shown is for the first.");
  EXPECT_EQ(driver.commandLine(), "dulo create " + dir.file("a.bin"));

  wxListCtrl* list = driver.frame().fileListControl();
  list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  driver.click(kIdRemove);
  EXPECT_EQ(driver.status(), "1 file.");
  EXPECT_EQ(driver.commandLine(), "dulo create " + dir.file("b.bin"));
  EXPECT_EQ(list->GetItemText(0, 3), wxString::FromUTF8(dir.path()));

  driver.click(kIdClear);
  EXPECT_EQ(driver.status(), "Drop files here, or use Add.");
  EXPECT_EQ(driver.commandLine(), "dulo create '<file>'");
  EXPECT_EQ(list->GetItemCount(), 0);
}

// Presses a key in the file list (the list's own window hands its keys to
// the list's handlers first).
void pressKey(wxListCtrl* list, int key) {
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = key;
  event.SetEventObject(list);
  list->ProcessWindowEvent(event);
}

TEST(MainFrameRemove, DeleteAndRemoveTakeTheSelectedRowsAndRefresh) {
  struct Case {
    const char* name;
    int key;  // 0: the Remove button
    std::vector<long> selected;
    std::vector<std::string> left;
    const char* status;
  };
  const std::vector<std::string> all = {"a", "b", "c", "d", "e"};
  const std::vector<Case> cases = {
      {"Delete", WXK_DELETE, {1, 3}, {"a", "c", "e"}, "3 files - the line shown is for the first."},
      {"Remove", 0, {1, 3}, {"a", "c", "e"}, "3 files - the line shown is for the first."},
      {"Remove the first",
       0,
       {0},
       {"b", "c", "d", "e"},
       "4 files - the line shown is for the first."},
      {"Delete all but one", WXK_DELETE, {0, 1, 2, 4}, {"d"}, "1 file."},
      // Nothing selected: nothing goes, but the line and the status are redrawn.
      {"Remove none", 0, {}, all, "5 files - the line shown is for the first."},
      {"Delete none", WXK_DELETE, {}, all, "5 files - the line shown is for the first."},
      // Backspace is not Delete: it is passed on and nothing is redrawn.
      {"Backspace", WXK_BACK, {1, 3}, all, "Command line copied."},
  };
  TempDir dir;
  const wxArrayString paths = pathsIn(dir, all);
  for (const Case& c : cases) {
    FrameDriver driver;
    driver.frame().addFiles(paths);
    wxListCtrl* list = driver.frame().fileListControl();
    for (const long row : c.selected)
      list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    driver.click(kIdCopy);
    if (c.key == 0) {
      driver.click(kIdRemove);
    } else {
      pressKey(list, c.key);
    }
    EXPECT_EQ(driver.listedNames(), c.left) << c.name;
    // The rows behind the list go with their rows.
    std::vector<std::string> behind;
    for (const wxString& path : driver.frame().listedFiles()) behind.push_back(nameOf(utf8(path)));
    EXPECT_EQ(behind, c.left) << c.name;
    EXPECT_EQ(driver.status(), c.status) << c.name;
    EXPECT_EQ(driver.commandLine(), "dulo create " + dir.file(c.left.front())) << c.name;
  }
}

TEST(MainFrameDrop, FilesDroppedOnTheFrameOrTheListAreAdded) {
  TempDir dir;
  const wxArrayString first = pathsIn(dir, {"a.bin", "b.bin"});
  const wxArrayString second = pathsIn(dir, {"c.bin"});
  FrameDriver driver;
  auto* onFrame = dynamic_cast<wxFileDropTarget*>(driver.frame().GetDropTarget());
  auto* onList = dynamic_cast<wxFileDropTarget*>(driver.frame().fileListControl()->GetDropTarget());
  ASSERT_TRUE(onFrame != nullptr && onList != nullptr);
  EXPECT_TRUE(onFrame->OnDropFiles(0, 0, first));
  EXPECT_TRUE(onList->OnDropFiles(0, 0, second));
  // A second drop of a listed file adds nothing.
  EXPECT_TRUE(onList->OnDropFiles(0, 0, first));
  EXPECT_EQ(driver.frame().listedFiles(), (std::vector<wxString>{first[0], first[1], second[0]}));
  EXPECT_EQ(driver.status(), "3 files - the line shown is for the first.");
}

// Every window of the frame's tree under `window`, itself included.
void windowsUnder(wxWindow* window, std::vector<wxWindow*>& found) {
  found.push_back(window);
  for (wxWindow* child : window->GetChildren()) {
    if (!child->IsTopLevel()) windowsUnder(child, found);
  }
}

// A drop on any part of the window adds the files: the output, the command
// line and the options' own text boxes (which would otherwise take the drop
// as text and do nothing with it) as much as the list, for every command's
// rows.
TEST(MainFrameDrop, FilesDroppedAnywhereInTheWindowAreAdded) {
  TempDir dir;
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  int drop = 0;
  const auto dropOn = [&](wxWindow* window, const std::string& what) {
    auto* target = dynamic_cast<wxFileDropTarget*>(window->GetDropTarget());
    ASSERT_NE(target, nullptr) << what << " (" << window->GetClassInfo()->GetClassName() << ")";
    std::string name = "dropped";
    name += std::to_string(drop++);
    EXPECT_TRUE(target->OnDropFiles(0, 0, pathsIn(dir, {name}))) << what;
    EXPECT_EQ(driver.listedNames().back(), name) << what;
  };
  dropOn(frame.consoleControl(), "the output");
  dropOn(frame.commandLineControl(), "the command line");
  for (const char* command : {"Create recovery data", "Repair"}) {
    driver.chooseCommand(command);
    dropOn(driver.row("output")->text, std::string(command) + ": the output row");
    if (const OptionsPane::Row* level = driver.row("level")) dropOn(level->spin, "the level");
    if (const OptionsPane::Row* from = driver.row("from")) dropOn(from->text, "the copies");
    std::vector<wxWindow*> all;
    windowsUnder(&frame, all);
    for (wxWindow* window : all) {
      EXPECT_NE(dynamic_cast<wxFileDropTarget*>(window->GetDropTarget()), nullptr)
          << command << ": " << window->GetClassInfo()->GetClassName() << " '"
          << window->GetLabel().utf8_string() << "'";
    }
  }
}

// The text on the clipboard; "(unreadable)" when it cannot be read.
std::string clipboardText() {
  if (!wxTheClipboard->Open()) return "(unreadable)";
  wxTextDataObject text;
  const bool read = wxTheClipboard->GetData(text);
  wxTheClipboard->Close();
  return read ? text.GetText().utf8_string() : "(unreadable)";
}

TEST(MainFrameCopy, PutsTheLineOnTheClipboard) {
  FrameDriver driver;
  driver.spin("level", 7);
  driver.click(kIdCopy);
  EXPECT_EQ(driver.status(), "Command line copied.");
  EXPECT_EQ(clipboardText(), "dulo create --level 7 '<file>'");
  // The next refresh replaces the message.
  driver.spin("level", 8);
  EXPECT_EQ(driver.status(), "Drop files here, or use Add.");
}

TEST(MainFrameCopy, AClipboardThatCannotBeOpenedChangesNothing) {
  FrameDriver driver;
  driver.spin("level", 9);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject("held"));
  // Held open here, the window cannot open it: Copy must give up quietly.
  driver.click(kIdCopy);
  wxTheClipboard->Close();
  EXPECT_EQ(driver.status(), "Drop files here, or use Add.");
  EXPECT_EQ(clipboardText(), "held");
}

TEST(OptionsPaneBrowse, CancelChangesNothing) {
  FrameDriver driver;
  driver.type("output", "/somewhere");
  wxString message;
  // The status keeps Copy's message until the next refresh: a cancelled
  // dialog must not call the change callback.
  driver.click(kIdCopy);
  wxTEST_DIALOG(driver.clickBrowse("output"), CancelFolder(&message));
  EXPECT_EQ(message, "Choose a folder: Write into folder");
  EXPECT_EQ(driver.commandLine(), "dulo create --output /somewhere '<file>'");
  EXPECT_EQ(driver.status(), "Command line copied.");

  driver.chooseCommand("Repair");
  driver.type("output", "/kept");
  driver.type("from", "/copy");
  driver.click(kIdCopy);
  wxTEST_DIALOG(driver.clickBrowse("output"), wxExpectModal<wxFileDialog>("/other", wxID_CANCEL));
  wxTEST_DIALOG(driver.clickBrowse("from"), wxExpectModal<wxFileDialog>("/other", wxID_CANCEL));
  EXPECT_EQ(driver.commandLine(), "dulo repair --output /kept --from /copy '<file>'");
  EXPECT_EQ(driver.status(), "Command line copied.");
}

// Rows built while the pane was frozen left the "from" text's GTK buffer out
// of step with its view: a cursor move in it crashed about one window in
// twenty-five, most often after a browse dialog. A hundred fresh windows
// bring it out in most runs; each step is one a user takes.
TEST(OptionsPaneBrowse, TheListTakesTextInEveryFreshWindow) {
  for (int window = 0; window < 100; ++window) {
    FrameDriver driver;
    wxTEST_DIALOG(driver.clickBrowse("output"), CancelFolder(nullptr));
    driver.chooseCommand("Repair");
    driver.type("from", "/copy");
    ASSERT_EQ(driver.commandLine(), "dulo repair --from /copy '<file>'") << window;
  }
}

TEST(OptionsPaneBrowse, ChosenCopiesGoOnNewLinesBelowTheOthers) {
  struct Case {
    const char* text;
    std::vector<const char*> chosen;
    const char* result;
  };
  const Case cases[] = {
      {"", {"/a", "/b"}, "/a\n/b"},
      {"/x", {"/a"}, "/x\n/a"},
      {"/x\n", {"/a", "/b"}, "/x\n/a\n/b"},
      {"/x\n\n", {"/a"}, "/x\n\n/a"},
      {"/x", {}, "/x"},
  };
  for (const Case& c : cases) {
    wxArrayString chosen;
    for (const char* path : c.chosen) chosen.push_back(path);
    EXPECT_EQ(withPathsAppended(c.text, chosen), c.result) << c.text;
  }
}

}  // namespace
}  // namespace dulo::test
