// Small conversions between the toolkit's strings and the engine's UTF-8.
#pragma once

#include <string>

#include <wx/filedlg.h>
#include <wx/string.h>

namespace dulo {

inline std::string utf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

// "All files" in the toolkit's own wildcard, so that names without an
// extension can be picked on GTK as well.
inline wxString allFilesFilter() {
  return wxString("All files (") + wxFileSelectorDefaultWildcardStr + ")|" +
         wxFileSelectorDefaultWildcardStr;
}

}  // namespace dulo
