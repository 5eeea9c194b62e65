/*
 * Fills a read-only text control from the constant HELP table and shows it in a modal dialog when
 * the main window asks for help. The constructor takes the new control's own font size, derives
 * the heading and body fonts from it and appends the sections. It then measures the body lines in
 * that same body font, so the chosen width matches what is displayed. The main window's help
 * handler is defined here too.
 */
#include "gui/help_window.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

#include "console/version.h"
#include "gui/help_text.h"
#include "gui/main_frame.h"

namespace dulo {
namespace {

const char kTagLine[] = "Tessera V2 recovery data for any file.\n";

wxString headingLine() { return wxString("Corvane Error Correction ") + kVersion + "\n"; }

// Fixed pitch keeps the columns of the bodies lined up. A negative point size
// means the toolkit knows no size for the control: it then picks its own.
wxFont helpFont(int pointSize, bool heading) {
  // With a control font of 9 points, headings get 10 and bodies 9; with no known size, only the
  // bold weight sets headings apart.
  wxFontInfo info = pointSize < 0 ? wxFontInfo() : wxFontInfo(pointSize + (heading ? 1 : 0));
  info.Family(wxFONTFAMILY_TELETYPE);
  if (heading) info.Weight(wxFONTWEIGHT_BOLD);
  return wxFont(info);
}

}  // namespace

HelpWindow::HelpWindow(wxWindow* parent, int screenWidth)
    : wxDialog(parent, wxID_ANY, "Corvane Error Correction - Help", wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                        wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_DONTWRAP);
  const int pointSize = text->GetFont().GetPointSize();
  const wxFont heading = helpFont(pointSize, true);
  const wxFont body = helpFont(pointSize, false);
  fill(heading, body);
  // Appending leaves the caret at the end; the dialog must open on the first line.
  text->SetInsertionPoint(0);
  text->ShowPosition(0);

  if (screenWidth < 0) screenWidth = wxDisplay(parent).GetClientArea().GetWidth();
  // At 100 % scaling on a 1280-pixel area, a widest line of 700 gives 756; one of 1300 is capped
  // at 1200.
  const int wanted = widestLineWidth(body) + FromDIP(56);
  text->SetMinSize(wxSize(std::min(wanted, screenWidth - FromDIP(80)), FromDIP(560)));

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text, 1, wxEXPAND | wxALL, FromDIP(8));
  sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(8));
  auto* footer = new wxBoxSizer(wxHORIZONTAL);
  auto* pointer = new wxStaticText(this, wxID_ANY,
                                   "Full documentation: README.md, and \"dulo help <command>\".");
  pointer->Disable();
  footer->Add(pointer, 1, wxALIGN_CENTER_VERTICAL);
  footer->Add(new wxButton(this, wxID_OK, "Close"), 0);
  sizer->Add(footer, 0, wxEXPAND | wxALL, FromDIP(8));
  // The fitted size is also the smallest the window can be made.
  SetSizerAndFit(sizer);
  CentreOnParent(wxBOTH);
}

void HelpWindow::fill(const wxFont& heading, const wxFont& body) {
  const auto append = [this](const wxFont& font, const wxString& piece) {
    // The default style affects only text appended after it, so it is set before each piece.
    text->SetDefaultStyle(wxTextAttr(wxNullColour, wxNullColour, font));
    text->AppendText(piece);
  };
  append(heading, headingLine());
  append(body, kTagLine);
  for (const HelpSection& section : HELP) {
    append(heading, "\n" + wxString::FromUTF8(section.title) + "\n");
    append(body, wxString::FromUTF8(section.body) + "\n");
  }
}

// Headings and the tag line are not measured, so only section bodies can widen the control.
int HelpWindow::widestLineWidth(const wxFont& body) const {
  wxClientDC dc(text);
  dc.SetFont(body);
  int widest = 0;
  for (const HelpSection& section : HELP) {
    wxStringTokenizer lines(wxString::FromUTF8(section.body), "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens())
      widest = std::max(widest, dc.GetTextExtent(lines.GetNextToken()).GetWidth());
  }
  return widest;
}

void MainFrame::onHelp(wxCommandEvent&) {
  // ShowModal blocks until the dialog closes, so it can live on the stack.
  HelpWindow help(this);
  help.ShowModal();
}

}  // namespace dulo
