// The Settings dialog and the two settings it keeps in the program's own
// configuration file.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "dialog_testing.h"
#include "frame_driver.h"
#include "gui/questions.h"
#include "gui/settings.h"
#include "gui/settings_dialog.h"
#include "run_support.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace dulo::test {
namespace {

struct Boxes {
  bool warn;
  bool ask;
};

// Notes how the Settings dialog's boxes stood in `shown`, sets them to `to`
// and ends the dialog with `id`.
Answer<SettingsDialog> settingsAnswer(Boxes to, int id, Boxes* shown = nullptr) {
  return Answer<SettingsDialog>([=](SettingsDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Settings");
    if (shown != nullptr) *shown = {dialog->warnBox()->GetValue(), dialog->askBox()->GetValue()};
    dialog->warnBox()->SetValue(to.warn);
    dialog->askBox()->SetValue(to.ask);
    return id;
  });
}

// Opens Settings, answers it as settingsAnswer does and returns how the
// boxes stood.
Boxes openSettings(FrameDriver& driver, Boxes to, int id) {
  Boxes shown{};
  wxTEST_DIALOG(driver.click(kIdSettings), settingsAnswer(to, id, &shown));
  return shown;
}

TEST(Settings, MissingMeansOnAndOkStoresBothInTheFile) {
  DefaultSettings defaults;
  // As on a first start: no file at all.
  std::filesystem::remove(settingsFilePath().utf8_string());
  FrameDriver driver;
  Boxes shown = openSettings(driver, {false, true}, wxID_CANCEL);
  EXPECT_TRUE(shown.warn && shown.ask);
  EXPECT_TRUE(readSetting(kWarnBeforeOverwriting));

  shown = openSettings(driver, {false, false}, wxID_OK);
  EXPECT_TRUE(shown.warn && shown.ask);
  const std::string stored = readFile(settingsFilePath().utf8_string());
  EXPECT_NE(stored.find("WarnBeforeOverwritingRecovery=0"), std::string::npos) << stored;
  EXPECT_NE(stored.find("AskForMissingRecoveryFile=0"), std::string::npos) << stored;

  // Cancel after changing the boxes keeps what is stored.
  shown = openSettings(driver, {true, true}, wxID_CANCEL);
  EXPECT_FALSE(shown.warn || shown.ask);
  EXPECT_FALSE(readSetting(kWarnBeforeOverwriting) || readSetting(kAskForMissing));
}

// Both questions off: create replaces existing data and verify reports the
// missing data itself, without a question.
TEST(Settings, OffMeansNoQuestions) {
  DefaultSettings defaults;
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  writeFile(dir.file("b.bin"), patternBytes(1000, 2));
  writeFile(dir.file("a.bin.recovery"), "older");
  FrameDriver driver;
  openSettings(driver, {false, false}, wxID_OK);
  wxArrayString paths;
  paths.push_back(wxString::FromUTF8(dir.file("a.bin")));
  paths.push_back(wxString::FromUTF8(dir.file("b.bin")));
  driver.frame().addFiles(paths);
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_NE(readFile(dir.file("a.bin.recovery")), "older");

  driver.chooseCommand("Verify");
  std::filesystem::remove(dir.file("b.bin.recovery"));
  wxTEST_DIALOG(driver.click(kIdProcess), noDialog());
  ASSERT_TRUE(waitForRun(driver.frame()));
  EXPECT_EQ(resultOf(driver.frame(), 0), "OK");
  EXPECT_EQ(resultOf(driver.frame(), 1), "Cannot be used");
}

// Everything the toolkit logs while it is in place; a logged error would
// otherwise be shown in a box of the toolkit's own.
class CapturedLog : public wxLog {
 public:
  CapturedLog() : previous_(wxLog::SetActiveTarget(this)) {}
  ~CapturedLog() override { wxLog::SetActiveTarget(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> seen;

 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& message) override {
    seen.push_back(message.utf8_string());
  }

 private:
  wxLog* previous_;
};

// Lines the program cannot read are passed over, their settings keep the
// default, and the next save leaves only what it wrote.
TEST(Settings, UnreadableLinesAreIgnoredAndDroppedOnTheNextSave) {
  DefaultSettings defaults;
  const std::string path = settingsFilePath().utf8_string();
  std::string garbage =
      "# a comment\n"
      "line 33 without an equals sign\n"
      "=\n"
      "  WarnBeforeOverwritingRecovery = 0\n"
      "AskForMissingRecoveryFile=maybe\n";
  garbage += std::string("\xff\xfe\0binary\n", 10);
  garbage +=
      "[Elsewhere]\n"
      "AskForMissingRecoveryFile=0\n";
  writeFile(path, garbage);
  CapturedLog log;
  FrameDriver driver;
  EXPECT_FALSE(readSetting(kWarnBeforeOverwriting));
  EXPECT_TRUE(readSetting(kAskForMissing));
  const Boxes shown = openSettings(driver, {true, false}, wxID_OK);
  EXPECT_FALSE(shown.warn);
  EXPECT_TRUE(shown.ask);
  EXPECT_EQ(readFile(path), "WarnBeforeOverwritingRecovery=1\nAskForMissingRecoveryFile=0\n");
  EXPECT_EQ(log.seen, std::vector<std::string>{});
}

// The answer to a save that failed: one plain message naming the file.
Answer<wxMessageDialog> notSaved(const std::string& path, const std::string& reason) {
  return Answer<wxMessageDialog>([=](wxMessageDialog* box) {
    EXPECT_EQ(box->GetTitle(), "Settings not saved");
    EXPECT_EQ(box->GetMessage().utf8_string(),
              "Your settings could not be saved in " + path + ": " + reason);
    return wxID_OK;
  });
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A folder where the file should be: the settings read as their defaults,
// a save says why it failed and leaves nothing behind, and a run that asked
// to stop asking still runs.
TEST(Settings, AFolderInThePlaceOfTheFile) {
  DefaultSettings defaults;
  const std::string path = settingsFilePath().utf8_string();
  const std::string home = std::filesystem::path(path).parent_path().string();
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  const std::vector<std::string> before = namesIn(home);
  TempDir dir;
  writeFile(dir.file("a.bin"), patternBytes(1000, 1));
  writeFile(dir.file("a.bin.recovery"), "older");
  {
    CapturedLog log;
    FrameDriver driver;
    EXPECT_TRUE(readSetting(kWarnBeforeOverwriting));
    wxTEST_DIALOG(driver.click(kIdSettings), settingsAnswer({false, false}, wxID_OK),
                  notSaved(path, "Is a directory"));
    driver.frame().addFiles(wxArrayString(1, wxString::FromUTF8(dir.file("a.bin"))));
    wxTEST_DIALOG(driver.click(kIdProcess), Answer<OverwriteDialog>([](OverwriteDialog* dialog) {
                    dialog->doNotAskBox()->SetValue(true);
                    return wxID_OK;
                  }),
                  notSaved(path, "Is a directory"));
    ASSERT_TRUE(waitForRun(driver.frame()));
    EXPECT_EQ(driver.status(), "Finished - everything is in order.");
    EXPECT_NE(readFile(dir.file("a.bin.recovery")), "older");
    EXPECT_EQ(log.seen, std::vector<std::string>{});
  }
  EXPECT_EQ(namesIn(home), before);
  EXPECT_TRUE(std::filesystem::is_empty(path));
  std::filesystem::remove(path);
}

// Puts HOME back when the test ends.
class HomeAt {
 public:
  explicit HomeAt(const std::string& home) : before_(getenv("HOME")) {
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeAt() { setenv("HOME", before_.c_str(), 1); }
  HomeAt(const HomeAt&) = delete;
  HomeAt& operator=(const HomeAt&) = delete;

 private:
  std::string before_;
};

TEST(Settings, AHomeThatCannotBeWrittenTo) {
  DefaultSettings defaults;
  TempDir dir;
  const std::string home = dir.file("home");
  std::filesystem::create_directory(home);
  const HomeAt moved(home);
  const std::string path = settingsFilePath().utf8_string();
  ASSERT_EQ(std::filesystem::path(path).parent_path().string(), home);
  const Unprivileged user(dir.path());
  if (!user.active()) GTEST_SKIP() << "no unprivileged user to run as";
  ASSERT_EQ(chmod(home.c_str(), 0555), 0);
  CapturedLog log;
  FrameDriver driver;
  wxTEST_DIALOG(driver.click(kIdSettings), settingsAnswer({false, true}, wxID_OK),
                notSaved(path, "Permission denied"));
  EXPECT_TRUE(readSetting(kWarnBeforeOverwriting));
  EXPECT_EQ(namesIn(home), std::vector<std::string>{});
  EXPECT_EQ(log.seen, std::vector<std::string>{});
  chmod(home.c_str(), 0755);
}

}  // namespace
}  // namespace dulo::test
