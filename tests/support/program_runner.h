// Runs the built dulo program (DULO_PROGRAM) as a child process in a fresh
// temporary directory, the way a user would from a shell, and collects what it
// printed on standard output and standard error, its exit code and the files
// it left behind. By default the run is made deterministic: "-q -t 2" go in
// front of the arguments (no progress lines, a fixed thread count) and
// DULO_CRC32 and DULO_SHA256 force the portable checksum routines.
//
// Threads: one test thread per runner.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace dulo::test {

struct ProgramResult {
  int exitCode = -1;               // -1 when the program did not exit normally
  std::string out;                 // standard output
  std::string err;                 // standard error
  std::vector<std::string> files;  // what is left in the directory, sorted; folders end in '/'
};

struct RunSettings {
  bool deterministic = true;             // "-q -t 2" in front of the arguments
  std::vector<std::string> environment;  // "NAME=VALUE" set, bare "NAME" removed, after the defaults
  std::string program;                   // empty: DULO_PROGRAM (the test build: see hold_point.h)
};

// The program as a user runs it: no options added, the routines it chooses.
inline const RunSettings kPlainRun{false, {}, {}};

// A program that is still running, for tests that act on it meanwhile.
class RunningProgram {
 public:
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // Kills and reaps a program that was never finished.
  ~RunningProgram();

  // Reads output until standard output holds `text`, the program closes its
  // output or `timeoutMs` passes; true when the text appeared.
  bool waitForOutput(const std::string& text, int timeoutMs);
  // Not on Windows, which has no way to signal a program without a console of
  // its own: the tests that need it skip there.
  void sendSignal(int signalNumber);
  // Waits for the program to end and collects everything.
  ProgramResult finish();

 private:
  friend class ProgramRunner;
#ifdef _WIN32
  struct Readers;  // one thread per pipe, so that neither pipe can fill up
  RunningProgram(void* process, std::shared_ptr<Readers> readers, std::string dir);

  void* process_;
  std::shared_ptr<Readers> readers_;
#else
  RunningProgram(pid_t pid, int outFd, int errFd, std::string dir);
  // One round of reading whatever both pipes have; false once both are closed.
  bool pump(int timeoutMs);

  pid_t pid_;
  int outFd_;
  int errFd_;
#endif
  std::string dir_;
  std::string out_;
  std::string err_;
};

class ProgramRunner {
 public:
  ProgramRunner() = default;

  const std::string& dir() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Runs `dulo <args>` in the directory and waits for it.
  ProgramResult run(const std::vector<std::string>& args, const RunSettings& settings = {}) const;
  // Starts it and returns at once.
  RunningProgram start(const std::vector<std::string>& args, const RunSettings& settings = {}) const;

 private:
  TempDir dir_;
};

// The program and its arguments as `start` runs them, and its environment.
std::vector<std::string> programArguments(const std::vector<std::string>& args,
                                          const RunSettings& settings);
std::vector<std::string> programEnvironment(const RunSettings& settings);

// The lines of a program's output, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// The names below `dir`, sorted, relative to it; folders end in '/'.
std::vector<std::string> filesIn(const std::string& dir);

}  // namespace dulo::test
