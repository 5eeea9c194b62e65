/*
 * Converts between toolkit strings and byte strings. The two path functions are a pair and must
 * use the same encoding in each build, or a path would not survive the round trip; the other two
 * make text for display only.
 */
#include "gui/toolkit_text.h"

#include "gui/readable_text.h"

namespace dulo {

#ifdef __WXMSW__
std::string nativePath(const wxString& path) { return utf8(path); }

wxString toolkitPath(const std::string& path) { return wxString::FromUTF8(path); }
#else
std::string nativePath(const wxString& path) {
  const wxCharBuffer bytes = path.fn_str();
  // A failed conversion can leave no data, and std::string must not be built from null.
  if (bytes.data() == nullptr) return {};
  return std::string(bytes.data(), bytes.length());
}

wxString toolkitPath(const std::string& path) {
  return wxString(path.data(), *wxConvFileName, path.size());
}
#endif

wxString readable(const std::string& text) { return wxString::FromUTF8(readableText(text)); }

wxString shownName(const wxString& name) {
  if (name.empty()) return "(a name that could not be read)";
  // Each half covers 0x400 values: 0xD800 to 0xDBFF, then 0xDC00 to 0xDFFF.
  const auto surrogate = [](wxUint32 unit, wxUint32 first) {
    return unit >= first && unit <= first + 0x3FF;
  };
  wxString shown;
  for (size_t i = 0; i < name.length(); ++i) {
    const wxUint32 unit = name[i].GetValue();
    // Where wide text is UTF-16 a surrogate pair is one character.
    if (sizeof(wchar_t) == 2 && surrogate(unit, 0xD800) && i + 1 < name.length() &&
        surrogate(name[i + 1].GetValue(), 0xDC00)) {
      shown += name[i];
      // Steps over the second half, which the next round would otherwise replace as a lone
      // surrogate.
      shown += name[++i];
    } else if (surrogate(unit, 0xD800) || surrogate(unit, 0xDC00) || unit > 0x10FFFF) {
      shown += wxUniChar(0xFFFD);
    } else {
      shown += name[i];
    }
  }
  return shown;
}

}  // namespace dulo
