#include "commands/command_line.h"

#include <cstdio>
#include <set>

#include "commands/option_table.h"
#include "commands/utf8_text.h"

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

// Between single quotes a byte stands for itself, so a name that is not
// UTF-8 would reach the shell right but could not be shown or pasted as it
// is, and a control character (a newline, an escape) would be invisible or
// act on the terminal. Such a text is written in the $'...' form that bash,
// zsh and ksh read: the same text with those bytes as \xNN.
bool needsEscapes(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceAt(text, at);
    if (length == 0 || isControlSequence(text, at, length)) return true;
    at += length;
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string quoteWithEscapes(std::string_view text) {
  std::string quoted = "$'";
  bool afterEscape = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8SequenceAt(text, at);
    if (length == 0 || isControlSequence(text, at, length)) {
      if (length == 0) length = 1;  // a stray byte, escaped on its own
      for (std::size_t i = 0; i < length; ++i) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at + i]));
        quoted += escaped;
      }
      afterEscape = true;
      at += length;
      continue;
    }
    // ksh reads every hex digit after \x, not two: a new $'...' starts
    // before one.
    if (afterEscape && hexValue(text[at]) >= 0) quoted += "'$'";
    afterEscape = false;
    const char c = text[at];
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted.append(text.substr(at, length));
    at += length;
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

// The escape after a backslash at `at` inside $'...', as quoteWithEscapes
// writes them (\xNN, \\ and \'); any other is kept as it stands. Returns the
// index of the escape's last character.
std::size_t readEscape(std::string_view line, std::size_t at, std::string& out) {
  const char c = line[at];
  if (c == 'x' && at + 1 < line.size() && hexValue(line[at + 1]) >= 0) {
    int value = hexValue(line[++at]);
    if (at + 1 < line.size() && hexValue(line[at + 1]) >= 0) {
      value = value * 16 + hexValue(line[++at]);
    }
    out += static_cast<char>(value);
  } else if (c == '\\' || c == '\'') {
    out += c;
  } else {
    out += '\\';
    out += c;
  }
  return at;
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
  if (style == Quoting::Windows) return quoteWindows(text);
  return needsEscapes(text) ? quoteWithEscapes(text) : quotePosix(text);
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
  enum class State { Plain, Quoted, Escaped } state = State::Plain;  // Escaped: in $'...'
  auto emit = [&] {
    if (!current.empty() || present) args.push_back(current);
    current.clear();
    present = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (state == State::Quoted) {
      if (c == '\'') {
        state = State::Plain;
      } else {
        current += c;
      }
    } else if (state == State::Escaped) {
      if (c == '\'') {
        state = State::Plain;
      } else if (c == '\\' && i + 1 < line.size()) {
        i = readEscape(line, i + 1, current);
      } else {
        current += c;
      }
    } else if (c == ' ') {
      emit();
    } else if (c == '\\' && i + 1 < line.size()) {
      current += line[++i];
      present = true;
    } else if (c == '\'') {
      state = State::Quoted;
      present = true;
    } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '\'') {
      state = State::Escaped;
      present = true;
      ++i;
    } else {
      current += c;
    }
  }
  if (state == State::Plain) emit();
  return args;
}

}  // namespace dulo
