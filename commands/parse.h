// The command-line parser: turns an argument vector into an Options record,
// driven entirely by the option table.
//
// Pure; any thread may parse at the same time as another.
#pragma once

#include <string>
#include <vector>

#include "commands/options.h"

namespace dulo {

// args[0] is the program name and is skipped. Recognises -h/--help and
// -v/--version anywhere, long options and one-letter options with their value
// in the next argument (never --level=5 or -l5, never combined flags), and any
// number of positional arguments: the command word as typed, the input, then
// further files. A dash followed by a digit is positional, so negative numbers
// can be file names; "--" ends the options, and every word after it, the help
// and version switches included, is positional. Every option is accepted
// with every command; which ones a command reads is up to its flow.
//
// Throws UsageError naming the argument at fault: "Unknown option: -x",
// "Missing value for -l", "Invalid --level: abc",
// "--level must be between 1 and 50", "Empty value for --output" (any option
// that names a file or folder, as typed).
Options parse(const std::vector<std::string>& args);

}  // namespace dulo
