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
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

// Cancels a folder dialog and notes the message it asked with. (GTK's
// native dialogs report no path that was set while they were never shown, so
// the tests answer them only with Cancel.)
class CancelFolder : public wxExpectModalBase<wxDirDialog, CancelFolder> {
 public:
  explicit CancelFolder(wxString* message) : message_(message) {}

 protected:
  int OnInvoked(wxDirDialog* dialog) const override {
    *message_ = dialog->GetMessage();
    return wxID_CANCEL;
  }

 private:
  wxString* message_;
};

void clickBrowse(FrameDriver& driver, const std::string& name) {
  wxButton* button = driver.row(name)->browse;
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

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

TEST(MainFrameCopy, PutsTheLineOnTheClipboard) {
  FrameDriver driver;
  driver.spin("level", 7);
  driver.click(kIdCopy);
  EXPECT_EQ(driver.status(), "Command line copied.");
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject text;
  EXPECT_TRUE(wxTheClipboard->GetData(text));
  wxTheClipboard->Close();
  EXPECT_EQ(text.GetText(), "dulo create --level 7 '<file>'");
  // The next refresh replaces the message.
  driver.spin("level", 8);
  EXPECT_EQ(driver.status(), "Drop files here, or use Add.");
}

TEST(OptionsPaneBrowse, CancelChangesNothing) {
  FrameDriver driver;
  driver.type("output", "/somewhere");
  wxString message;
  wxTEST_DIALOG(clickBrowse(driver, "output"), CancelFolder(&message));
  EXPECT_EQ(message, "Choose a folder: Write into folder");
  EXPECT_EQ(driver.commandLine(), "dulo create --output /somewhere '<file>'");

  driver.chooseCommand("Repair");
  driver.type("output", "/kept");
  wxTEST_DIALOG(clickBrowse(driver, "output"), wxExpectModal<wxFileDialog>("/other", wxID_CANCEL));
  wxTEST_DIALOG(clickBrowse(driver, "from"), wxExpectModal<wxFileDialog>("/other", wxID_CANCEL));
  EXPECT_EQ(driver.commandLine(), "dulo repair --output /kept '<file>'");
}

}  // namespace
}  // namespace dulo::test
