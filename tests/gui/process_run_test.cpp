// Real runs through the Process button: create, then verify over three files
// that end 0, 6 and 7, then repair, with what the console, the Result column,
// its colours and the status bar show.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "frame_driver.h"
#include "gui/results.h"
#include "run_support.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

// Printed for c.bin only, between the command line and the "File:" line, and passed to checked()
// as its second text. T stands in for the measured time, which differs from run to run.
const char* const kSearch =
    "Nothing that could be read off the file's length explains it, so what is left to look for is "
    "a displacement - bytes inserted into it, or a start that has moved. Searching for one: T.\n";

// The expected console text for creating recovery data for one file, with $ in place of the
// temporary folder. The sizes are fixed, so it fits only the 1 MB files of this test.
std::string created(const std::string& name) {
  return "dulo create $/" + name + "\nInput File: $/" + name + " (1.0 MB)\nRecovery File: $/" +
         name + ".recovery\nRecovery data: 5%, 1 segment(s), blocks of 4.0 KB  [...]\n" +
         "Recovery data written: 60.0 KB (6.0% of the file)  time: T\n\nCompleted: OK\n\n";
}

// The head of a verify or repair report; `before` comes before its "File:" line.
std::string checked(const std::string& command, const std::string& name,
                    const std::string& before = "") {
  // Stops before the findings, so the caller adds the segment and result lines that suit the file.
  return "dulo " + command + " $/" + name + "\n" + before + "File: $/" + name +
         " (1.0 MB)\nRecovery data: 5%, 1 segment(s), blocks of 4.0 KB, protects 1.0 MB  [...]\n";
}

// One damaged block is within the 15 usable recovery blocks, so the segment can be repaired.
const char* const kOneDamaged =
    "  segment 0: 1 damaged block(s) of 256, 15 of 15 recovery blocks usable -> repairable\n"
    "Result: DAMAGED - 1 block(s) in 1 segment(s), repairable (run dulo repair)\n";
// 25 damaged blocks are more than the 15 recovery blocks can make up for.
const char* const kTooDamaged =
    "  segment 0: 25 damaged block(s) of 256, 15 of 15 recovery blocks usable -> NOT repairable\n"
    "Result: DAMAGED - 25 block(s) in 1 segment(s), NOT repairable\n";

struct Row {
  const char* result;
  wxColour colour;
};

// Checks as many rows as are passed, from the top of the list; rows beyond those are not looked
// at. The trace adds the row number to a failure, which would otherwise point only into this
// helper.
void expectRows(MainFrame& frame, const std::vector<Row>& rows) {
  for (long row = 0; row < static_cast<long>(rows.size()); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(resultOf(frame, row), rows[static_cast<std::size_t>(row)].result);
    EXPECT_EQ(rowColour(frame, row), rows[static_cast<std::size_t>(row)].colour);
  }
}

// What the window must return to after a run: the button starts a run again, the command can be
// changed, and gauge and label are cleared so that the next run does not begin with old progress.
void expectIdle(FrameDriver& driver) {
  MainFrame& frame = driver.frame();
  EXPECT_FALSE(frame.running());
  EXPECT_FALSE(frame.progressShown());
  EXPECT_EQ(frame.processControl()->GetLabel(), "Process");
  EXPECT_TRUE(frame.commandChoiceControl()->IsEnabled());
  EXPECT_EQ(frame.gaugeControl()->GetValue(), 0);
  EXPECT_EQ(frame.progressLabelControl()->GetLabel(), "");
}

TEST(ProcessRun, CreateThenVerifyEndingZeroSixSevenThenRepair) {
  DefaultSettings settings;
  TempDir dir;
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  wxArrayString paths;
  for (unsigned i = 0; i < names.size(); ++i) {
    // 1 << 20 bytes make 256 blocks of 4096, the count that the expected reports name. The second
    // argument differs from file to file.
    writeFile(dir.file(names[i]), patternBytes(1 << 20, i + 1));
    paths.push_back(wxString::FromUTF8(dir.file(names[i])));
  }
  // Kept from before the damage, to compare with the repaired file at the end.
  const std::string original = readFile(dir.file("b.bin"));
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.addFiles(paths);
  const wxColour normal = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour background = frame.fileListControl()->GetBackgroundColour();
  // The expected colours are worked out from the list's real background, because the same hue is
  // shown darker on a light theme.
  const wxColour yellow = readableOn(kYellow.colour(), background);
  const wxColour red = readableOn(kRed.colour(), background);

  driver.click(kIdProcess);
  // The click returns with the run under way, so the busy state of the controls can be checked
  // before the wait.
  EXPECT_TRUE(frame.running());
  EXPECT_EQ(frame.processControl()->GetLabel(), "Cancel");
  EXPECT_FALSE(frame.commandChoiceControl()->IsEnabled());
  // The later steps damage and verify what this run has written, so there is no point in going on
  // if it does not finish.
  ASSERT_TRUE(waitForRun(frame));
  EXPECT_EQ(comparable(driver.console(), dir.path()),
            created("a.bin") + created("b.bin") + created("c.bin"));
  expectRows(frame, {{"OK", normal}, {"OK", normal}, {"OK", normal}});
  EXPECT_EQ(driver.status(), "Finished - everything is in order.");
  expectIdle(driver);

  std::string b = original;
  // XOR with a nonzero value is sure to change the byte. Offset 5000 lies in block 1 (5000 /
  // 4096), so exactly one block is damaged.
  b[5000] ^= 0x5A;
  writeFile(dir.file("b.bin"), b);
  std::string c = readFile(dir.file("c.bin"));
  // Overwrites offsets 300000 to 399999, which touch blocks 73 to 97: 25 blocks, ten more than can
  // be restored.
  c.replace(300000, 100000, patternBytes(100000, 9));
  writeFile(dir.file("c.bin"), c);

  driver.chooseCommand("Verify");
  driver.click(kIdProcess);
  ASSERT_TRUE(waitForRun(frame));
  // Only this run's text is expected: the create output and the description logged on choosing
  // Verify are both gone from the console.
  EXPECT_EQ(comparable(driver.console(), dir.path()),
            checked("verify", "a.bin") + "Result: INTACT (all 256 blocks verified)\n\n" +
                checked("verify", "b.bin") + kOneDamaged + "\n" + checked("verify", "c.bin", kSearch) + kTooDamaged + "\n");
  expectRows(frame,
             {{"OK", normal}, {"Damaged (repairable)", yellow}, {"Beyond repair", red}});
  EXPECT_EQ(driver.status(), "Finished - see the output.");
  expectIdle(driver);

  driver.chooseCommand("Repair");
  driver.click(kIdProcess);
  ASSERT_TRUE(waitForRun(frame));
  // The three files end differently: a.bin needs nothing, b.bin is rebuilt, and c.bin is given up
  // without a "Completed" line.
  EXPECT_EQ(comparable(driver.console(), dir.path()),
            checked("repair", "a.bin") + "Result: INTACT (all 256 blocks verified)\n" +
                "Nothing to repair.\n\n" + checked("repair", "b.bin") + kOneDamaged +
                "Repairing 1 damaged block(s) in 1 segment(s)  [...]\n"
                "Writing the repaired copy: b.bin.repaired.tmp (1.0 MB) ...\n"
                "Repaired 1 block(s). The damaged original was kept as b.bin.damaged.\n\n"
                "Completed: OK\n\n" +
                checked("repair", "c.bin", kSearch) + kTooDamaged +
                "The file is damaged beyond what the recovery data can restore.\n\n");
  expectRows(frame, {{"OK", normal}, {"OK", normal}, {"Beyond repair", red}});
  EXPECT_EQ(driver.status(), "Finished - see the output.");
  // Compared inside EXPECT_TRUE so that a failure does not print two megabytes of file content.
  EXPECT_TRUE(readFile(dir.file("b.bin")) == original);
  EXPECT_TRUE(readFile(dir.file("b.bin.damaged")) == b);
  // A repair that cannot succeed must leave the file as it was.
  EXPECT_TRUE(readFile(dir.file("c.bin")) == c);
  // The exact listing also proves that the temporary copy of b.bin is gone and that no .damaged
  // file was made for c.bin.
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"a.bin", "a.bin.recovery", "b.bin", "b.bin.damaged",
                                      "b.bin.recovery", "c.bin", "c.bin.recovery"}));
}

// The same hues stay readable whatever the theme: unchanged on a dark
// background, darker on a light one.
TEST(ProcessRun, ColoursAreReadableOnEitherBackground) {
  struct Case {
    Rgb colour;
    wxColour background;
    wxColour shown;
  };
  // On a light background each channel is halved in whole numbers: 255 becomes 127 and 192 becomes
  // 96. On a dark one the colour passes through unchanged.
  const Case cases[] = {
      {kYellow, *wxBLACK, wxColour(255, 255, 0)},
      {kYellow, *wxWHITE, wxColour(127, 127, 0)},
      {kLightGrey, wxColour(30, 30, 30), wxColour(192, 192, 192)},
      {kLightGrey, wxColour(250, 250, 240), wxColour(96, 96, 96)},
      {kRed, *wxWHITE, wxColour(127, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readableOn(c.colour.colour(), c.background), c.shown)
        << c.background.GetAsString().utf8_string();
  }
}

// The list is paired before the line and the status are drawn: a recovery
// file goes with its file, and never another folder's while the file's own
// is on disk.
TEST(ProcessRun, TheLineAndStatusFollowThePairing) {
  struct Case {
    const char* command;
    std::vector<std::string> listed;  // in "$"
    std::vector<std::string> onDisk;  // besides the listed ones
    const char* line;
    const char* status;
  };
  // A recovery file beside its file needs no option, while one from another folder is named with
  // --recovery. In the third case x/ has its own on disk, so the one from y/ stays a file in its
  // own right, making two. SHA-256 does not pair at all and counts both.
  const Case cases[] = {
      {"Verify", {"a.bin", "a.bin.recovery"}, {}, "dulo verify $/a.bin",
       "1 file.  1 recovery file in the list goes with its file."},
      {"Verify", {"x/a.bin", "y/a.bin.recovery"}, {}, "dulo verify --recovery $/y/a.bin.recovery $/x/a.bin",
       "1 file.  1 recovery file in the list goes with its file."},
      {"Repair", {"x/a.bin", "y/a.bin.recovery"}, {"x/a.bin.recovery"}, "dulo repair $/x/a.bin",
       "2 files - the line shown is for the first."},
      {"SHA-256", {"a.bin", "a.bin.recovery"}, {}, "dulo hash $/a.bin",
       "2 files - the line shown is for the first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new folder for each case, so that recovery files from an earlier one cannot affect the
    // pairing.
    TempDir dir;
    std::filesystem::create_directories(dir.file("x"));
    std::filesystem::create_directories(dir.file("y"));
    wxArrayString paths;
    for (const std::string& name : c.listed) {
      writeFile(dir.file(name), name);
      paths.push_back(wxString::FromUTF8(dir.file(name)));
    }
    // Has to happen before the files are added, because the pairing depends on what is on disk.
    for (const std::string& name : c.onDisk) writeFile(dir.file(name), name);
    FrameDriver driver;
    driver.chooseCommand(c.command);
    driver.frame().addFiles(paths);
    EXPECT_EQ(comparable(driver.commandLine() + "\n", dir.path()), std::string(c.line) + "\n");
    EXPECT_EQ(driver.status(), c.status);
  }
}

// An absorbed recovery row says whose it is before the run starts; it is not
// processed itself.
TEST(ProcessRun, AnAbsorbedRecoveryRowSaysWhoseItIs) {
  DefaultSettings settings;
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  FrameDriver driver;
  wxArrayString paths;
  paths.push_back(wxString::FromUTF8(dir.file("a.bin")));
  driver.frame().addFiles(paths);
  // This first run creates a.bin.recovery, which is then added to the list as row 1.
  driver.click(kIdProcess);
  ASSERT_TRUE(waitForRun(driver.frame()));
  driver.frame().addFiles(wxArrayString(1, wxString::FromUTF8(dir.file("a.bin.recovery"))));
  driver.chooseCommand("Verify");
  driver.click(kIdProcess);
  // Checked without waiting for the run, so the text must be set by the time the click returns.
  EXPECT_EQ(resultOf(driver.frame(), 1), "Recovery data for a.bin");
  EXPECT_EQ(rowColour(driver.frame(), 1), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "OK");
  EXPECT_EQ(resultOf(driver.frame(), 1), "Recovery data for a.bin");
  // The first and the last match are at the same place, so the command was not printed a second
  // time for the recovery row.
  EXPECT_EQ(driver.console().find("dulo verify"), driver.console().rfind("dulo verify"));
}

// A run over many files keeps the running row in view and says in the
// status bar how far it has got.
TEST(ProcessRun, TheRunningRowIsShownWithHowFarTheRunHasGot) {
  DefaultSettings settings;
  TempDir dir;
  wxArrayString paths;
  for (int i = 0; i < 60; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    writeFile(dir.file(name), patternBytes(100, static_cast<unsigned>(i)));
    paths.push_back(wxString::FromUTF8(dir.file(name)));
  }
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.addFiles(paths);
  wxListCtrl* list = frame.fileListControl();
  // With fewer than 40 rows to a page, row 49 starts out of view, and seeing it later proves that
  // the list has scrolled.
  ASSERT_LT(list->GetCountPerPage(), 40) << "the list shows too many rows for the test";
  EXPECT_EQ(list->GetTopItem(), 0);
  {
    // Stops the run at f49, the fiftieth file, so that status and scroll position can be read
    // while they stand still.
    JobHold hold("Input File: " + dir.file("f49") + " ");
    driver.click(kIdProcess);
    ASSERT_TRUE(hold.waitUntilHeld());
    EXPECT_EQ(driver.status(), "50 of 60");
    const long top = list->GetTopItem();
    EXPECT_LE(top, 49);
    // Together with the line above: row 49 is visible when it lies from the top row up to, but not
    // including, top plus the rows per page.
    EXPECT_GT(top + list->GetCountPerPage(), 49);
    // Files dropped meanwhile do not take the status bar from the run.
    frame.addFiles(wxArrayString(1, wxString::FromUTF8(dir.file("later"))));
    EXPECT_EQ(driver.status(), "50 of 60");
    // During a run the same button cancels. The wait is inside the scope of the hold, so the run
    // has to end while the hold still exists.
    driver.click(kIdProcess);
    EXPECT_EQ(driver.status(), "Canceling...");
    ASSERT_TRUE(waitForRun(frame));
  }
  EXPECT_EQ(driver.status(), "Canceled.");
  EXPECT_EQ(resultOf(frame, 48), "OK");
  // The file being worked on when the run was canceled gets no result, while the one before it
  // keeps its OK.
  EXPECT_EQ(resultOf(frame, 49), "");
}

}  // namespace
}  // namespace dulo::test
