/*
 * Starts this same program again with one pipe as both its output and its error, reads the pipe to
 * its end and only then reaps the process for its exit code.
 */
#include "support/rerun_self.h"

#include <windows.h>

#include <stdexcept>

#include "platform/windows/win_path.h"
#include "support/process_windows.h"

namespace dulo::test {
namespace {

std::string selfPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit is cut short and reported with the full buffer size, so n equal to
  // the size is a failure too.
  if (n == 0 || n >= path.size()) throw std::runtime_error("cannot find the test program");
  path.resize(n);
  return fromWide(path);
}

}  // namespace

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of null-terminated texts closed by an empty one; "A=1" advances e by 4, its
  // three characters and the null.
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += wcslen(e) + 1)
    env.push_back(fromWide(e));
  if (block != nullptr) FreeEnvironmentStringsW(block);
  return env;
}

ChildRun rerunSelf(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment) {
  std::vector<std::string> argv{selfPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  HANDLE read = nullptr, write = nullptr;
  childPipe(read, write);
  HANDLE process = nullptr;
  try {
    process = startProcess(argv, childEnvironment(environment), "", write, write);
  } catch (...) {
    CloseHandle(read);
    CloseHandle(write);
    throw;
  }
  // While this process held a write end too, the ReadFile loop would never see the pipe end.
  CloseHandle(write);
  ChildRun run;
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(read, chunk, sizeof chunk, &n, nullptr) && n > 0) run.output.append(chunk, n);
  CloseHandle(read);
  run.output = withUnixLineEnds(run.output);
  run.exitCode = reap(process);
  return run;
}

}  // namespace dulo::test
