/*
 * Presents the two stored settings for editing. The constructor fills the check boxes from the
 * settings file, showSettings runs the dialog modally, and store passes both boxes on after OK, so
 * Cancel leaves the file untouched.
 */
#include "gui/settings_dialog.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include "gui/settings.h"

namespace dulo {

SettingsDialog::SettingsDialog(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Settings") {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // The dialog, as parent window, destroys its controls; the member pointers do not own them.
  warn = new wxCheckBox(this, wxID_ANY, "Warn before replacing recovery data that already exists");
  warn->SetValue(readSetting(kWarnBeforeOverwriting));
  warn->SetToolTip("Creating recovery data over an existing .recovery file replaces it.");
  sizer->Add(warn, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(14));
  ask = new wxCheckBox(this, wxID_ANY, "Ask for recovery data that cannot be found");
  ask->SetValue(readSetting(kAskForMissing));
  ask->SetToolTip(
      "When a file's recovery data is neither next to it, nor in the list, nor embedded in it, "
      "offer a file dialog to locate it - and the same for the file a recovery file belongs to. "
      "Off: such a file is reported as having no recovery data.");
  sizer->Add(ask, 0, wxALL, FromDIP(14));
  sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(12));
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, FromDIP(12));
  // The dialog takes over the sizer here and deletes it later.
  SetSizerAndFit(sizer);
  CentreOnParent();
}

void SettingsDialog::store() const {
  writeSettings(GetParent(), warn->GetValue(), ask->GetValue());
}

void showSettings(wxWindow* parent) {
  SettingsDialog dialog(parent);
  // Ending the modal loop only hides the dialog, so its boxes can still be read here.
  if (dialog.ShowModal() == wxID_OK) dialog.store();
}

}  // namespace dulo
