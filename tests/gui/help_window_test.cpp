// The help window: its exact text and fonts, that no line ever wraps however
// narrow the screen, and that the main window's Help button opens it modally
// and Close ends it.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "frame_driver.h"
#include "gui/help_window.h"

namespace dulo::test {
namespace {

// The nine sections as the window must show them, kept apart from the
// program's own table so that an edit of either is caught.
std::string expectedText() {
  std::ifstream in(std::string(DULO_SOURCE_DIR) + "/tests/data/gui/help.txt", std::ios::binary);
  std::ostringstream sections;
  sections << in.rdbuf();
  return "Corvane Error Correction 1.1.1\nTessera V2 recovery data for any file.\n" +
         sections.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

TEST(HelpWindow, ShowsTheHeaderAndTheNineSections) {
  FrameDriver driver;
  HelpWindow help(&driver.frame());
  EXPECT_EQ(help.GetTitle(), "Corvane Error Correction - Help");
  const std::string shown = help.textControl()->GetValue().utf8_string();
  ASSERT_EQ(shown, expectedText());
  EXPECT_TRUE(help.textControl()->HasFlag(wxTE_READONLY));
  EXPECT_TRUE(help.textControl()->HasFlag(wxTE_MULTILINE));
  EXPECT_EQ(help.textControl()->GetInsertionPoint(), 0);
}

TEST(HelpWindow, TitlesAreBoldAndLargerBodiesPlainAllFixedPitch) {
  struct Case {
    const char* at;  // the first occurrence of this text
    bool heading;
  };
  const Case cases[] = {
      {"Corvane Error Correction 1.1.1", true},
      {"Tessera V2", false},
      {"What this does\n", true},
      {"dulo protects", false},
      {"Where the files go\n", true},
      {"user profile.", false},
  };
  FrameDriver driver;
  HelpWindow help(&driver.frame());
  wxTextCtrl* text = help.textControl();
  const std::string shown = text->GetValue().utf8_string();
  wxTextAttr body;
  ASSERT_TRUE(text->GetStyle(static_cast<long>(shown.find("dulo protects")) + 1, body));
  const int bodySize = body.GetFont().GetPointSize();
  for (const Case& c : cases) {
    const size_t at = shown.find(c.at);
    ASSERT_NE(at, std::string::npos) << c.at;
    wxTextAttr style;
    ASSERT_TRUE(text->GetStyle(static_cast<long>(at) + 1, style)) << c.at;
    const wxFont font = style.GetFont();
    EXPECT_TRUE(font.IsFixedWidth()) << c.at;
    EXPECT_EQ(font.GetNumericWeight(), c.heading ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL) << c.at;
    EXPECT_EQ(font.GetPointSize(), bodySize + (c.heading ? 1 : 0)) << c.at;
  }
}

// Every line of the control starts and ends on one height: it is one line on
// screen, however wide the window is allowed to be.
TEST(HelpWindow, NoLineWrapsAndTheWindowFitsTheScreen) {
  FrameDriver driver;
  for (const int screenWidth : {-1, 700}) {
    auto* help = new HelpWindow(&driver.frame(), screenWidth);
    help->Show();
    FrameDriver::settle();
    wxTextCtrl* text = help->textControl();
    const std::vector<std::string> lines = linesOf(text->GetValue().utf8_string());
    size_t widest = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].size() < 2) continue;
      if (lines[i].size() > lines[widest].size()) widest = i;
      const long first = text->XYToPosition(0, static_cast<long>(i));
      const long last =
          text->XYToPosition(static_cast<long>(lines[i].size()) - 1, static_cast<long>(i));
      EXPECT_EQ(text->PositionToCoords(first).y, text->PositionToCoords(last).y)
          << screenWidth << ": " << lines[i];
    }
    const long end =
        text->XYToPosition(static_cast<long>(lines[widest].size()) - 1, static_cast<long>(widest));
    const int endX = text->PositionToCoords(end).x;
    if (screenWidth < 0) {
      // A wide screen shows the widest line whole.
      EXPECT_LT(endX, text->GetClientSize().GetWidth()) << lines[widest];
    } else {
      // A narrow one gets a window 80 pixels narrower, and the text scrolls.
      EXPECT_EQ(text->GetMinSize().GetWidth(), screenWidth - 80);
      EXPECT_LE(help->GetSize().GetWidth(), screenWidth);
      EXPECT_GT(endX, text->GetClientSize().GetWidth()) << lines[widest];
    }
    // The fitted size is the smallest it can be made; larger is allowed.
    EXPECT_TRUE(help->HasFlag(wxRESIZE_BORDER));
    const wxSize fitted = help->GetSize();
    help->SetSize(wxSize(200, 200));
    FrameDriver::settle();
    EXPECT_GE(help->GetSize().GetWidth(), fitted.GetWidth());
    EXPECT_GE(help->GetSize().GetHeight(), fitted.GetHeight());
    help->Destroy();
    FrameDriver::settle();
  }
}

// Answers the help window and notes what it showed.
class ExpectHelp : public wxExpectModalBase<HelpWindow, ExpectHelp> {
 public:
  ExpectHelp(std::string* text, std::string* footer) : text_(text), footer_(footer) {}

 protected:
  int OnInvoked(HelpWindow* help) const override {
    *text_ = help->textControl()->GetValue().utf8_string();
    for (wxWindow* child : help->GetChildren()) {
      if (auto* label = dynamic_cast<wxStaticText*>(child)) {
        *footer_ = label->GetLabel().utf8_string() + (label->IsEnabled() ? " (enabled)" : "");
      }
    }
    return wxID_OK;
  }

 private:
  std::string* text_;
  std::string* footer_;
};

TEST(HelpWindow, HelpButtonOpensItModally) {
  FrameDriver driver;
  std::string text;
  std::string footer;
  wxTEST_DIALOG(driver.click(kIdHelp), ExpectHelp(&text, &footer));
  EXPECT_EQ(text, expectedText());
  EXPECT_EQ(footer, "Full documentation: README.md, and \"dulo help <command>\".");
}

TEST(HelpWindow, CloseEndsTheModalLoop) {
  FrameDriver driver;
  HelpWindow help(&driver.frame());
  auto* close = dynamic_cast<wxButton*>(help.FindWindow(wxID_OK));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->GetLabel(), "Close");
  help.CallAfter([close] {
    wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
    event.SetEventObject(close);
    close->ProcessWindowEvent(event);
  });
  EXPECT_EQ(help.ShowModal(), wxID_OK);
}

}  // namespace
}  // namespace dulo::test
