// Rendering an Options record back out as the equivalent console command line,
// one shell-quoted argument after another, so that a user can see, copy and
// rerun what the GUI is about to do; and reading a POSIX-quoted line back.
//
// All functions are pure and may run on any thread at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/options.h"

namespace dulo {

enum class Quoting : std::int32_t {
  Posix = 0,    // single quotes, for POSIX shells
  Windows = 1,  // double quotes, for the Windows command line
};

// The style of the platform this build is for.
Quoting hostQuoting();

// One argument, quoted only when it holds a character that is not plainly safe
// (letters, digits and - . / : _ + @, and in the Windows style the backslash);
// the empty text becomes '' or "". In the POSIX style a text with bytes that
// are not UTF-8 or with control characters is written as $'...' (as bash, zsh
// and ksh read it), those bytes as \xNN, a backslash and a single quote
// escaped; any other text that needs quoting goes between single quotes.
std::string quoteArg(std::string_view text, Quoting style);

// The whole command line: the program, the canonical command word, every set
// option that belongs to the command by its long name in table order, then the
// input and the further files. Single spaces between arguments, no line end.
std::string toCommandLine(const Options& options, std::string_view program, Quoting style);

// Splits a line written in the POSIX style of quoteArg back into arguments:
// spaces separate, '...' quotes, $'...' quotes with the escapes quoteArg
// writes there, a backslash takes the next character literally. An argument
// left open inside quotes at the end is dropped.
std::vector<std::string> splitPosix(std::string_view line);

}  // namespace dulo
