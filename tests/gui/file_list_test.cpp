// The file list with many rows, names that are not UTF-8, the width of the
// Result column and the keys of a list: removing 20,000 selected rows,
// Ctrl+A, files added by Add and by a drop under their real bytes, and a
// result text that never has to be cut.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dnd.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

#include "dialog_testing.h"
#include "frame_driver.h"
#include "gui/file_dialogs.h"
#include "gui/job_events.h"
#include "gui/results.h"
#include "gui/toolkit_text.h"
#include "run_support.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

void pressKey(wxListCtrl* list, int key, int modifiers = wxMOD_NONE) {
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = key;
  event.SetControlDown((modifiers & wxMOD_CONTROL) != 0);
  event.SetShiftDown((modifiers & wxMOD_SHIFT) != 0);
  event.SetEventObject(list);
  list->ProcessWindowEvent(event);
}

// Paths of files that need not exist: the list takes them as data rows.
wxArrayString numbered(const TempDir& dir, int count) {
  wxArrayString paths;
  for (int i = 0; i < count; ++i) {
    std::string name = "f";  // appended, not "f" + ...: GCC 12's false -Wrestrict
    name += std::to_string(i);
    paths.push_back(wxString::FromUTF8(dir.file(name)));
  }
  return paths;
}

// Before, Delete over 20,000 selected rows took the control apart row by
// row (17 to 69 s): the rows now go in one step, without a call on the
// control per row, which is what this counts. The time is measured by the
// benchmark of the list's removal, never here.
TEST(ManyRows, DeleteOfTwentyThousandSelectedRowsTouchesNoRowOfTheControl) {
  TempDir dir;
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.addFiles(numbered(dir, 40000));
  wxListCtrl* list = frame.fileListControl();
  ASSERT_EQ(list->GetItemCount(), 40000);
  for (long row = 1; row < 40000; row += 2) {
    list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  int perRow = 0;
  for (const auto& type : {wxEVT_LIST_DELETE_ITEM, wxEVT_LIST_INSERT_ITEM}) {
    list->Bind(type, [&](wxListEvent& event) {
      ++perRow;
      event.Skip();
    });
  }
  pressKey(list, WXK_DELETE);
  EXPECT_EQ(perRow, 0);
  ASSERT_EQ(list->GetItemCount(), 20000);
  ASSERT_EQ(frame.entryList().size(), 20000u);
  EXPECT_EQ(list->GetSelectedItemCount(), 0);
  for (long row : {0L, 1L, 9999L, 19999L}) {
    std::string name = "f";
    name += std::to_string(2 * row);
    EXPECT_EQ(list->GetItemText(row, FileListView::kFileColumn).utf8_string(), name);
    EXPECT_EQ(nameOf(frame.entryList()[static_cast<std::size_t>(row)].path), name);
  }
  EXPECT_EQ(driver.status(), "20000 files - the line shown is for the first.");
}

TEST(ManyRows, ControlASelectsEveryRow) {
  TempDir dir;
  FrameDriver driver;
  driver.frame().addFiles(numbered(dir, 300));
  wxListCtrl* list = driver.frame().fileListControl();
  pressKey(list, 'A');
  EXPECT_EQ(list->GetSelectedItemCount(), 0);
  pressKey(list, 'A', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(list->GetSelectedItemCount(), 0);
  pressKey(list, 'A', wxMOD_CONTROL);
  EXPECT_EQ(list->GetSelectedItemCount(), 300);
  // And Delete then empties the list.
  pressKey(list, WXK_DELETE);
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(driver.status(), "Drop files here, or use Add.");
}

// Two files whose names are not UTF-8, made with their real bytes.
struct BadNames {
  BadNames() {
    for (const char* name : {"bad\xffname.bin", "bad\xfename.bin"}) {
      paths.push_back(dir.file(name));
      writeFile(paths.back(), patternBytes(5000, static_cast<unsigned>(paths.size())));
    }
  }
  DefaultSettings settings;
  TempDir dir;
  std::vector<std::string> paths;
  const std::vector<std::string> shown = {"bad\\xFFname.bin", "bad\\xFEname.bin"};
};

// Both rows name their files by their real bytes, read well, and create
// protects each under its own name.
void expectTwoRowsThatRun(FrameDriver& driver, const BadNames& files) {
  MainFrame& frame = driver.frame();
  EXPECT_EQ(driver.listedNames(), files.shown);
  ASSERT_EQ(frame.entryList().size(), 2u);
  for (std::size_t row = 0; row < 2; ++row) {
    EXPECT_EQ(frame.entryList()[row].path, files.paths[row]);
    EXPECT_EQ(frame.fileListControl()
                  ->GetItemText(static_cast<long>(row), FileListView::kFolderColumn)
                  .utf8_string(),
              files.dir.path());
  }
  // As a shell reads it back: the byte that is not UTF-8 escaped.
  EXPECT_EQ(driver.commandLine(), "dulo create $'" + files.dir.file(files.shown[0]) + "'");
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  ASSERT_TRUE(waitForRun(frame));
  EXPECT_EQ(driver.status(), "Finished - everything is in order.") << driver.console();
  EXPECT_NE(driver.console().find("Input File: " + files.dir.file(files.shown[1])),
            std::string::npos)
      << driver.console();
  EXPECT_NE(driver.console().find("dulo create $'" + files.dir.file(files.shown[1]) + "'\n"),
            std::string::npos)
      << driver.console();
  for (const std::string& path : files.paths) {
    EXPECT_TRUE(std::filesystem::is_regular_file(path + ".recovery")) << files.dir.path();
  }
}

TEST(NamesNotUtf8, AddKeepsTheRealBytes) {
  const BadNames files;
  FrameDriver driver;
  // The Add dialog answers with the path as the toolkit names such a file.
  for (const std::string& path : files.paths) {
    wxTEST_DIALOG(driver.click(kIdAdd), Answer<OpenFilesDialog>([&](OpenFilesDialog* dialog) {
                    dialog->SetPath(toolkitPath(path));
                    return wxID_OK;
                  }));
  }
  expectTwoRowsThatRun(driver, files);
}

TEST(NamesNotUtf8, ADropKeepsTheRealBytes) {
  const BadNames files;
  FrameDriver driver;
  wxArrayString dropped;
  for (const std::string& path : files.paths) dropped.push_back(toolkitPath(path));
  auto* target = dynamic_cast<wxFileDropTarget*>(driver.frame().GetDropTarget());
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->OnDropFiles(0, 0, dropped));
  expectTwoRowsThatRun(driver, files);
}

// A name the commands could not be given (on Windows, one that is not valid
// UTF-16) is said so, by name, and never becomes a row without a name.
TEST(NamesNotUtf8, ANameThatCannotBeKeptIsNamedInAMessage) {
  TempDir dir;
  FrameDriver driver;
  wxArrayString paths;
  paths.push_back(wxString::FromUTF8(dir.file("kept.bin")));
  paths.push_back(wxString::FromUTF8(dir.file("lost.bin")));
  paths.push_back(wxString());
  const auto bytesOf = [](const wxString& path) {
    return path.EndsWith("lost.bin") ? std::string() : nativePath(path);
  };
  wxTEST_DIALOG(driver.frame().addFiles(paths, bytesOf),
                Answer<wxMessageDialog>([&](wxMessageDialog* box) {
                  EXPECT_EQ(box->GetTitle(), "Files not added");
                  EXPECT_EQ(box->GetMessage().utf8_string(),
                            "These files were not added: their names cannot be passed on to the "
                            "commands.\n\n" +
                                dir.file("lost.bin") + "\n(a name that could not be read)");
                  return wxID_OK;
                }));
  EXPECT_EQ(driver.listedNames(), std::vector<std::string>{"kept.bin"});
}

void sendResult(MainFrame& frame, int code, long row) {
  wxThreadEvent event(EVT_JOB_FILE, wxID_ANY);
  event.SetInt(code);
  event.SetExtraLong(row);
  frame.ProcessWindowEvent(event);
}

int resultWidth(wxListCtrl* list) { return list->GetColumnWidth(FileListView::kResultColumn); }

// The list draws a cell's text 8 pixels narrower than its column; a text
// wider than that is cut and ends in "...".
int widthToShow(wxListCtrl* list, const wxString& text) {
  return list->GetTextExtent(text).GetWidth() + 8;
}

TEST(ResultColumn, EveryResultShowsWhole) {
  DefaultSettings settings;
  TempDir dir;
  const std::string name = "a-file-with-a-name-as-long-as-they-come-in-a-photo-archive.bin";
  writeFile(dir.file(name), patternBytes(5000, 1));
  writeFile(dir.file(name + ".recovery"), "not recovery data");
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  wxListCtrl* list = frame.fileListControl();
  for (const wxString& text : fixedResultTexts()) {
    EXPECT_GE(resultWidth(list), widthToShow(list, text)) << text;
  }
  frame.addFiles(wxArrayString(1, wxString::FromUTF8(dir.file(name))));
  for (const int code : {0, 1, 2, 6, 7}) {
    sendResult(frame, code, 0);
    EXPECT_GE(resultWidth(list), widthToShow(list, resultFor(code).text)) << code;
  }
  // The recovery row of a pair names its file.
  frame.addFiles(wxArrayString(1, wxString::FromUTF8(dir.file(name + ".recovery"))));
  driver.chooseCommand("Verify");
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  ASSERT_TRUE(waitForRun(frame));
  const std::string shown = resultOf(frame, 1);
  EXPECT_EQ(shown, "Recovery data for " + name);
  EXPECT_GE(resultWidth(list), widthToShow(list, wxString::FromUTF8(shown)));
}

}  // namespace
}  // namespace dulo::test
