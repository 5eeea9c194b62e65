// The questions the Process button may ask before a run: recovery data that
// create would replace, and a partner (recovery data or data file) that
// cannot be found. Each is a modal dialog of its own class, so that the tests
// can answer it through the toolkit's dialog testing. Main thread only.
#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/string.h>

#include "gui/file_dialogs.h"

class wxCheckBox;

namespace dulo {

// Ends with wxID_OK ("Replace") or wxID_CANCEL.
class OverwriteDialog : public wxDialog {
 public:
  OverwriteDialog(wxWindow* parent, const std::vector<wxString>& paths);
  wxCheckBox* doNotAskBox() const { return doNotAsk; }

 private:
  wxCheckBox* doNotAsk = nullptr;
};

enum class Need {
  Recovery = 0,  // the recovery data of a data file
  File = 1,      // the data file of a recovery file
};

// Ends with wxID_YES (select a file), wxID_NO (skip this file) or
// wxID_CANCEL.
class PartnerDialog : public wxDialog {
 public:
  // `name` is the row's file name; `expected` the data file's name a
  // recovery file's own name implies (empty when it implies none); `gone`
  // the name of the listed recovery file a data file's row took that is no
  // longer on disk (empty when it took none).
  PartnerDialog(wxWindow* parent, Need need, const wxString& name, const wxString& expected,
                const wxString& gone = wxString());
  wxCheckBox* doNotAskBox() const { return doNotAsk; }

 private:
  wxCheckBox* doNotAsk = nullptr;
};

// The text of the exhaustive-search warning.
extern const char* const kExhaustiveWarning;

}  // namespace dulo
