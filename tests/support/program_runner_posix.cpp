/*
 * Spawns a program with its standard output and error on two pipes and gathers what it writes.
 * Both public ways in go through startWith, which hands the read ends and the pid to a
 * RunningProgram. From there pump does the reading: waitForOutput repeats it until a text shows
 * up, finish until both pipes have ended, and only then is the child waited for. A descriptor of
 * -1 marks an ended stream, a pid of -1 a child this object may no longer signal or reap.
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/rerun_self.h"

namespace dulo::test {
namespace {

// Reads what is there without blocking; false at the end of the stream.
bool drain(int& fd, std::string& into) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    // Relies on the O_NONBLOCK that startWith sets: a pipe that is empty but still has a writer
    // ends the loop here, where a blocking read would hang.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    ::close(fd);
    fd = -1;
    return false;
  }
}

}  // namespace

RunningProgram::RunningProgram(pid_t pid, int outFd, int errFd, std::string dir)
    : pid_(pid), outFd_(outFd), errFd_(errFd), dir_(std::move(dir)) {}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(other.pid_), outFd_(other.outFd_), errFd_(other.errFd_), dir_(std::move(other.dir_)),
      out_(std::move(other.out_)), err_(std::move(other.err_)) {
  // The source must own nothing afterwards, or its destructor would kill the child and close the
  // pipes used here.
  other.pid_ = -1;
  other.outFd_ = other.errFd_ = -1;
}

RunningProgram::~RunningProgram() {
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool RunningProgram::pump(int timeoutMs) {
  pollfd fds[2];
  nfds_t count = 0;
  for (int fd : {outFd_, errFd_}) {
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  }
  if (count == 0) return false;
  if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  // Both are drained whichever one poll reported, so the child cannot stall on a full error pipe
  // while a test waits for its output.
  if (outFd_ >= 0) drain(outFd_, out_);
  if (errFd_ >= 0) drain(errFd_, err_);
  return outFd_ >= 0 || errFd_ >= 0;
}

bool RunningProgram::waitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Waits in slices of at most 100 ms: with 250 ms left pump gets 100, with 40 left it gets 40.
    // The last pump may have brought the text just as the streams ended, so the result comes from
    // a fresh search.
    if (left.count() <= 0 || !pump(static_cast<int>(std::min<long long>(left.count(), 100))))
      return out_.find(text) != std::string::npos;
  }
  return true;
}

void RunningProgram::sendSignal(int signalNumber) {
  if (pid_ > 0) ::kill(pid_, signalNumber);
}

ProgramResult RunningProgram::finish() {
  // Emptied before the wait, since a child blocked on a full pipe would never exit. The 1000 ms
  // bound one poll, not the run: pump stays true while either stream is open.
  while (pump(1000)) {
  }
  ProgramResult result;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may pass to another process, which sendSignal and the destructor must
  // not hit.
  pid_ = -1;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = std::move(out_);
  result.err = std::move(err_);
  result.files = filesIn(dir_);
  return result;
}

RunningProgram ProgramRunner::start(const std::vector<std::string>& args,
                                    const RunSettings& settings) const {
  return startWith(args, settings, "");
}

ProgramResult ProgramRunner::runWithOutputTo(const std::string& path,
                                             const std::vector<std::string>& args,
                                             const RunSettings& settings) const {
  return startWith(args, settings, path).finish();
}

RunningProgram ProgramRunner::startWith(const std::vector<std::string>& args,
                                        const RunSettings& settings,
                                        const std::string& outputPath) const {
  std::vector<std::string> argv = programArguments(args, settings);
  std::vector<std::string> env = programEnvironment(settings);
  std::vector<char*> argvPointers = nullTerminated(argv), envPointers = nullTerminated(env);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outputPath.empty()) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else {
    // The file must already exist, as there is no O_CREAT. No child gets the output pipe's write
    // end in this case, so that stream ends at once and the result's out stays empty.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir().c_str());
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                   envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (failed != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  return RunningProgram(pid, outPipe[0], errPipe[0], dir());
}

}  // namespace dulo::test
