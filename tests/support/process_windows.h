// Child processes on Windows for the test support: the command line quoted
// the way the C runtime splits it again, pipes the child writes into, and the
// start itself, all from UTF-8 texts.
//
// Threads: any; nothing is shared.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace dulo::test {

// `argv` as one command line that CommandLineToArgvW splits back into it.
std::wstring commandLineOf(const std::vector<std::string>& argv);

// A pipe whose write end a child inherits and whose read end it does not.
void childPipe(HANDLE& read, HANDLE& write);

// Starts argv[0] with exactly `environment` ("NAME=VALUE" texts), in `dir`
// (empty: this process's folder), standard input from NUL and standard output
// and error into the given inheritable handles. The process handle; throws
// std::runtime_error when it cannot start.
HANDLE startProcess(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment, const std::string& dir, HANDLE out,
                    HANDLE err);

// The runtime writes "\n" as "\r\n" to a stream in text mode; the tests
// compare lines, not the runtime's line ends.
std::string withUnixLineEnds(const std::string& text);

// Waits for the process to end and closes its handle; its exit code.
int reap(HANDLE process);

}  // namespace dulo::test
