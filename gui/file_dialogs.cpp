#include "gui/file_dialogs.h"

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

#include "gui/toolkit_text.h"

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

std::vector<std::string> gtkChosenFiles(const wxFileDialog& dialog) {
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

AddFilesDialog::AddFilesDialog(wxWindow* parent)
    : wxFileDialog(parent, "Add files", wxEmptyString, wxEmptyString, allFilesFilter(),
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE) {}

void AddFilesDialog::SetPath(const wxString& path) {
  given = path;
  wxFileDialog::SetPath(path);
}

void AddFilesDialog::GetPaths(wxArrayString& paths) const {
  wxFileDialog::GetPaths(paths);
  if (paths.empty() && !given.empty()) paths.push_back(given);
}

PickFileDialog::PickFileDialog(wxWindow* parent, const wxString& title, const wxString& folder,
                               const wxString& file, const wxString& filter)
    : wxFileDialog(parent, title, folder, file, filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST) {}

void PickFileDialog::SetPath(const wxString& path) {
  given = path;
  wxFileDialog::SetPath(path);
}

wxString PickFileDialog::GetPath() const {
  const wxString path = wxFileDialog::GetPath();
  return path.empty() ? given : path;
}

std::vector<std::string> chooserFiles(const wxFileDialog& dialog) {
#ifdef __WXGTK__
  return gtkChosenFiles(dialog);
#else
  (void)dialog;
  return {};
#endif
}

std::string chosenFile(const wxFileDialog& dialog) {
  std::vector<std::string> chosen = chooserFiles(dialog);
  if (!chosen.empty()) return chosen.front();
  return nativePath(dialog.GetPath());
}

}  // namespace dulo
