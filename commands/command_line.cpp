#include "commands/command_line.h"

#include <set>

#include "commands/option_table.h"

namespace dulo {
namespace {

bool isSafe(char c, Quoting style) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '/': case ':': case '_': case '+': case '@': return true;
    case '\\': return style == Quoting::Windows;
    default: return false;
  }
}

std::string quotePosix(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";  // close the quote, an escaped quote, open again
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Windows programs split their command line by the C runtime's rules, under
// which backslashes are literal except in front of a double quote: there 2n
// backslashes stand for n. So a run of backslashes before a quote of the text,
// or before the closing quote (a folder such as C:\My Files\), is doubled -
// otherwise the quote would be read as part of the argument.
std::string quoteWindows(std::string_view text) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes *= 2;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

void appendOption(std::string& line, const OptionDef& row, std::string_view value, Quoting style,
                  bool withValue) {
  line += " --";
  line += row.name;
  if (withValue) {
    line += ' ';
    line += quoteArg(value, style);
  }
}

}  // namespace

Quoting hostQuoting() {
#ifdef _WIN32
  return Quoting::Windows;
#else
  return Quoting::Posix;
#endif
}

std::string quoteArg(std::string_view text, Quoting style) {
  if (text.empty()) return style == Quoting::Posix ? "''" : "\"\"";
  bool safe = true;
  for (char c : text) safe = safe && isSafe(c, style);
  if (safe) return std::string(text);
  return style == Quoting::Posix ? quotePosix(text) : quoteWindows(text);
}

std::string toCommandLine(const Options& options, std::string_view program, Quoting style) {
  std::string line = quoteArg(program, style);
  const Cmd cmd = commandOf(options.command);
  if (!options.command.empty()) {
    line += ' ';
    // A word that names no command is quoted like any other argument, so that
    // whatever it holds cannot turn into shell syntax when the line is rerun.
    line += cmd == Cmd::None ? quoteArg(options.command, style) : std::string(commandName(cmd));
  }
  std::set<std::string_view> written;  // the two output and the two recovery rows write once
  for (const OptionDef& row : optionTable()) {
    if (cmd != Cmd::None && (row.commands & bits(cmd)) == 0) continue;
    if (!row.access.isSet(options)) continue;
    if (!written.insert(row.name).second) continue;
    switch (row.kind) {
      case ArgKind::Flag:
        appendOption(line, row, {}, style, false);
        break;
      case ArgKind::FileList:
        for (const std::string& element : options.from) appendOption(line, row, element, style, true);
        break;
      default:
        appendOption(line, row, row.access.format(options), style, true);
        break;
    }
  }
  if (!options.input.empty()) {
    line += ' ';
    line += quoteArg(options.input, style);
  }
  for (const std::string& file : options.files) {
    line += ' ';
    line += quoteArg(file, style);
  }
  return line;
}

std::vector<std::string> splitPosix(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool present = false;
  bool quoted = false;
  auto emit = [&] {
    if (!current.empty() || present) args.push_back(current);
    current.clear();
    present = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == ' ') {
      emit();
    } else if (c == '\\' && i + 1 < line.size()) {
      current += line[++i];
      present = true;
    } else if (c == '\'') {
      quoted = true;
      present = true;
    } else {
      current += c;
    }
  }
  if (!quoted) emit();
  return args;
}

}  // namespace dulo
