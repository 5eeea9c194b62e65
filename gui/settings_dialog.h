// The Settings dialog: both settings as check boxes, stored when it ends with
// OK. Main thread only.
#pragma once

#include <wx/dialog.h>

class wxCheckBox;

namespace dulo {

class SettingsDialog : public wxDialog {
 public:
  // Ticked from the stored settings; centred on `parent`.
  explicit SettingsDialog(wxWindow* parent);

  // Stores both boxes with one save; a failed save is reported over the
  // dialog's parent.
  void store() const;

  wxCheckBox* warnBox() const { return warn; }
  wxCheckBox* askBox() const { return ask; }

 private:
  wxCheckBox* warn = nullptr;
  wxCheckBox* ask = nullptr;
};

// Shows the dialog; stores the settings when it ends with OK.
void showSettings(wxWindow* parent);

}  // namespace dulo
