// The console program's one invocation: parse the arguments, print help or
// the version line, or run one command, and map the outcome and every
// exception to the exit code. main() only gathers the UTF-8 arguments and
// installs the cancel handlers before it.
//
// Threads: the main thread only; the cancel handlers just set the flag that
// the running command polls.
#pragma once

#include <string>
#include <vector>

namespace dulo {

// "dulo <version> (Corvane Error Correction) - <os> <arch>, <codec line>".
std::string versionLine();

// `args[0]` is the program path. Returns 0, 6 or 7 from the command, 1 after
// a usage error, 2 after a processing error or a cancellation, and 2 whenever
// standard output or standard error could not be written (the write error is
// then said on standard error); never throws. Reports, errors, help and the
// version line all go through the console sink.
int consoleMain(const std::vector<std::string>& args);

}  // namespace dulo
