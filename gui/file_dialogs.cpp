#include "gui/file_dialogs.h"

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

#include <wx/msgdlg.h>

namespace dulo {
namespace {

#ifdef __WXGTK__
// The toolkit's headers do not declare GTK, and its development files are
// needed for nothing else: the chooser's two functions and GLib's frees are
// looked up in the GTK the toolkit has loaded. They take and give file names
// in the file system's own bytes.
struct NameList {  // GLib's singly linked list
  void* data;
  NameList* next;
};

template <typename Function>
Function gtkFunction(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

// GTK's file and folder dialogs are its file chooser.
std::vector<std::string> gtkChosenFiles(const wxWindow& dialog) {
  const auto getNames = gtkFunction<NameList* (*)(void*)>("gtk_file_chooser_get_filenames");
  const auto freeList = gtkFunction<void (*)(NameList*)>("g_slist_free");
  const auto freeMemory = gtkFunction<void (*)(void*)>("g_free");
  std::vector<std::string> names;
  if (getNames == nullptr || freeList == nullptr || freeMemory == nullptr) return names;
  NameList* list = getNames(dialog.GetHandle());
  for (NameList* at = list; at != nullptr; at = at->next) {
    if (at->data != nullptr) names.emplace_back(static_cast<const char*>(at->data));
    freeMemory(at->data);
  }
  if (list != nullptr) freeList(list);
  return names;
}
#endif

}  // namespace

ChosenPaths pathsNamed(const wxArrayString& named, std::string (*bytesOf)(const wxString&)) {
  ChosenPaths chosen;
  for (const wxString& name : named) {
    std::string bytes = bytesOf(name);
    if (bytes.empty()) {
      chosen.lost.push_back(name);
    } else {
      chosen.paths.push_back(std::move(bytes));
    }
  }
  return chosen;
}

void sayLost(wxWindow* parent, const wxArrayString& lost, const wxString& text,
             const wxString& title) {
  if (lost.empty()) return;
  wxString names;
  for (const wxString& name : lost) names += "\n" + shownName(name);
  wxMessageBox(text + "\n" + names, title, wxOK | wxICON_WARNING, parent);
}

OpenFilesDialog::OpenFilesDialog(wxWindow* parent, const wxString& title)
    : ChooserDialog(parent, title, wxEmptyString, wxEmptyString, allFilesFilter(),
                    wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE) {}

wxArrayString OpenFilesDialog::named() const {
  wxArrayString paths;
  GetPaths(paths);
  return paths;
}

PickFileDialog::PickFileDialog(wxWindow* parent, const wxString& title, const wxString& folder,
                               const wxString& file, const wxString& filter, long style)
    : ChooserDialog(parent, title, folder, file, filter, style) {}

FolderDialog::FolderDialog(wxWindow* parent, const wxString& message, const wxString& folder)
    : ChooserDialog(parent, message, folder, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST) {}

std::vector<std::string> chooserFiles(const wxWindow& dialog) {
#ifdef __WXGTK__
  return gtkChosenFiles(dialog);
#else
  (void)dialog;
  return {};
#endif
}

}  // namespace dulo
