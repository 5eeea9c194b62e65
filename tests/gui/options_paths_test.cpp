// The options' path rows with names that are not UTF-8: a folder or file
// chosen with "..." is shown readable, kept under its real bytes while the
// user switches commands, and passed on to the command by those bytes; a
// dialog that names nothing the commands can take says so and changes
// nothing.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include "dialog_testing.h"
#include "frame_driver.h"
#include "gui/file_dialogs.h"
#include "gui/toolkit_text.h"
#include "run_support.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

// Answers a browse dialog with `path`, in the bytes the file system knows
// it by, as the toolkit names such a file.
template <typename Dialog>
Answer<Dialog> choose(const std::string& path) {
  return Answer<Dialog>([path](Dialog* dialog) {
    dialog->SetPath(toolkitPath(path));
    return wxID_OK;
  });
}

std::string boxText(FrameDriver& driver, const std::string& row) {
  return driver.row(row)->text->GetValue().utf8_string();
}

TEST(OptionsPanePaths, AFolderWhoseNameIsNotUtf8IsKeptAndWrittenInto) {
  DefaultSettings settings;
  TempDir dir;
  const std::string folder = dir.file("vault\xfe dir");
  const std::string shown = dir.file("vault\\xFE dir");
  std::filesystem::create_directory(folder);
  const std::string data = dir.file("a.bin");
  writeFile(data, patternBytes(5000, 3));
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.addPaths({data});
  wxTEST_DIALOG(driver.clickBrowse("output"), choose<FolderDialog>(folder));
  EXPECT_EQ(boxText(driver, "output"), shown);
  EXPECT_EQ(frame.currentOptions().output, folder);
  EXPECT_EQ(driver.commandLine(), "dulo create --output $'" + shown + "' " + data);
  // The same row of another command keeps it.
  driver.chooseCommand("SHA-256");
  EXPECT_EQ(frame.currentOptions().output, folder);
  EXPECT_EQ(driver.commandLine(), "dulo hash --output $'" + shown + "' " + data);
  driver.chooseCommand("Create recovery data");
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  ASSERT_TRUE(waitForRun(frame));
  EXPECT_EQ(driver.status(), "Finished - everything is in order.") << driver.console();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/a.bin.recovery")) << driver.console();
  // A folder typed over it is taken as typed.
  driver.type("output", dir.path());
  EXPECT_EQ(frame.currentOptions().output, dir.path());
}

TEST(OptionsPanePaths, RepairRowsPassTheirFilesByTheirBytes) {
  TempDir dir;
  const std::string copyTo = dir.file("repaired\xff.bin");
  const std::vector<std::string> copies = {dir.file("copy\xfe"
                                                    "1.bin"),
                                           dir.file("copy 2.bin"), dir.file("copy\xfd.bin")};
  for (const std::string& copy : copies) writeFile(copy, "copy");
  FrameDriver driver;
  driver.chooseCommand("Repair");
  wxTEST_DIALOG(driver.clickBrowse("output"), choose<PickFileDialog>(copyTo));
  for (const std::string& copy : copies) {
    wxTEST_DIALOG(driver.clickBrowse("from"), choose<OpenFilesDialog>(copy));
  }
  EXPECT_EQ(boxText(driver, "output"), dir.file("repaired\\xFF.bin"));
  EXPECT_EQ(boxText(driver, "from"), dir.file("copy\\xFE1.bin") + "\n" + dir.file("copy 2.bin") +
                                         "\n" + dir.file("copy\\xFD.bin"));
  const Options options = driver.frame().currentOptions();
  EXPECT_EQ(options.output, copyTo);
  EXPECT_EQ(options.from, copies);
  EXPECT_EQ(driver.commandLine(), "dulo repair --output $'" + dir.file("repaired\\xFF.bin") +
                                      "' --from $'" + dir.file("copy\\xFE") + "'$'1.bin' --from '" +
                                      dir.file("copy 2.bin") + "' --from $'" +
                                      dir.file("copy\\xFD.bin") + "' '<file>'");
}

// GTK's own dialog gives an empty path for a name that is not UTF-8; where
// its chooser cannot be asked for the bytes, the pick is said to be lost
// instead of emptying the row without a word.
TEST(OptionsPanePaths, APickThatCannotBePassedOnIsSaidAndChangesNothing) {
  TempDir dir;
  FrameDriver driver;
  driver.type("output", dir.path());
  driver.click(kIdCopy);
  std::string message;
  wxTEST_DIALOG(driver.clickBrowse("output"), Answer<FolderDialog>([](FolderDialog* dialog) {
                  dialog->SetPath(wxString());
                  return wxID_OK;
                }),
                Answer<wxMessageDialog>([&](wxMessageDialog* box) {
                  EXPECT_EQ(box->GetTitle(), "Paths not used");
                  message = box->GetMessage().utf8_string();
                  return wxID_OK;
                }));
  EXPECT_EQ(message,
            "These paths were not used: their names cannot be passed on to the commands.\n\n"
            "(a name that could not be read)");
  EXPECT_EQ(boxText(driver, "output"), dir.path());
  // No change was reported: Copy's message is still there.
  EXPECT_EQ(driver.status(), "Command line copied.");
}

}  // namespace
}  // namespace dulo::test
