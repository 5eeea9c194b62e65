// The file dialogs of the window that bring a file into the list or pair one
// with a row: Add (several existing files) and the pick of a partner (one).
// GTK's chooser knows the names by their bytes, but the toolkit hands them
// on as UTF-8 and gives an empty path for a name that is not, so the names
// are asked of the chooser itself where it can say. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/filedlg.h>
#include <wx/string.h>

namespace dulo {

// The Add dialog: existing files, several at once. Like PickFileDialog it
// reports the path a test gave it while it was never shown.
class AddFilesDialog : public wxFileDialog {
 public:
  explicit AddFilesDialog(wxWindow* parent);
  void SetPath(const wxString& path) override;
  void GetPaths(wxArrayString& paths) const override;

 private:
  wxString given;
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

// The files chosen in a dialog that ended with OK, by the bytes the file
// system knows them by, when the platform's chooser can tell (GTK); empty
// when it cannot, and the dialog's own paths are then to be used.
std::vector<std::string> chooserFiles(const wxFileDialog& dialog);

// The one file chosen in a dialog that ended with OK, in the same way: the
// chooser's bytes where it can tell, otherwise the dialog's path converted
// (nativePath); empty when neither gives one.
std::string chosenFile(const wxFileDialog& dialog);

}  // namespace dulo
