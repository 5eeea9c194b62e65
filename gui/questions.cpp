/*
 * Builds the two dialogs that can stop a run before it starts, and holds the text of a third
 * question. Both dialogs stack wrapped text, a check box and a row of buttons in a vertical sizer,
 * and report the answer as the id they end with. They change no settings and no files: the caller
 * reads the id from ShowModal and the check box through doNotAskBox, which it must do while the
 * dialog still exists.
 */
#include "gui/questions.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/io/text_format.h"
#include "gui/toolkit_text.h"

namespace dulo {
namespace {

// The width is in device-independent pixels and is scaled for the parent's display. Wrapping comes
// before the sizer is fitted, so the dialog gets the height of the broken lines. The parent owns
// the label.
wxStaticText* wrapped(wxWindow* parent, const wxString& text, int width) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  label->Wrap(parent->FromDIP(width));
  return label;
}

// Ticking the box does nothing by itself; the caller has to read it and write the setting.
wxCheckBox* doNotAskAgain(wxWindow* parent) {
  auto* box = new wxCheckBox(parent, wxID_ANY, "Do not ask me again");
  box->SetToolTip("This can be turned back on under Settings.");
  return box;
}

}  // namespace

OverwriteDialog::OverwriteDialog(wxWindow* parent, const std::vector<wxString>& paths)
    : wxDialog(parent, wxID_ANY, "Recovery data already exists") {
  const int border = FromDIP(12);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const wxString intro =
      paths.size() == 1
          ? wxString("This file already has recovery data. Creating it again will REPLACE the "
                     "existing data:")
          : wxString::FromUTF8(format("%zu of these files already have recovery data. Creating it "
                                      "again will REPLACE the existing data:",
                                      paths.size()));
  sizer->Add(wrapped(this, intro, 460), 0, wxALL, border);
  // One path per line, without a line break after the last. RemoveLast needs some text to cut, so
  // the list of paths must not be empty; confirmOverwrite returns before the dialog when it is.
  wxString listed;
  for (const wxString& path : paths) listed += path + "\n";
  listed.RemoveLast();
  auto* box = new wxTextCtrl(this, wxID_ANY, listed, wxDefaultPosition, FromDIP(wxSize(480, 110)),
                             wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
  sizer->Add(box, 1, wxEXPAND | wxLEFT | wxRIGHT, border);
  sizer->Add(wrapped(this,
                     "If you meant to rebuild a damaged file, choose Repair instead - repairing "
                     "needs this data.",
                     460),
             0, wxALL, border);
  doNotAsk = doNotAskAgain(this);
  sizer->Add(doNotAsk, 0, wxLEFT | wxRIGHT | wxBOTTOM, border);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer(1);
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  buttons->Add(cancel, 0);
  buttons->AddSpacer(FromDIP(6));
  buttons->Add(new wxButton(this, wxID_OK, "Replace"), 0);
  sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);
  SetEscapeId(wxID_CANCEL);
  SetSizerAndFit(sizer);
  // The focus starts on the button that keeps the existing data, so a key pressed without reading
  // does not replace it.
  cancel->SetFocus();
}

PartnerDialog::PartnerDialog(wxWindow* parent, Need need, const wxString& name,
                             const wxString& expected, const wxString& gone)
    : wxDialog(parent, wxID_ANY,
               need == Need::File ? "File not found" : "Recovery data not found") {
  // Kept in a variable because the messages below take its c_str(), which must stay valid while
  // format runs.
  const std::string n = utf8(name);
  std::string message;
  // The order of the cases matters: a listed recovery file that has vanished explains more than
  // the general message, so it is tested first. Whatever passes both recovery tests is about a
  // missing data file.
  if (need == Need::Recovery && !gone.empty()) {
    message = format(
        "No recovery data was found for %s - %s is listed but no longer exists.\n\nIt may have "
        "been moved or deleted since it was added to the list.",
        n.c_str(), utf8(gone).c_str());
  } else if (need == Need::Recovery) {
    // For a file named a.bin this reads "neither a.bin.recovery next to it".
    message = format(
        "No recovery data was found for %s - neither %s.%s next to it, nor a recovery file for it "
        "among the files in the list, nor recovery data embedded in it.\n\nIt may be kept "
        "somewhere else, or under another name.",
        n.c_str(), n.c_str(), "recovery");
  } else if (!expected.empty()) {
    // The recovery file's own name tells which data file to look for, so the message can name it.
    message = format(
        "The file this recovery data belongs to was not found: %s is expected next to %s.\n\nIt "
        "may have been moved or renamed.",
        utf8(expected).c_str(), n.c_str());
  } else {
    message = format(
        "%s is recovery data under a name of its own, so the file it belongs to cannot be found "
        "by its name.",
        n.c_str());
  }
  const int border = FromDIP(12);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(wrapped(this, wxString::FromUTF8(message), 440), 0, wxALL, border);
  doNotAsk = doNotAskAgain(this);
  sizer->Add(doNotAsk, 0, wxLEFT | wxRIGHT | wxBOTTOM, border);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer(1);
  auto* select = new wxButton(
      this, wxID_YES, need == Need::File ? "Select the file..." : "Select recovery file...");
  buttons->Add(select, 0);
  buttons->AddSpacer(FromDIP(6));
  buttons->Add(new wxButton(this, wxID_NO, "Skip this file"), 0);
  buttons->AddSpacer(FromDIP(6));
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0);
  sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);
  // A dialog ends by itself only for its affirmative and escape ids.
  for (const int id : {wxID_YES, wxID_NO}) {
    // Each handler ends the dialog with the id of its own button. The id is captured by value,
    // since the loop variable is gone by the time a button is pressed.
    Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { EndModal(id); }, id);
  }
  // Escape and closing the window count as Cancel, which stops the whole run, not as skipping this
  // one file.
  SetEscapeId(wxID_CANCEL);
  select->SetDefault();
  SetSizerAndFit(sizer);
  select->SetFocus();
}

// Shown by confirmExhaustive in a plain message dialog, where "No" is the default button.
const char* const kExhaustiveWarning =
    "Exhaustive search lifts every limit on the search for data that has moved: no time limit, "
    "the whole file as the search range, nothing given up early.\n\nOn a large, badly damaged "
    "file this can run for hours, days or even weeks, reading the file over and over, and nobody "
    "can say in advance how long. It cannot make damage repairable that the recovery data cannot "
    "cover - it only makes sure nothing is missed for want of trying.\n\nUse it only when the "
    "data is irreplaceable, ideally after an ordinary run has said it is not repairable. Cancel "
    "stops it at any time.";

}  // namespace dulo
