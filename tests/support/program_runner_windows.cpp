/*
 * Runs a program with its output and error on two pipes, each emptied by its own thread. start
 * gives the read ends to a Readers, whose threads append under its mutex and announce every chunk;
 * waitForOutput sleeps on that signal until the text is there, both streams have ended or time is
 * up. finish reaps the process while the threads keep reading, then waits for both streams to end
 * before it takes the text.
 */
#include "support/program_runner.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/process_windows.h"

namespace dulo::test {

// Anonymous pipes cannot be waited on, so each has a thread blocked in
// ReadFile until the program closes its end.
struct RunningProgram::Readers {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;
  // Streams that have not ended yet, one per reading thread; guarded by mutex, like out and err.
  int open = 2;
  std::thread outThread, errThread;

  void read(HANDLE pipe, std::string& into) {
    char chunk[65536];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
      const std::lock_guard lock(mutex);
      into.append(chunk, n);
      changed.notify_all();
    }
    CloseHandle(pipe);
    const std::lock_guard lock(mutex);
    --open;
    changed.notify_all();
  }
  void start(HANDLE outPipe, HANDLE errPipe) {
    outThread = std::thread([this, outPipe] { read(outPipe, out); });
    errThread = std::thread([this, errPipe] { read(errPipe, err); });
  }
  ~Readers() {
    if (outThread.joinable()) outThread.join();
    if (errThread.joinable()) errThread.join();
  }
};

RunningProgram::RunningProgram(void* process, std::shared_ptr<Readers> readers, std::string dir)
    : process_(process), readers_(std::move(readers)), dir_(std::move(dir)) {}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : process_(other.process_), readers_(std::move(other.readers_)), dir_(std::move(other.dir_)),
      out_(std::move(other.out_)), err_(std::move(other.err_)) {
  other.process_ = nullptr;
}

RunningProgram::~RunningProgram() {
  if (process_ != nullptr) {
    // The process is ended before the members are destroyed, because ~Readers joins threads that
    // stay blocked while the program holds its write ends.
    TerminateProcess(process_, 1);
    reap(process_);
  }
}

bool RunningProgram::waitForOutput(const std::string& text, int timeoutMs) {
  std::unique_lock lock(readers_->mutex);
  return readers_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // The whole text is converted and searched on each wake, so a match or a line end split
    // between two chunks is still found. The end of both streams stops the wait early, and the
    // search after it tells the two outcomes apart.
    return withUnixLineEnds(readers_->out).find(text) != std::string::npos || readers_->open == 0;
  }) && withUnixLineEnds(readers_->out).find(text) != std::string::npos;
}

void RunningProgram::sendSignal(int) {
  throw std::logic_error("a Windows program without a console cannot be sent a signal");
}

ProgramResult RunningProgram::finish() {
  ProgramResult result;
  result.exitCode = reap(process_);
  process_ = nullptr;
  {
    std::unique_lock lock(readers_->mutex);
    readers_->changed.wait(lock, [&] { return readers_->open == 0; });
    result.out = withUnixLineEnds(readers_->out);
    result.err = withUnixLineEnds(readers_->err);
  }
  // Joins the threads and destroys the mutex, so the block holding the lock has to be over.
  readers_.reset();
  result.files = filesIn(dir_);
  return result;
}

ProgramResult ProgramRunner::runWithOutputTo(const std::string&, const std::vector<std::string>&,
                                             const RunSettings&) const {
  throw std::logic_error("standard output cannot be sent to a full device on Windows");
}

RunningProgram ProgramRunner::start(const std::vector<std::string>& args,
                                    const RunSettings& settings) const {
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  childPipe(outRead, outWrite);
  childPipe(errRead, errWrite);
  HANDLE process = nullptr;
  try {
    process = startProcess(programArguments(args, settings), programEnvironment(settings), dir(),
                           outWrite, errWrite);
  } catch (...) {
    // No reader thread has taken over the read ends yet, so all four handles are closed here.
    for (HANDLE h : {outRead, outWrite, errRead, errWrite}) CloseHandle(h);
    throw;
  }
  // Only the program may hold the write ends, or the pipes never end.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  // On the heap because the threads keep its address: moving the RunningProgram moves only the
  // pointer.
  auto readers = std::make_shared<RunningProgram::Readers>();
  readers->start(outRead, errRead);
  return RunningProgram(process, std::move(readers), dir());
}

}  // namespace dulo::test
