#include "commands/parse.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "commands/option_table.h"
#include "engine/io/error.h"

namespace dulo {
namespace {

const OptionDef* findShort(char letter) {
  for (const OptionDef& row : optionTable()) {
    if (row.shortName == letter) return &row;
  }
  return nullptr;
}

const OptionDef* findLong(std::string_view name) {
  for (const OptionDef& row : optionTable()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The table row an argument names, or null when it is not an option of the
// table (which the caller then tells apart from a positional argument).
const OptionDef* optionRow(const std::string& arg) {
  if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') return findShort(arg[1]);
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') return findLong(std::string_view(arg).substr(2));
  return nullptr;
}

bool isPositional(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return true;  // the empty word, "-", or no dash
  return arg[1] >= '0' && arg[1] <= '9';             // a negative number as a file name
}

void placePositional(Options& options, const std::string& arg) {
  if (options.command.empty()) {
    options.command = arg;
  } else if (options.input.empty()) {
    options.input = arg;
  } else {
    options.files.push_back(arg);
  }
}

void checkNumber(const OptionDef& row, const std::string& display, const std::string& value) {
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(value.c_str(), &end, 10);
  // The whole text must be the number; comparing against the string's own end
  // also rejects a text with an embedded NUL after the digits.
  if (value.empty() || end != value.c_str() + value.size() || errno == ERANGE) {
    throw UsageError("Invalid " + display + ": " + value);
  }
  if (number < row.min || number > row.max) {
    throw UsageError(display + " must be between " + std::to_string(row.min) + " and " +
                     std::to_string(row.max));
  }
}

// An empty path would fall back to the default place without a word (an unset
// variable in a script, say, making `repair --output ""` replace the file it
// meant to keep), so it is refused like any other bad value.
bool takesPath(ArgKind kind) {
  return kind == ArgKind::Directory || kind == ArgKind::SaveFile || kind == ArgKind::OpenFile ||
         kind == ArgKind::FileList;
}

}  // namespace

Options parse(const std::vector<std::string>& args) {
  Options options;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--" every word is a file, so that a name like -x.bin can be given
    // the way every GNU tool takes it.
    if (optionsEnded) {
      placePositional(options, arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // [create, --help] means the same as [help, create].
      if (!options.command.empty()) options.input = options.command;
      options.command = "help";
      continue;
    }
    if (arg == "-v" || arg == "--version") {
      options.command = "version";
      continue;
    }
    const OptionDef* row = optionRow(arg);
    if (row == nullptr) {
      if (!isPositional(arg)) throw UsageError("Unknown option: " + arg);
      placePositional(options, arg);
      continue;
    }
    if (row->kind == ArgKind::Flag) {
      row->access.set(options, std::string());
      continue;
    }
    // The value is the next argument whatever it looks like, "--help" included.
    if (i + 1 >= args.size()) throw UsageError("Missing value for " + arg);
    const std::string& value = args[++i];
    if (row->kind == ArgKind::Number) checkNumber(*row, std::string("--") + row->name, value);
    if (takesPath(row->kind) && value.empty()) throw UsageError("Empty value for " + arg);
    row->access.set(options, value);
  }
  return options;
}

}  // namespace dulo
