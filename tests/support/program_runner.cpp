/*
 * Prepares the arguments and environment for a run of the program, and turns its output and
 * leftover files into lists that tests can compare. run() is start() followed by finish().
 */
#include "support/program_runner.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/rerun_self.h"

namespace dulo::test {

// A final newline adds no empty line, while blank lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Brackets keep empty arguments and spaces visible: "a b" and "" give [a b][].
std::string bracketed(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string name = std::filesystem::relative(entry.path(), dir).generic_string();
    if (entry.is_directory()) name += '/';
    names.push_back(name);
  }
  // Directory iteration has no specified order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> programEnvironment(const RunSettings& settings) {
  std::vector<std::string> changes;
  if (settings.deterministic) changes = {"DULO_CRC32=scalar", "DULO_SHA256=scalar"};
  // The caller's entries follow the defaults, so a test can name the same variables again.
  changes.insert(changes.end(), settings.environment.begin(), settings.environment.end());
  return childEnvironment(changes);
}

std::vector<std::string> programArguments(const std::vector<std::string>& args,
                                          const RunSettings& settings) {
  std::vector<std::string> argv{settings.program.empty() ? DULO_PROGRAM : settings.program};
  if (settings.deterministic) argv.insert(argv.end(), {"-q", "-t", "2"});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProgramResult ProgramRunner::run(const std::vector<std::string>& args,
                                 const RunSettings& settings) const {
  return start(args, settings).finish();
}

}  // namespace dulo::test
