// The desktop window's own help: nine sections, each a title and a body of
// plain lines (no final line break). The console program's help texts are
// separate; these describe the window. Constant data, any thread.
#pragma once

#include <array>

namespace dulo {

struct HelpSection {
  const char* title;
  const char* body;  // UTF-8, lines separated by '\n'
};

extern const std::array<HelpSection, 9> HELP;

}  // namespace dulo
