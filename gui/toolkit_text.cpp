#include "gui/toolkit_text.h"

#include "gui/readable_text.h"

namespace dulo {

#ifdef __WXMSW__
std::string nativePath(const wxString& path) { return utf8(path); }

wxString toolkitPath(const std::string& path) { return wxString::FromUTF8(path); }
#else
std::string nativePath(const wxString& path) {
  const wxCharBuffer bytes = path.fn_str();
  if (bytes.data() == nullptr) return {};
  return std::string(bytes.data(), bytes.length());
}

wxString toolkitPath(const std::string& path) {
  return wxString(path.data(), *wxConvFileName, path.size());
}
#endif

wxString readable(const std::string& text) { return wxString::FromUTF8(readableText(text)); }

}  // namespace dulo
