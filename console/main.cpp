// Entry of the console program: start-up, the arguments as UTF-8 texts and
// the exit code. Everything else is consoleMain's.
#include <string>
#include <vector>

#include "console/console_main.h"
#include "engine/io/cancel.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

#ifdef _WIN32
// The arguments from the wide command line, so that names outside the ANSI
// code page survive; false when it cannot be split.
bool wideArguments(std::vector<std::string>& args) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 1 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
    args.push_back(std::move(text));
  }
  LocalFree(wide);
  return true;
}
#endif

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  if (wideArguments(args)) return args;
  args.clear();
#endif
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  dulo::Cancel::installHandlers();
  return dulo::consoleMain(utf8Arguments(argc, argv));
}
