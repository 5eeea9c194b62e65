// Stopping a run: the Cancel button and closing the window while a command
// is held where work is left (a create with segments still to make, a repair
// writing its copy). Nothing is half-written and the data file is unchanged.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listctrl.h>

#include "dialog_testing.h"
#include "engine/io/cancel.h"
#include "frame_driver.h"
#include "gui/options_pane.h"
#include "run_support.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  bool repair;       // else create
  bool closeWindow;  // else the Cancel button
};

const Case kCases[] = {
    {"create, Cancel", false, false},
    {"create, close", false, true},
    {"repair, Cancel", true, false},
    {"repair, close", true, true},
};

// While a run is under way: editing is off, Settings and the list stay
// usable, and the Delete key removes nothing.
void expectRunningState(MainFrame& frame) {
  EXPECT_TRUE(frame.progressShown());
  EXPECT_EQ(frame.processControl()->GetLabel(), "Cancel");
  for (const int id : {kIdCommand, kIdAdvanced, kIdAdd, kIdRemove, kIdClear}) {
    EXPECT_FALSE(frame.FindWindow(id)->IsEnabled()) << id;
  }
  EXPECT_TRUE(frame.FindWindow(kIdSettings)->IsEnabled());
  EXPECT_TRUE(frame.FindWindow(kIdHelp)->IsEnabled());
  EXPECT_FALSE(frame.options()->IsEnabled());
  wxListCtrl* list = frame.fileListControl();
  EXPECT_TRUE(list->IsEnabled());
  list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  wxKeyEvent key(wxEVT_KEY_DOWN);
  key.m_keyCode = WXK_DELETE;
  key.SetEventObject(list);
  list->ProcessWindowEvent(key);
  EXPECT_EQ(frame.entryList().size(), 1u);
  EXPECT_EQ(list->GetItemCount(), 1);
}

void process(FrameDriver& driver) { wxTEST_DIALOG(driver.click(kIdProcess), noDialog()); }

TEST(CancelRun, NothingIsLeftHalfWritten) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DefaultSettings settings;
    TempDir dir;
    const std::string data = dir.file("data.bin");
    auto driver = std::make_unique<FrameDriver>();
    wxArrayString paths;
    paths.push_back(wxString::FromUTF8(data));
    Lines files;
    std::string held;
    if (c.repair) {
      writeFile(data, patternBytes(4 << 20, 5));
      driver->frame().addFiles(paths);
      process(*driver);
      ASSERT_TRUE(waitForRun(driver->frame()));
      // Ten bytes in front: every byte of the copy moves.
      writeFile(data, std::string(10, '~') + readFile(data));
      driver->chooseCommand("Repair");
      files = {"data.bin", "data.bin.recovery"};
      held = "Writing the repaired copy";
    } else {
      // Sixteen segments and at most four in hand: held at the first
      // progress report, segments are always left to make.
      writeFile(data, patternBytes(16 << 20, 3));
      driver->frame().addFiles(paths);
      driver->setAdvanced(true);
      driver->check("segment", true);
      driver->spin("segment", 1);
      driver->check("threads", true);
      driver->spin("threads", 2);
      files = {"data.bin"};
      held = "Creating recovery data";
    }
    const std::string before = readFile(data);
    JobHold hold(held);
    process(*driver);
    ASSERT_TRUE(hold.waitUntilHeld());
    if (c.closeWindow) {
      // The window cancels and joins the job before it goes.
      driver.reset();
      EXPECT_TRUE(Cancel::flag().load());
    } else {
      expectRunningState(driver->frame());
      driver->click(kIdProcess);
      EXPECT_EQ(driver->status(), "Canceling...");
      ASSERT_TRUE(waitForRun(driver->frame()));
      EXPECT_TRUE(driver->console().ends_with("\nCanceled.\n")) << driver->console();
      EXPECT_EQ(resultOf(driver->frame(), 0), "");
      EXPECT_EQ(driver->status(), "Canceled.");
      EXPECT_EQ(driver->frame().processControl()->GetLabel(), "Process");
    }
    EXPECT_EQ(filesIn(dir.path()), files);
    EXPECT_TRUE(readFile(data) == before);
    driver.reset();
  }
}

}  // namespace
}  // namespace dulo::test
