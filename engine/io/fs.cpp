// The fs functions that are the same on every platform.
#include "engine/io/fs.h"

namespace dulo::fs {

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace dulo::fs
