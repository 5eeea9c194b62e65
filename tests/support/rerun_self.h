// Runs the current test program again as a child process, with arguments and
// environment changes of the test's choosing, and collects its output. For
// behaviour fixed once per process (environment switches read on first use),
// which a test can only observe in a fresh process.
//
// Threads: call from the test's own thread.
#pragma once

#include <string>
#include <vector>

namespace dulo::test {

struct ChildRun {
  int exitCode = -1;   // the child's exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error, interleaved
};

// This process's environment as "NAME=VALUE" texts.
std::vector<std::string> processEnvironment();

// This process's environment with `changes` applied: "NAME=VALUE" sets a
// variable, a bare "NAME" removes it.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes);

// Pointers to the texts followed by a null, as exec and spawn take them; valid
// while `texts` is unchanged.
std::vector<char*> nullTerminated(std::vector<std::string>& texts);

// `environment` entries "NAME=VALUE" set a variable for the child and bare
// "NAME" entries remove it; everything else is inherited.
ChildRun rerunSelf(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment);

// Runs the named tests of this program (a --gtest_filter pattern) in a child
// with the given environment changes.
ChildRun rerunTests(const std::string& filter, const std::vector<std::string>& environment);

}  // namespace dulo::test
