/*
 * Forks and executes this same program with one pipe taking both its output streams, reads that
 * pipe to its end and then reaps the child. The path, arguments and environment are all built
 * before the fork and reach the child as null-terminated pointer arrays.
 */
#include "support/rerun_self.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace dulo::test {
namespace {

std::string selfPath() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find the test program");
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

ChildRun rerunSelf(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment) {
  std::vector<std::string> argv{selfPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = childEnvironment(environment);
  // Everything the child needs is prepared before fork: the test program
  // may have threads, so the child only calls async-signal-safe functions.
  std::vector<char*> argvPointers = nullTerminated(argv), envPointers = nullTerminated(env);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ChildRun run;
  char chunk[4096];
  // Reading to the end comes before waitpid: a child with more output than the pipe holds would
  // block in its write and never exit.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n > 0) {
      run.output.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed execve shows up here as 127, the status the child passes to _exit.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace dulo::test
