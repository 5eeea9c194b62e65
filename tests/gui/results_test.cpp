// The window's handling of each job event, sent to it directly: the Result
// cell and colour per exit code, the progress row's bounds, and console lines
// coloured exactly as far as they go.
#include <string>

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "frame_driver.h"
#include "gui/job_events.h"
#include "gui/results.h"
#include "run_support.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

void send(MainFrame& frame, wxEventType type, const wxString& text, int value = 0, long row = 0) {
  wxThreadEvent event(type, wxID_ANY);
  event.SetString(text);
  event.SetInt(value);
  event.SetExtraLong(row);
  frame.ProcessWindowEvent(event);
}

// The foreground colour of the console's text at `position`.
wxColour consoleColourAt(MainFrame& frame, long position) {
  wxTextAttr style;
  frame.consoleControl()->GetStyle(position, style);
  return style.GetTextColour();
}

TEST(JobResults, EachExitCodeHasItsCellAndColour) {
  TempDir dir;
  writeFile(dir.file("a"), "a");
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.addFiles(wxArrayString(1, wxString::FromUTF8(dir.file("a"))));
  const wxColour background = frame.fileListControl()->GetBackgroundColour();
  const wxColour normal = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour red = readableOn(kRed.colour(), background);
  const struct {
    int code;
    const char* text;
    wxColour colour;
  } cases[] = {
      {0, "OK", normal},
      {1, "Cannot be used", red},
      {2, "Failed", red},
      {6, "Damaged (repairable)", readableOn(kYellow.colour(), background)},
      {7, "Beyond repair", red},
      {3, "Failed", red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    send(frame, EVT_JOB_FILE, wxEmptyString, c.code, 0);
    EXPECT_EQ(resultOf(frame, 0), c.text);
    EXPECT_EQ(rowColour(frame, 0), c.colour);
  }
  // A row that is not there changes nothing but still ends the task's output.
  const std::string before = driver.console();
  send(frame, EVT_JOB_FILE, wxEmptyString, 7, 5);
  send(frame, EVT_JOB_FILE, wxEmptyString, 7, -1);
  EXPECT_EQ(resultOf(frame, 0), "Failed");
  EXPECT_EQ(driver.console(), before + "\n\n");
}

TEST(JobResults, ProgressStaysWithinTheGauge) {
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  const struct {
    int percent;
    int shown;
  } cases[] = {{40, 40}, {150, 100}, {-5, 0}, {100, 100}, {0, 0}};
  for (const auto& c : cases) {
    send(frame, EVT_JOB_PROGRESS, "Scanning", c.percent);
    EXPECT_EQ(frame.gaugeControl()->GetValue(), c.shown) << c.percent;
  }
  EXPECT_EQ(frame.progressLabelControl()->GetLabel(), "Scanning");
}

TEST(JobResults, ConsoleLinesAreColouredExactlyAsFarAsTheyGo) {
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  frame.consoleControl()->Clear();
  send(frame, EVT_JOB_COMMAND, "dulo verify a");
  send(frame, EVT_JOB_WARN, "");
  send(frame, EVT_JOB_LINE, "plain");
  EXPECT_EQ(driver.console(), "dulo verify a\nWarning: \nplain\n");
  const wxColour background = frame.consoleControl()->GetBackgroundColour();
  EXPECT_EQ(consoleColourAt(frame, 1), readableOn(kLightGrey.colour(), background));
  EXPECT_EQ(consoleColourAt(frame, 16), readableOn(kYellow.colour(), background));
  const wxColour plain = consoleColourAt(frame, 25);
  EXPECT_NE(plain, readableOn(kYellow.colour(), background));
  EXPECT_NE(plain, readableOn(kLightGrey.colour(), background));
}

// Whether the start of the console's last line is in view.
bool lastLineStartShown(MainFrame& frame) {
  wxTextCtrl* console = frame.consoleControl();
  const wxPoint at = console->PositionToCoords(console->GetLastPosition());
  const wxSize view = console->GetClientSize();
  return at.x >= 0 && at.x < view.GetWidth() && at.y >= 0 && at.y < view.GetHeight();
}

// After a long line, and after the user scrolled away, the next line is
// shown from its start: the view is never left scrolled to the right. (The
// view scrolls when the toolkit next lays the text out, so each look waits
// for the window's events.)
TEST(JobResults, TheConsoleShowsTheStartOfItsLastLine) {
  FrameDriver driver;
  MainFrame& frame = driver.frame();
  wxTextCtrl* console = frame.consoleControl();
  console->Clear();
  const std::string wide(600, 'w');
  const auto shown = [&] { return lastLineStartShown(frame); };
  const auto hidden = [&] { return !lastLineStartShown(frame); };
  for (int i = 0; i < 80; ++i) send(frame, EVT_JOB_LINE, wxString::FromUTF8(wide));
  send(frame, EVT_JOB_LINE, "short");
  EXPECT_TRUE(waitUntil(shown, 10));
  // Scrolled to the end of the first line, far up and to the right.
  console->ShowPosition(static_cast<long>(wide.size()));
  ASSERT_TRUE(waitUntil(hidden, 10));
  send(frame, EVT_JOB_COMMAND, "dulo verify a");
  EXPECT_TRUE(waitUntil(shown, 10));
  send(frame, EVT_JOB_LINE, wxString::FromUTF8(wide));
  EXPECT_TRUE(waitUntil(shown, 10));
}

}  // namespace
}  // namespace dulo::test
