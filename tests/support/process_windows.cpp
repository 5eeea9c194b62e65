/*
 * Starts a child process from UTF-8 texts and collects its exit code. startProcess builds the
 * quoted command line and the environment block, hands over the standard handles and returns a
 * process handle that the caller owns until reap closes it. Pipes from childPipe can serve as its
 * output, and the caller closes its own copy of the write end after the start, or reading never
 * meets the end.
 */
#include "support/process_windows.h"

#include <stdexcept>

#include "platform/windows/win_path.h"

namespace dulo::test {
namespace {

// An empty argument needs quotes too, or it would vanish from the command line.
bool needsQuotes(const std::string& arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Backslashes count only in front of a quote: there each one is doubled and
// the quote escaped, so that the runtime gives back the text as it was.
void appendQuoted(std::string& line, const std::string& arg) {
  if (!needsQuotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the pending backslashes and adds one to escape the quote: a\"b becomes "a\\\"b",
      // with three backslashes before the inner quote.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so trailing backslashes are doubled or they would escape it.
  line.append(2 * backslashes, '\\');
  line += '"';
}

// Each entry ends in a NUL and one more ends the block: A=1 and B=2 become A=1\0B=2\0\0.
std::wstring environmentBlock(const std::vector<std::string>& environment) {
  std::wstring block;
  for (const std::string& entry : environment) {
    block += toWide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

std::wstring commandLineOf(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    appendQuoted(line, arg);
  }
  return toWide(line);
}

void childPipe(HANDLE& read, HANDLE& write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  // Both ends were created inheritable; the read end is taken back so that it stays with this
  // process.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
}

HANDLE startProcess(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment, const std::string& dir, HANDLE out,
                    HANDLE err) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // CreateProcessW may write into the command line, so it gets a mutable buffer of its own.
  std::wstring line = commandLineOf(argv);
  std::wstring block = environmentBlock(environment);
  const std::wstring program = toWide(argv.at(0));
  const std::wstring folder = toWide(dir);
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT, block.data(),
                                 folder.empty() ? nullptr : folder.c_str(), &startup, &started);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!ok) throw std::runtime_error("cannot start " + argv[0] + ": " + lastOsError());
  CloseHandle(started.hThread);
  return started.hProcess;
}

std::string withUnixLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return just when a line feed follows; a lone one stays, so "a\r\r\n"
    // becomes "a\r\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Waits without a time limit. The code is read before the handle closes, and -1 means it could not
// be read; codes above INT_MAX come out negative.
int reap(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process, &code) != 0;
  CloseHandle(process);
  return known ? static_cast<int>(code) : -1;
}

}  // namespace dulo::test
