// The questions of the Process button, answered through the toolkit's dialog
// testing: no files, recovery data create would replace, a partner that
// cannot be found, the exhaustive search, two items writing one file.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>

#include "dialog_testing.h"
#include "frame_driver.h"
#include "gui/questions.h"
#include "gui/settings.h"
#include "run_support.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

using Lines = std::vector<std::string>;

// Converts UTF-8 paths for addFiles() and keeps their order. The tests count rows from zero in
// that order, so the first path here is the row resultOf(frame, 0) reads.
wxArrayString listOf(const std::vector<std::string>& paths) {
  wxArrayString list;
  for (const std::string& path : paths) list.push_back(wxString::FromUTF8(path));
  return list;
}

// Answers a message box after checking its title and text.
Answer<wxMessageDialog> messageBox(const std::string& title, const std::string& text, int id) {
  // Captured by copy: the box opens only later, when the click runs, and by then the strings built
  // from the caller's literals may be gone.
  return Answer<wxMessageDialog>([=](wxMessageDialog* box) {
    EXPECT_EQ(box->GetTitle().utf8_string(), title);
    EXPECT_EQ(box->GetMessage().utf8_string(), text);
    // The id becomes the result of the modal call, as if the user had pressed that button, so a
    // test picks the branch to follow by the id it passes.
    return id;
  });
}

// Runs create over `paths` through the window, asking nothing.
void createFor(const std::vector<std::string>& paths) {
  FrameDriver driver;
  driver.frame().addFiles(listOf(paths));
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  // The click only starts the run. The status and the files on disk mean nothing until the run has
  // ended, so the wait comes first.
  ASSERT_TRUE(waitForRun(driver.frame()));
  ASSERT_EQ(driver.status(), "Finished - everything is in order.");
}

// The saved settings as text. A file that cannot be read gives an empty string, so a search for a
// key in it fails as an ordinary expectation instead of ending the test with an exception.
std::string settingsFile() {
  const std::string path = settingsFilePath().utf8_string();
  try {
    return readFile(path);
  } catch (const std::exception&) {
    return "";
  }
}

TEST(ProcessQuestions, NoFilesSaysSoAndRunsNothing) {
  FrameDriver driver;
  wxTEST_DIALOG(driver.click(kIdProcess),
                messageBox("No files", "Add a file first - drop one here, or use Add.", wxID_OK));
  // The box is the whole outcome of the click: no job starts, and the status still shows the hint
  // for an empty list.
  EXPECT_FALSE(driver.frame().running());
  EXPECT_EQ(driver.status(), "Drop files here, or use Add.");
}

// Three clicks on the same two files: the first is canceled, the second replaces the data and
// turns the question off, the third runs without it. Each click depends on the state the one
// before left behind.
TEST(ProcessQuestions, OverwriteCancelWritesNothingAndReplaceCanStopAsking) {
  // Declared first and so destroyed last, after the window and the folders of this test are gone.
  DefaultSettings settings;
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(100000, 1));
  writeFile(dir.file("b.bin"), patternBytes(100000, 2));
  createFor({dir.file("a.bin"), dir.file("b.bin")});
  const std::string older = readFile(dir.file("a.bin.recovery"));
  // Same length, other contents: recovery data made from now on must differ from `older`. That
  // lets the comparisons below tell a canceled create from one that really replaced the file.
  writeFile(dir.file("a.bin"), patternBytes(100000, 3));

  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("a.bin"), dir.file("b.bin")}));
  driver.chooseCommand("Verify");
  driver.chooseCommand("Create recovery data");
  // Taken after both command changes and right before the click, so the comparison below sees only
  // what the canceled click did to the console.
  const std::string before = driver.console();
  wxTEST_DIALOG(driver.click(kIdProcess), Answer<OverwriteDialog>([&](OverwriteDialog* dialog) {
                  EXPECT_EQ(dialog->GetTitle(), "Recovery data already exists");
                  const Lines texts = textsOf(dialog);
                  // An ASSERT cannot be used in a lambda that returns a value. The count is
                  // therefore expected first and tested again, so a wrong number of texts fails
                  // without indexing past the end.
                  EXPECT_EQ(texts.size(), 3u);
                  if (texts.size() == 3) {
                    EXPECT_EQ(flat(texts[0]),
                              "2 of these files already have recovery data. Creating it again "
                              "will REPLACE the existing data:");
                    // Compared without flat(), as the line break between the two paths is part of
                    // what is expected: one path to a line, in list order.
                    EXPECT_EQ(texts[1], dir.file("a.bin.recovery") + "\n" +
                                            dir.file("b.bin.recovery"));
                  }
                  // Ticked, but Cancel ignores it.
                  dialog->doNotAskBox()->SetValue(true);
                  return wxID_CANCEL;
                }));
  EXPECT_FALSE(driver.frame().running());
  EXPECT_EQ(driver.status(), "Canceled - nothing was written.");
  EXPECT_EQ(driver.console(), before);
  EXPECT_TRUE(readFile(dir.file("a.bin.recovery")) == older);
  // The box was ticked in the dialog, yet the setting is still on: this question stores the choice
  // only when it is answered with OK.
  EXPECT_TRUE(readSetting(kWarnBeforeOverwriting));

  wxTEST_DIALOG(driver.click(kIdProcess), Answer<OverwriteDialog>([](OverwriteDialog* dialog) {
                  dialog->doNotAskBox()->SetValue(true);
                  return wxID_OK;
                }));
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(driver.status(), "Finished - everything is in order.");
  EXPECT_FALSE(readFile(dir.file("a.bin.recovery")) == older);
  // Looks in the settings file itself, so a choice that was accepted but never saved fails here.
  EXPECT_NE(settingsFile().find("WarnBeforeOverwritingRecovery=0"), std::string::npos)
      << settingsFile();

  // Not asked again.
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  // Both recovery files still exist, so the question would be due again. Only the stored setting
  // keeps it away.
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(driver.status(), "Finished - everything is in order.");
}

// With a folder to write into, the question looks for the recovery data
// there, and names one file in the singular.
TEST(ProcessQuestions, OverwriteLooksWhereCreateWouldWrite) {
  DefaultSettings settings;
  TempDir dir;
  TempDir out;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  // A decoy beside the data file. If the question looked here instead of in the output folder, the
  // path in its second text would be this one.
  writeFile(dir.file("a.bin.recovery"), "not looked at");
  // Not real recovery data, which is enough: a file of that name in the output folder raises the
  // question whatever it holds.
  writeFile(out.file("a.bin.recovery"), "older");
  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("a.bin")}));
  driver.type("output", out.path());
  wxTEST_DIALOG(driver.click(kIdProcess), Answer<OverwriteDialog>([&](OverwriteDialog* dialog) {
                  const Lines texts = textsOf(dialog);
                  EXPECT_EQ(texts.size(), 3u);
                  if (texts.size() == 3) {
                    EXPECT_EQ(flat(texts[0]),
                              "This file already has recovery data. Creating it again will "
                              "REPLACE the existing data:");
                    EXPECT_EQ(texts[1], out.file("a.bin.recovery"));
                    EXPECT_EQ(flat(texts[2]),
                              "If you meant to rebuild a damaged file, choose Repair instead - "
                              "repairing needs this data.");
                  }
                  return wxID_CANCEL;
                }));
  // The older text is still there, so Cancel left the file in the output folder alone too.
  EXPECT_EQ(readFile(out.file("a.bin.recovery")), "older");
}

// Fits only a.bin, and only while no recovery file for it is in the list. Tests with another file
// or a listed recovery file need a text of their own.
const char* const kNoRecovery =
    "No recovery data was found for a.bin - neither a.bin.recovery next to it, nor a recovery "
    "file for it among the files in the list, nor recovery data embedded in it.  It may be kept "
    "somewhere else, or under another name.";

// Answers the question about a missing partner. wxID_YES goes on to a file dialog to select one,
// wxID_NO skips the file, and wxID_CANCEL gives up the whole run. The title and text differ by
// which half is missing, the recovery data or the data file.
Answer<PartnerDialog> partner(const std::string& title, const std::string& text, int id,
                              bool doNotAsk = false) {
  return Answer<PartnerDialog>([=](PartnerDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle().utf8_string(), title);
    const Lines texts = textsOf(dialog);
    EXPECT_EQ(texts.size(), 1u);
    if (!texts.empty()) {
      EXPECT_EQ(flat(texts[0]), text);
    }
    // Set in both cases, so the answer does not depend on how the dialog happened to preset the
    // box.
    dialog->doNotAskBox()->SetValue(doNotAsk);
    return id;
  });
}

TEST(MissingPartner, SkipRunsTheRestAndSaysSo) {
  DefaultSettings settings;
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  writeFile(dir.file("b.bin"), patternBytes(1000, 2));
  // Only b.bin gets recovery data, so exactly one question is due, and skipping a.bin still leaves
  // one file to verify.
  createFor({dir.file("b.bin")});
  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("a.bin"), dir.file("b.bin")}));
  driver.chooseCommand("Verify");
  wxTEST_DIALOG(driver.click(kIdProcess),
                partner("Recovery data not found", kNoRecovery, wxID_NO));
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "Skipped");
  EXPECT_EQ(resultOf(driver.frame(), 1), "OK");
  // The notice comes before the command line, so the output explains the absent file before the
  // run's own lines begin.
  EXPECT_TRUE(driver.console().starts_with("Skipped a.bin - no recovery data.\ndulo verify "))
      << driver.console();
  EXPECT_EQ(driver.status(), "Finished - 1 file skipped, see the output.");

  // Alone, the skipped file leaves nothing to run.
  driver.click(kIdClear);
  driver.frame().addFiles(listOf({dir.file("a.bin")}));
  wxTEST_DIALOG(driver.click(kIdProcess),
                partner("Recovery data not found", kNoRecovery, wxID_NO));
  EXPECT_FALSE(driver.frame().running());
  EXPECT_EQ(driver.status(), "Nothing to run - every file was skipped.");
  // Compared whole, not by its start: nothing of the first run's output is left, and no command
  // line follows the notice.
  EXPECT_EQ(driver.console(), "Skipped a.bin - no recovery data.\n");
}

// a.bin in `dir`, its recovery data only beside a copy in `elsewhere`.
struct KeptElsewhere {
  KeptElsewhere() {
    writeFile(elsewhere.file("a.bin"), patternBytes(1000, 1));
    createFor({elsewhere.file("a.bin")});
    writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  }
  DefaultSettings settings;
  TempDir dir;
  TempDir elsewhere;
};

TEST(MissingPartner, SelectRefusesANonContainerAndRemembersThePick) {
  const KeptElsewhere files;
  const TempDir& dir = files.dir;
  const TempDir& elsewhere = files.elsewhere;
  writeFile(dir.file("junk.bin"), "junk");
  const std::string kept = elsewhere.file("kept.recovery");
  // Renamed so that nothing in its name ties it to a.bin. The pick has to be accepted for what the
  // file is, not for what it is called.
  std::filesystem::rename(elsewhere.file("a.bin.recovery"), kept);
  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("a.bin")}));
  driver.chooseCommand("Verify");
  // The dialogs are expected in this order: the question, a first pick that is refused, the
  // message saying so, then the file dialog again. A refused pick returns to choosing a file and
  // not to the question.
  wxTEST_DIALOG(driver.click(kIdProcess),
                partner("Recovery data not found", kNoRecovery, wxID_YES),
                wxExpectModal<wxFileDialog>(dir.file("junk.bin")),
                messageBox("Not recovery data", "junk.bin is not a recovery file.", wxID_OK),
                wxExpectModal<wxFileDialog>(kept));
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "OK");
  EXPECT_EQ(driver.commandLine(), "dulo verify --recovery " + kept + " " + dir.file("a.bin"));
  // The pick lasts: no question the next time.
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  // The run has to succeed as well, since a.bin still has no recovery data beside it. Without the
  // remembered pick the question would have come up again.
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "OK");
}

// Files dropped while the question is open are listed but not run; the pick
// goes to the row that was asked about.
TEST(MissingPartner, ADropDuringTheQuestionKeepsThePickOnItsRow) {
  const KeptElsewhere files;
  const TempDir& dir = files.dir;
  const TempDir& elsewhere = files.elsewhere;
  std::vector<std::string> dropped;
  for (int i = 0; i < 200; ++i) {
    std::string name = "d";  // appended, not "d" + ...: GCC 12's false -Wrestrict
    name += std::to_string(i);
    dropped.push_back(dir.file(name));
    writeFile(dropped.back(), "d");
  }
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.addFiles(listOf({dir.file("a.bin")}));
  driver.chooseCommand("Verify");
  // Runs inside the click, while the window waits for the answer. The list grows from 1 row to 201
  // in the middle of it, so what follows the question cannot rely on the list being as it was
  // before.
  wxTEST_DIALOG(driver.click(kIdProcess), Answer<PartnerDialog>([&](PartnerDialog*) {
                  frame.addFiles(listOf(dropped));
                  return wxID_YES;
                }),
                wxExpectModal<wxFileDialog>(elsewhere.file("a.bin.recovery")));
  ASSERT_TRUE(waitForRun(frame));
  EXPECT_EQ(frame.entryList().size(), 201u);
  EXPECT_EQ(frame.entryList()[0].partner, elsewhere.file("a.bin.recovery"));
  // The first dropped row: it got neither the pick nor, as its empty result shows below, a part in
  // the run.
  EXPECT_EQ(frame.entryList()[1].partner, "");
  EXPECT_EQ(resultOf(frame, 0), "OK");
  EXPECT_EQ(resultOf(frame, 1), "");
  // First and last match are the same, so there is no second verify line. Together with the OK of
  // row 0, this means one command ran for the 201 rows.
  EXPECT_EQ(driver.console().find("dulo verify"), driver.console().rfind("dulo verify"));
}

TEST(MissingPartner, CancelRunsNothingAndCanStopAsking) {
  DefaultSettings settings;
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("a.bin")}));
  driver.chooseCommand("Verify");
  wxTEST_DIALOG(driver.click(kIdProcess),
                partner("Recovery data not found", kNoRecovery, wxID_CANCEL, true));
  EXPECT_FALSE(driver.frame().running());
  EXPECT_EQ(driver.status(), "Canceled - nothing was run.");
  // Unlike the overwrite question, this one keeps the ticked box even when it is canceled.
  EXPECT_FALSE(readSetting(kAskForMissing));
  EXPECT_NE(settingsFile().find("AskForMissingRecoveryFile=0"), std::string::npos);

  // Not asked: the command itself reports the missing data.
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  // The file still lacks its recovery data. With the question off it is no longer held back or
  // skipped, so the run starts and the row shows the command's failure.
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "Cannot be used");
  EXPECT_NE(driver.console().find("\nError: No recovery data for a.bin: "), std::string::npos)
      << driver.console();
}

// The reverse case: the list holds the recovery file and the data file has moved away. Whether
// that matters depends on the command, so the same row runs unasked first and needs an answer
// after the switch to Verify.
TEST(MissingPartner, ARecoveryFileAsksForItsDataFileAndNotForItself) {
  DefaultSettings settings;
  TempDir dir;
  TempDir moved;
  writeFile(dir.file("x.bin"), patternBytes(1000, 4));
  createFor({dir.file("x.bin")});
  std::filesystem::rename(dir.file("x.bin"), moved.file("x.bin"));
  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("x.bin.recovery")}));
  driver.chooseCommand("Check recovery data");
  // Scrub needs only the container.
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "OK");

  driver.chooseCommand("Verify");
  // The first pick is the listed recovery file itself. It is not taken as its own data file: the
  // file dialog simply opens again, with no message box between, unlike the refusal of junk.bin
  // above.
  wxTEST_DIALOG(driver.click(kIdProcess),
                partner("File not found",
                        "The file this recovery data belongs to was not found: x.bin is expected "
                        "next to x.bin.recovery.  It may have been moved or renamed.",
                        wxID_YES),
                wxExpectModal<wxFileDialog>(dir.file("x.bin.recovery")),
                wxExpectModal<wxFileDialog>(moved.file("x.bin")));
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "OK");
  // The listed file goes behind --recovery and the picked one becomes the file to verify, though
  // it was the recovery file that stood in the list.
  EXPECT_TRUE(driver.console().starts_with("dulo verify --recovery " + dir.file("x.bin.recovery") +
                                           " " + moved.file("x.bin") + "\n"))
      << driver.console();
}

TEST(MissingPartner, ARecoveryFileUnderANameOfItsOwnSaysSo) {
  DefaultSettings settings;
  TempDir dir;
  writeFile(dir.file("x.bin"), patternBytes(1000, 4));
  createFor({dir.file("x.bin")});
  // Without the usual ending the file can be known as recovery data only by its contents, and its
  // name no longer leads to x.bin.
  std::filesystem::rename(dir.file("x.bin.recovery"), dir.file("backup.dat"));
  std::filesystem::remove(dir.file("x.bin"));
  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("backup.dat")}));
  driver.chooseCommand("Verify");
  // Agrees to select a file, then cancels the file dialog. That counts as skipping this one file,
  // not as canceling the run, as the result and status below show.
  wxTEST_DIALOG(driver.click(kIdProcess),
                partner("File not found",
                        "backup.dat is recovery data under a name of its own, so the file it "
                        "belongs to cannot be found by its name.",
                        wxID_YES),
                wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
  EXPECT_EQ(resultOf(driver.frame(), 0), "Skipped");
  EXPECT_EQ(driver.console(), "Skipped backup.dat - its file was not found.\n");
  EXPECT_EQ(driver.status(), "Nothing to run - every file was skipped.");
}

// A listed recovery file that was deleted after it was added: the question
// says so instead of claiming there is none in the list.
TEST(MissingPartner, AListedRecoveryFileThatIsGoneIsNamed) {
  DefaultSettings settings;
  TempDir dir;
  TempDir other;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  writeFile(dir.file("b.bin"), patternBytes(1000, 2));
  createFor({dir.file("a.bin"), dir.file("b.bin")});
  // Beside its file (taken by its path) and in another folder (by its name).
  std::filesystem::rename(dir.file("b.bin.recovery"), other.file("b.bin.recovery"));
  FrameDriver driver;
  // All four are added while they exist. The two recovery files are removed only afterwards, so
  // the list names files the disk no longer has.
  driver.frame().addFiles(listOf({dir.file("a.bin"), dir.file("b.bin"), dir.file("a.bin.recovery"),
                                  other.file("b.bin.recovery")}));
  std::filesystem::remove(dir.file("a.bin.recovery"));
  std::filesystem::remove(other.file("b.bin.recovery"));
  driver.chooseCommand("Verify");
  const auto gone = [](const std::string& name) {
    return "No recovery data was found for " + name + " - " + name +
           ".recovery is listed but no longer exists.  It may have been moved or deleted since "
           "it was added to the list.";
  };
  // One question for each data file, in list order, and none for the two recovery rows.
  wxTEST_DIALOG(driver.click(kIdProcess),
                partner("Recovery data not found", gone("a.bin"), wxID_NO),
                partner("Recovery data not found", gone("b.bin"), wxID_NO));
  EXPECT_EQ(driver.status(), "Nothing to run - every file was skipped.");
}

// A data file that is not there is reported missing by the command, and no
// question about its recovery data comes first.
TEST(MissingPartner, AMissingDataFileIsNotAskedAbout) {
  DefaultSettings settings;
  TempDir dir;
  FrameDriver driver;
  // Never created: a path is listed whether or not it exists, and the run is what finds it
  // missing.
  driver.frame().addFiles(listOf({dir.file("gone.bin")}));
  for (const char* command : {"Verify", "Repair", "Info"}) {
    SCOPED_TRACE(command);
    // The same row goes through all three commands in one window, so a result or answer left by
    // one must not change how the next treats it.
    driver.chooseCommand(command);
    wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
    ASSERT_TRUE(waitForRun(driver.frame()));
    EXPECT_EQ(resultOf(driver.frame(), 0), "Cannot be used");
    EXPECT_NE(driver.console().find("Error: File not found: " + dir.file("gone.bin")),
              std::string::npos)
        << driver.console();
  }
}

// Create refuses a recovery file as its input: such a row is left out as
// recovery data, in grey and with a line saying why, and is no failure.
TEST(ProcessCreate, ALoneRecoveryFileIsLeftOutAsRecoveryData) {
  DefaultSettings settings;
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  // Plain text, so here it is the name that marks the file as recovery data, where backup.dat
  // above was known by its contents.
  writeFile(dir.file("x.recovery"), "kept from elsewhere");
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  // The left-out file comes first on purpose of the row check: the command gets one file, yet its
  // OK must land on row 1 and not on row 0.
  frame.addFiles(listOf({dir.file("x.recovery"), dir.file("a.bin")}));
  // The command line shown before the click already omits the recovery file, so it matches what
  // will run.
  EXPECT_EQ(driver.commandLine(), "dulo create " + dir.file("a.bin"));
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  ASSERT_TRUE(waitForRun(frame));
  EXPECT_EQ(resultOf(frame, 0), "Recovery data");
  EXPECT_EQ(rowColour(frame, 0), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  EXPECT_EQ(resultOf(frame, 1), "OK");
  EXPECT_TRUE(driver.console().starts_with(
      "Skipped x.recovery - it is recovery data, not a file to protect.\ndulo create "))
      << driver.console();
  // A file skipped for want of a partner is counted in the status. This one is not, and the run
  // still ends as fully in order.
  EXPECT_EQ(driver.status(), "Finished - everything is in order.");
  EXPECT_EQ(readFile(dir.file("x.recovery")), "kept from elsewhere");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.recovery.recovery")));

  // Alone, it leaves nothing to run.
  driver.click(kIdClear);
  frame.addFiles(listOf({dir.file("x.recovery")}));
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  EXPECT_FALSE(frame.running());
  EXPECT_EQ(resultOf(frame, 0), "Recovery data");
  // Also worded apart from the "every file was skipped" of the partner tests, since nobody chose
  // to skip anything here.
  EXPECT_EQ(driver.status(), "Nothing to run.");
}

TEST(ProcessQuestions, ExhaustiveSearchAsksFirst) {
  DefaultSettings settings;
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  // With recovery data in place no partner question can come first, so the message box is the only
  // dialog expected.
  createFor({dir.file("a.bin")});
  FrameDriver driver;
  driver.frame().addFiles(listOf({dir.file("a.bin")}));
  driver.chooseCommand("Verify");
  driver.setAdvanced(true);
  driver.check("exhaustive", true);
  const std::string before = driver.console();
  wxTEST_DIALOG(driver.click(kIdProcess),
                messageBox("Exhaustive search", kExhaustiveWarning, wxID_NO));
  // wxID_NO gives up the whole run, with the status a canceled partner question also leaves, and
  // the console stays as it was.
  EXPECT_FALSE(driver.frame().running());
  EXPECT_EQ(driver.status(), "Canceled - nothing was run.");
  EXPECT_EQ(driver.console(), before);

  wxTEST_DIALOG(driver.click(kIdProcess),
                messageBox("Exhaustive search", kExhaustiveWarning, wxID_YES));
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "OK");
  // The confirmed option reaches the command, and no --recovery is passed because the data lies
  // beside a.bin.
  EXPECT_TRUE(driver.console().starts_with("dulo verify --exhaustive " + dir.file("a.bin")))
      << driver.console();
}

TEST(ProcessQuestions, TwoItemsWritingOneFileAreRefused) {
  DefaultSettings settings;
  TempDir first;
  TempDir second;
  TempDir out;
  writeFile(first.file("a.bin"), "one");
  writeFile(second.file("a.bin"), "two");
  FrameDriver driver;
  driver.frame().addFiles(listOf({first.file("a.bin"), second.file("a.bin")}));
  // What makes the two collide: beside their own files the outputs would be apart, but in one
  // folder both become a.bin.recovery.
  driver.type("output", out.path());
  wxTEST_DIALOG(driver.click(kIdProcess),
                messageBox("Same output file",
                           "2 of the files would be written to the same file, each replacing the "
                           "one before:\n\n" +
                               out.file("a.bin.recovery") +
                               "\n\nNothing was run. Process them in separate runs, or choose "
                               "another place to write to.",
                           wxID_OK));
  EXPECT_FALSE(driver.frame().running());
  // Still empty, so the clash was found before either file was written, not after the first.
  EXPECT_EQ(filesIn(out.path()), Lines{});
}

}  // namespace
}  // namespace dulo::test
