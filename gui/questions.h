// The questions the Process button may ask before a run: recovery data that
// create would replace, and a partner (recovery data or data file) that
// cannot be found. Each is a modal dialog of its own class, so that the tests
// can answer it through the toolkit's dialog testing. Main thread only.
#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/string.h>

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
  // recovery file's own name implies (empty when it implies none).
  PartnerDialog(wxWindow* parent, Need need, const wxString& name, const wxString& expected);
  wxCheckBox* doNotAskBox() const { return doNotAsk; }

 private:
  wxCheckBox* doNotAsk = nullptr;
};

// A file dialog for opening one existing file that also reports a path given
// to it while it was never shown (GTK's chooser reports none until it has
// loaded its folder), which is how a test answers it.
class PickFileDialog : public wxFileDialog {
 public:
  PickFileDialog(wxWindow* parent, const wxString& title, const wxString& folder,
                 const wxString& file, const wxString& filter);
  void SetPath(const wxString& path) override;
  wxString GetPath() const override;

 private:
  wxString given;
};

// The text of the exhaustive-search warning.
extern const char* const kExhaustiveWarning;

}  // namespace dulo
