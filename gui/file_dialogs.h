// The file and folder dialogs of the window: Add (several existing files),
// the pick of a partner (one), and the browse dialogs of the options' path
// rows. GTK's chooser knows the names by their bytes, but the toolkit hands
// them on as UTF-8 and gives an empty path for a name that is not, so the
// names are asked of the chooser itself where it can say. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/string.h>

#include "gui/toolkit_text.h"

namespace dulo {

// What a dialog that ended with OK chose.
struct ChosenPaths {
  std::vector<std::string> paths;  // by the bytes the file system knows them by
  wxArrayString lost;              // names that cannot be handed on to the commands
};

// `named` (names as the toolkit gives them) by their bytes (`bytesOf`,
// empty when a name cannot be converted); a name that does not convert is
// lost.
ChosenPaths pathsNamed(const wxArrayString& named,
                       std::string (*bytesOf)(const wxString&) = nativePath);

// Names that could not be handed on, said in one message box under `parent`
// (`text`, then the names one per line); nothing when there are none.
void sayLost(wxWindow* parent, const wxArrayString& lost, const wxString& text,
             const wxString& title);

// A dialog of the toolkit's that says what was chosen by the bytes of the
// names. A path set while it was never shown is how a test answers it (GTK's
// chooser reports nothing reliable until it has been shown and has loaded
// its folder): that path then stands for the choice, even an empty one.
template <typename Dialog>
class ChooserDialog : public Dialog {
 public:
  using Dialog::Dialog;
  void SetPath(const wxString& path) override {
    answer_ = path;
    answered_ = true;
    // An empty path names nothing to start in.
    if (!path.empty()) Dialog::SetPath(path);
  }
  // After the dialog ended with OK.
  ChosenPaths chosen() const;

 protected:
  // The dialog's own names of what was chosen.
  virtual wxArrayString named() const = 0;

 private:
  wxString answer_;
  bool answered_ = false;
};

// Several existing files at once.
class OpenFilesDialog : public ChooserDialog<wxFileDialog> {
 public:
  OpenFilesDialog(wxWindow* parent, const wxString& title);

 protected:
  wxArrayString named() const override;
};

// One file: by default an existing one to open, or with `style` one to save.
class PickFileDialog : public ChooserDialog<wxFileDialog> {
 public:
  PickFileDialog(wxWindow* parent, const wxString& title, const wxString& folder,
                 const wxString& file, const wxString& filter,
                 long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST);

 protected:
  wxArrayString named() const override { return wxArrayString(1, GetPath()); }
};

// An existing folder.
class FolderDialog : public ChooserDialog<wxDirDialog> {
 public:
  FolderDialog(wxWindow* parent, const wxString& message, const wxString& folder);

 protected:
  wxArrayString named() const override { return wxArrayString(1, GetPath()); }
};

// The files or folder chosen in a dialog that ended with OK, by the bytes
// the file system knows them by, when the platform's chooser can tell (GTK);
// empty when it cannot, and the dialog's own names are then to be used.
std::vector<std::string> chooserFiles(const wxWindow& dialog);

template <typename Dialog>
ChosenPaths ChooserDialog<Dialog>::chosen() const {
  if (answered_) return pathsNamed(wxArrayString(1, answer_));
  ChosenPaths fromChooser;
  fromChooser.paths = chooserFiles(*this);
  return fromChooser.paths.empty() ? pathsNamed(named()) : fromChooser;
}

}  // namespace dulo
