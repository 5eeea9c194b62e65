// Conversions between the toolkit's strings and the engine's: UTF-8 texts,
// and paths in the bytes the file system knows them by. Main thread only.
#pragma once

#include <string>

#include <wx/filedlg.h>
#include <wx/string.h>

namespace dulo {

inline std::string utf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

// A path the toolkit names (a drop, a file dialog) as the engine and the
// commands take it: its UTF-8 form on Windows; elsewhere the bytes of the
// toolkit's file-name encoding, which gives back even the bytes of a name
// that are not UTF-8. Empty when the text cannot be converted.
std::string nativePath(const wxString& path);

// An engine path as the toolkit names files; the reverse of nativePath.
wxString toolkitPath(const std::string& path);

// An engine text (a report line, a path) as the window shows it: bytes that
// are not UTF-8 as \xNN (readable_text.h).
wxString readable(const std::string& text);

// A name the toolkit gave, as a message can show it: a character that no
// text can carry (a lone surrogate, which a Windows file name may hold) as
// U+FFFD, and an empty name as "(a name that could not be read)".
wxString shownName(const wxString& name);

// "All files" in the toolkit's own wildcard, so that names without an
// extension can be picked on GTK as well.
inline wxString allFilesFilter() {
  return wxString("All files (") + wxFileSelectorDefaultWildcardStr + ")|" +
         wxFileSelectorDefaultWildcardStr;
}

}  // namespace dulo
