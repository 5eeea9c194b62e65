/*
 * Copies valid UTF-8 sequences whole and escapes one byte wherever utf8SequenceAt returns 0.
 */
#include "gui/readable_text.h"

#include <cstddef>
#include <cstdio>

#include "commands/utf8_text.h"

namespace dulo {

std::string readableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceAt(text, at);
    if (length != 0) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    // Four characters and the final null: byte E9 becomes \xE9. Uncast, a negative char would
    // print as FFFFFFE9.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
    out += escaped;
    ++at;
  }
  return out;
}

}  // namespace dulo
