// Span lists as one line of text, so that a test compares whole alignments
// and a failure shows every span.
#pragma once

#include <string>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/io/text_format.h"

namespace dulo::test {

inline std::string spansText(const std::vector<Span>& spans) {
  std::string text;
  for (const Span& s : spans) {
    text += format("[%lld, %lld) d %lld; ", static_cast<long long>(s.start),
                   static_cast<long long>(s.end), static_cast<long long>(s.displacement));
  }
  return text;
}

}  // namespace dulo::test
