// The Settings dialog and the two settings it keeps in the program's own
// configuration file.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/config.h>

#include "dialog_testing.h"
#include "frame_driver.h"
#include "gui/settings.h"
#include "gui/settings_dialog.h"
#include "run_support.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

struct Boxes {
  bool warn;
  bool ask;
};

// Opens Settings, notes how the boxes stood, sets them to `to` and ends the
// dialog with `id`.
Boxes openSettings(FrameDriver& driver, Boxes to, int id) {
  Boxes shown{};
  wxTEST_DIALOG(driver.click(kIdSettings), Answer<SettingsDialog>([&](SettingsDialog* dialog) {
                  EXPECT_EQ(dialog->GetTitle(), "Settings");
                  shown = {dialog->warnBox()->GetValue(), dialog->askBox()->GetValue()};
                  dialog->warnBox()->SetValue(to.warn);
                  dialog->askBox()->SetValue(to.ask);
                  return id;
                }));
  return shown;
}

TEST(Settings, MissingMeansOnAndOkStoresBothInTheFile) {
  DefaultSettings defaults;
  // As on a first start: no key at all.
  wxConfigBase::Get()->DeleteAll();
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

}  // namespace
}  // namespace dulo::test
