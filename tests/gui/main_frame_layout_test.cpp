// What the main window is made of: every control reached by its id with its
// label, the list's columns, the split area, the tooltips of the options,
// and the file dialogs with the toolkit's all-files wildcard.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/testing.h>
#include <wx/utils.h>

#include "frame_driver.h"
#include "support/rerun_self.h"
#include "window_manager_run.h"

namespace dulo::test {
namespace {

TEST(MainFrameLayout, EveryControlHasItsIdAndLabel) {
  struct Case {
    int id;
    const char* label;
  };
  const Case cases[] = {
      {6002, "Advanced options"}, {6003, "Add..."}, {6004, "Remove"}, {6005, "Clear"},
      {6006, "Process"},          {6007, "Copy"},   {6008, "Help"},   {6009, "Settings..."},
  };
  FrameDriver driver;
  for (const Case& c : cases) {
    wxWindow* control = driver.frame().FindWindow(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(control->GetLabel(), c.label) << c.id;
  }
  wxChoice* choice = driver.frame().commandChoiceControl();
  EXPECT_EQ(choice->GetId(), 6001);
  std::vector<std::string> labels;
  for (unsigned i = 0; i < choice->GetCount(); ++i)
    labels.push_back(choice->GetString(i).utf8_string());
  EXPECT_EQ(labels, (std::vector<std::string>{"Create recovery data", "Verify", "Repair",
                                              "Check recovery data", "SHA-256", "Info"}));
}

TEST(MainFrameLayout, FileListColumns) {
  struct Column {
    const char* title;
    wxListColumnFormat align;
    int width;  // the Result column: at least this
  };
  const Column columns[] = {{"File", wxLIST_FORMAT_LEFT, 240},
                            {"Size", wxLIST_FORMAT_RIGHT, 80},
                            {"Result", wxLIST_FORMAT_LEFT, 150},
                            {"Folder", wxLIST_FORMAT_LEFT, 260}};
  FrameDriver driver;
  wxListCtrl* list = driver.frame().fileListControl();
  ASSERT_EQ(list->GetColumnCount(), 4);
  EXPECT_TRUE(list->HasFlag(wxLC_REPORT));
  EXPECT_TRUE(list->HasFlag(wxLC_HRULES));
  for (int i = 0; i < 4; ++i) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT | wxLIST_MASK_WIDTH);
    ASSERT_TRUE(list->GetColumn(i, item));
    EXPECT_EQ(item.GetText(), columns[i].title);
    EXPECT_EQ(item.GetAlign(), columns[i].align) << columns[i].title;
    if (i == FileListView::kResultColumn) {
      EXPECT_GE(item.GetWidth(), columns[i].width);
    } else {
      EXPECT_EQ(item.GetWidth(), columns[i].width) << columns[i].title;
    }
  }
}

// The first window of type T in the tree under `window` (itself included).
template <typename T>
T* findWindow(wxWindow* window) {
  if (auto* found = dynamic_cast<T*>(window)) return found;
  for (wxWindow* child : window->GetChildren()) {
    if (T* found = findWindow<T>(child)) return found;
  }
  return nullptr;
}

TEST(MainFrameLayout, SizesAndStylesOfTheControls) {
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  // In device-independent pixels (the same as pixels under GTK).
  EXPECT_EQ(frame.GetSize(), frame.FromDIP(wxSize(1040, 700)));
  EXPECT_EQ(frame.FindWindow(kIdProcess)->GetMinSize().GetHeight(), 36);
  wxGauge* gauge = findWindow<wxGauge>(&frame);
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->GetRange(), 100);
  EXPECT_FALSE(gauge->IsVertical());
  // The progress label sits before the gauge in its row, 220 wide; the gauge takes the rest.
  wxSizer* progressRow = gauge->GetContainingSizer();
  ASSERT_NE(progressRow, nullptr);
  ASSERT_EQ(progressRow->GetItemCount(), 2u);
  wxSizerItem* label = progressRow->GetItem(size_t{0});
  EXPECT_TRUE(dynamic_cast<wxStaticText*>(label->GetWindow()) != nullptr);
  EXPECT_EQ(label->GetWindow()->GetMinSize().GetWidth(), 220);
  EXPECT_EQ(progressRow->GetItem(gauge)->GetProportion(), 1);
  EXPECT_EQ(frame.GetStatusBar()->GetFieldsCount(), 1);

  wxTextCtrl* line = frame.commandLineControl();
  EXPECT_TRUE(line->HasFlag(wxTE_READONLY));
  EXPECT_FALSE(line->IsMultiLine());
  wxTextCtrl* console = frame.consoleControl();
  EXPECT_TRUE(console->HasFlag(wxTE_READONLY));
  EXPECT_TRUE(console->IsMultiLine());
  // Long output lines scroll sideways instead of wrapping.
  EXPECT_TRUE(console->HasFlag(wxTE_DONTWRAP));
  EXPECT_TRUE(console->GetFont().IsFixedWidth());
}

bool contains(wxWindow* outer, wxWindow* inner) {
  for (; inner != nullptr; inner = inner->GetParent()) {
    if (inner == outer) return true;
  }
  return false;
}

TEST(MainFrameLayout, ListAboveConsoleAndNeitherPaneBelow120Pixels) {
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  wxSplitterWindow* splitter = findWindow<wxSplitterWindow>(&frame);
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_HORIZONTAL);
  EXPECT_TRUE(splitter->HasFlag(wxSP_LIVE_UPDATE));
  EXPECT_TRUE(contains(splitter->GetWindow1(), frame.fileListControl()));
  EXPECT_TRUE(contains(splitter->GetWindow1(), frame.commandLineControl()));
  EXPECT_TRUE(contains(splitter->GetWindow2(), frame.consoleControl()));
  EXPECT_EQ(splitter->GetSashPosition(), 300);
  EXPECT_EQ(splitter->GetMinimumPaneSize(), 120);
  // A sash dragged to either edge stops 120 pixels short of it.
  splitter->SetSashPosition(10);
  EXPECT_EQ(splitter->GetSashPosition(), 120);
  const int height = splitter->GetClientSize().GetHeight();
  splitter->SetSashPosition(height - 10);
  EXPECT_LE(splitter->GetSashPosition(), height - 120 - splitter->GetSashSize());
  // The right-hand column is at least 300 wide, whatever the command.
  for (const char* command : {"Info", "Repair"}) {
    driver.chooseCommand(command);
    EXPECT_GE(frame.options()->GetMinSize().GetWidth(), 300) << command;
  }
}

// The sash keeps its first place through the sizes the frame passes
// through as it opens, and once the user has moved it, where they left it
// (for as long as the window leaves room for it there).
TEST(MainFrameLayout, TheSashStaysWhereTheUserLeftIt) {
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  wxSplitterWindow* splitter = findWindow<wxSplitterWindow>(&frame);
  ASSERT_NE(splitter, nullptr);
  const wxSize opening = frame.GetSize();
  frame.SetSize(400, 300);
  driver.settle();
  frame.SetSize(opening);
  driver.settle();
  EXPECT_EQ(splitter->GetSashPosition(), 300);
  // A drag, as the splitter reports it while the user moves the sash.
  wxSplitterEvent drag(wxEVT_SPLITTER_SASH_POS_CHANGING, splitter);
  drag.SetSashPosition(200);
  splitter->ProcessWindowEvent(drag);
  splitter->SetSashPosition(200);
  frame.SetSize(opening.GetWidth(), opening.GetHeight() - 50);
  driver.settle();
  frame.SetSize(opening);
  driver.settle();
  EXPECT_EQ(splitter->GetSashPosition(), 200);
}

// Whether every control under `window` (the options pane's rows and the
// list's insides aside: they scroll) has at least its minimum size and lies
// wholly inside its parent; `what` names the first that does not.
bool laidOutWithoutOverlap(wxWindow* window, std::string& what) {
  for (wxWindow* child : window->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown() || dynamic_cast<wxStatusBar*>(child) != nullptr) {
      continue;
    }
    const wxSize least = child->GetEffectiveMinSize();
    const wxRect inside(window->GetClientSize());
    if (child->GetSize().GetWidth() < least.GetWidth() ||
        child->GetSize().GetHeight() < least.GetHeight() || !inside.Contains(child->GetRect())) {
      what = child->GetClassInfo()->GetClassName() + std::string(" '") +
             child->GetLabel().utf8_string() + "'";
      return false;
    }
    if (dynamic_cast<OptionsPane*>(child) != nullptr ||
        dynamic_cast<wxListCtrl*>(child) != nullptr) {
      continue;
    }
    if (!laidOutWithoutOverlap(child, what)) return false;
  }
  return true;
}

// Both panes of the splitter keep their controls and their own least
// height (the list, the command line, the output).
void expectBothPanesWhole(MainFrame& frame) {
  wxSplitterWindow* splitter = findWindow<wxSplitterWindow>(&frame);
  ASSERT_NE(splitter, nullptr);
  for (wxWindow* pane : {splitter->GetWindow1(), splitter->GetWindow2()}) {
    EXPECT_GE(pane->GetSize().GetHeight(),
              std::max(pane->GetEffectiveMinSize().GetHeight(), splitter->GetMinimumPaneSize()));
    EXPECT_TRUE(wxRect(splitter->GetClientSize()).Contains(pane->GetRect()));
    std::string what;
    EXPECT_TRUE(laidOutWithoutOverlap(pane, what)) << what;
  }
}

// However small the user drags it, the window stops where its controls
// still fit, for the widest options column too: as it opens and after every
// change of the options.
TEST(MainFrameLayout, TheWindowStopsShrinkingBeforeControlsOverlap) {
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.SetSize(400, 300);
  driver.settle();
  expectBothPanesWhole(frame);
  frame.SetSize(frame.FromDIP(wxSize(1040, 700)));
  driver.settle();
  for (const bool advanced : {false, true}) {
    driver.setAdvanced(advanced);
    for (const char* command : {"Create recovery data", "Repair", "Info"}) {
      SCOPED_TRACE(std::string(command) + (advanced ? ", advanced" : ""));
      driver.chooseCommand(command);
      frame.SetSize(400, 300);
      driver.settle();
      EXPECT_GT(frame.GetSize().GetWidth(), 400);
      EXPECT_GE(frame.GetClientSize().GetWidth(), frame.GetMinClientSize().GetWidth());
      EXPECT_GE(frame.GetClientSize().GetHeight(), frame.GetMinClientSize().GetHeight());
      std::string what;
      EXPECT_TRUE(laidOutWithoutOverlap(&frame, what)) << what;
      expectBothPanesWhole(frame);
      frame.SetSize(frame.FromDIP(wxSize(1040, 700)));
      driver.settle();
    }
  }
  driver.setAdvanced(false);
}

// Under a window manager the frame learns the size of its title bar and
// borders only after it is shown, and its least size must then still leave
// room for every control: it was short by them, and at the least size the
// command line and the output were gone.
TEST(MainFrameUnderAWindowManager, TheLeastSizeCountsTheTitleBar) {
  if (std::getenv(kWindowManagerRun) == nullptr) {
    GTEST_SKIP() << "runs in a child of its own: MainFrameLayout.UnderAWindowManager";
  }
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  wxWindow* top = frame.GetChildren().GetFirst()->GetData();
  // Whether the frame has the size `size` (or any other than `other`), the
  // window manager's frame around it, and its controls laid out in it.
  const auto settledAt = [&](const wxSize* size, const wxSize* other) {
    const bool framed = frame.GetSize().GetHeight() - frame.GetClientSize().GetHeight() >
                        frame.GetStatusBar()->GetSize().GetHeight();
    const bool sized = size != nullptr ? frame.GetSize() == *size : frame.GetSize() != *other;
    return framed && sized && top->GetSize() == frame.GetClientSize();
  };
  // The window manager frames and sizes the window when it gets to it, and
  // what it did reaches the frame as events: each turn waits for the next
  // one and handles it. The bound is on a failure only - nothing at all
  // arriving for ten seconds.
  const auto waitUntil = [&](const wxSize* size, const wxSize* other) {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!settledAt(size, other)) {
      if (loop == nullptr || loop->DispatchTimeout(10000) < 0) break;
      driver.settle();
    }
    return settledAt(size, other);
  };
  // It opens at its own size, not at the least.
  const wxSize opening = frame.FromDIP(wxSize(1040, 700));
  ASSERT_TRUE(waitUntil(&opening, nullptr))
      << "framed at " << frame.GetSize().GetWidth() << " x " << frame.GetSize().GetHeight();
  wxSplitterWindow* splitter = findWindow<wxSplitterWindow>(&frame);
  EXPECT_EQ(splitter->GetSashPosition(), frame.FromDIP(300));
  frame.SetSize(400, 300);
  ASSERT_TRUE(waitUntil(nullptr, &opening));
  EXPECT_GT(frame.GetSize().GetWidth(), 400);
  std::string what;
  EXPECT_TRUE(laidOutWithoutOverlap(&frame, what)) << what;
  expectBothPanesWhole(frame);
}

TEST(MainFrameLayout, UnderAWindowManager) {
  const ChildRun run = rerunTests("MainFrameUnderAWindowManager.*",
                                  {std::string(kWindowManagerRun) + "=1", "DISPLAY"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

TEST(MainFrameLayout, TooltipsNameTheOption) {
  struct Case {
    const char* command;
    const char* row;
    const char* tip;  // of the row's value or path control
  };
  const Case cases[] = {
      {"Create recovery data", "level",
       "redundancy in percent of the file size (default: 5)\n\n--level"},
      {"Create recovery data", "threads", "worker threads (default: automatic)\n\n--threads"},
      {"Create recovery data", "output",
       "where to write the result (default: next to the file)\n\n--output"},
      {"Repair", "output",
       "write the repaired copy here and leave the damaged file untouched\n\n--output"},
      {"Repair", "from",
       "another damaged copy of the same file; good blocks are taken from it first "
       "(repeatable)\n\n--from\n\nOne path per line."},
      {"Verify", "shift",
       "bytes missing from the start of the file (negative: extra bytes before it)\n\n--shift"},
      {"Verify", "sha256", "also print the file's SHA-256 when it is done\n\n--sha256"},
  };
  FrameDriver driver;
  driver.setAdvanced(true);
  for (const Case& c : cases) {
    driver.chooseCommand(c.command);
    const OptionsPane::Row* row = driver.row(c.row);
    ASSERT_NE(row, nullptr) << c.row;
    wxWindow* control = FrameDriver::valueControl(*row);
    EXPECT_EQ(control->GetToolTipText(), c.tip) << c.command << " " << c.row;
    // The label of a number row says the same.
    if (row->label != nullptr) {
      EXPECT_EQ(row->label->GetToolTipText(), c.tip) << c.row;
    }
    if (row->browse != nullptr) {
      EXPECT_EQ(row->browse->GetToolTipText(), "Browse...");
    }
  }
  EXPECT_EQ(driver.frame().commandLineControl()->GetToolTipText(),
            "What the CLI would be told to do. Copy it to script this, or to repeat it on another "
            "machine.");
}

// What a file dialog was opened with; it is then cancelled.
struct SeenDialog {
  std::string message;
  std::string wildcard;
  long style = 0;
};

class SeeFileDialog : public wxExpectModalBase<wxFileDialog, SeeFileDialog> {
 public:
  explicit SeeFileDialog(SeenDialog* seen) : seen_(seen) {}

 protected:
  int OnInvoked(wxFileDialog* dialog) const override {
    seen_->message = dialog->GetMessage().utf8_string();
    seen_->wildcard = dialog->GetWildcard().utf8_string();
    seen_->style = dialog->GetWindowStyle();
    return wxID_CANCEL;
  }

 private:
  SeenDialog* seen_;
};

TEST(FileDialogs, PickAnyFileWithTheToolkitsAllFilesWildcard) {
  struct Case {
    const char* command;
    const char* row;  // nullptr: the Add button
    const char* message;
    long style;
  };
  const Case cases[] = {
      {"Create recovery data", nullptr, "Add files",
       wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE},
      {"Repair", "output", "Write repaired copy to", wxFD_SAVE | wxFD_OVERWRITE_PROMPT},
      {"Repair", "from", "Other damaged copies", wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE},
  };
  const std::string allFiles = std::string("All files (") + wxFileSelectorDefaultWildcardStr +
                               ")|" + wxFileSelectorDefaultWildcardStr;
  // A name without an extension must match: on GTK "*.*" would hide it.
  EXPECT_TRUE(wxMatchWild(wxFileSelectorDefaultWildcardStr, "backup"));
  FrameDriver driver;
  for (const Case& c : cases) {
    driver.chooseCommand(c.command);
    SeenDialog seen;
    if (c.row == nullptr) {
      wxTEST_DIALOG(driver.click(kIdAdd), SeeFileDialog(&seen));
    } else {
      wxButton* button = driver.row(c.row)->browse;
      wxCommandEvent event(wxEVT_BUTTON, button->GetId());
      event.SetEventObject(button);
      wxTEST_DIALOG(button->ProcessWindowEvent(event), SeeFileDialog(&seen));
    }
    EXPECT_EQ(seen.message, c.message);
    EXPECT_EQ(seen.wildcard, allFiles) << c.message;
    EXPECT_EQ(seen.style & (wxFD_OPEN | wxFD_SAVE | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE |
                            wxFD_OVERWRITE_PROMPT),
              c.style)
        << c.message;
  }
  EXPECT_EQ(driver.frame().listedFiles().size(), 0u);
}

}  // namespace
}  // namespace dulo::test
