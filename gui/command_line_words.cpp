#include "gui/command_line_words.h"

#include <wx/strconv.h>

#include "gui/toolkit_text.h"

namespace dulo {
namespace {

#ifndef __WXMSW__
// Bytes that are not UTF-8 map to characters of a private-use range and
// back, as the toolkit does for file names.
const wxMBConvUTF8& keepingConversion() {
  static const wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
  return conversion;
}
#endif

}  // namespace

std::vector<wxString> commandLineWords(int argc, char** argv) {
  std::vector<wxString> words;
  for (int i = 0; i < argc; ++i) {
#ifdef __WXMSW__
    words.push_back(wxString(argv[i]));
#else
    words.push_back(wxString(argv[i], keepingConversion()));
#endif
  }
  return words;
}

std::string argumentBytes(const wxString& word) {
#ifdef __WXMSW__
  return utf8(word);
#else
  const wxCharBuffer bytes = word.mb_str(keepingConversion());
  if (bytes.data() == nullptr) return {};
  return std::string(bytes.data(), bytes.length());
#endif
}

}  // namespace dulo
