#include "commands/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "commands/option_table.h"
#include "commands/options_text.h"
#include "commands/parse.h"
#include "commands/utf8_text.h"

namespace dulo {
namespace {

using Args = std::vector<std::string>;

// How a Windows program's C runtime splits its command line (the rules of the
// runtime since 2008, which CommandLineToArgvW shares for the arguments after
// the program name): blanks separate outside quotes; 2n backslashes before a
// double quote are n backslashes and the quote is syntax, 2n+1 are n and a
// literal quote; elsewhere backslashes are literal; inside quotes "" is a
// literal quote.
Args splitWindows(const std::string& line) {
  Args args;
  std::string current;
  bool present = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) current += '"', ++i;
      } else {
        current.append(n, '\\');
      }
      present = true;
    } else if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      present = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (present) args.push_back(current);
      current.clear();
      present = false;
      ++i;
    } else {
      current += c;
      present = true;
      ++i;
    }
  }
  if (present) args.push_back(current);
  return args;
}

// What a POSIX shell makes of the line: run it with printf in place of the
// program name's command, one NUL-terminated argument each.
Args splitBySh(const std::string& line) {
  const std::string command = "printf '%s\\0' " + line;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("sh failed on: " + line);
  Args args;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(output.substr(start, end - start));
  }
  return args;
}

#ifndef _WIN32
// The words `shell` hands a program for the line: run with printf in place
// of the program, given the line as it would be pasted, with no shell in
// between; one NUL-terminated word each. Nothing when the shell is missing.
bool splitByShell(const char* shell, const std::string& line, Args& words) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const std::string script = "printf '%s\\0' " + line;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execlp(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(std::string(shell) + " failed on: " + line);
  }
  words.clear();
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(output.substr(start, end - start));
  }
  return true;
}

Args splitByBash(const std::string& line) {
  Args words;
  if (!splitByShell("bash", line, words)) throw std::runtime_error("bash is not installed");
  return words;
}
#endif

struct QuoteCase {
  const char* text;
  const char* posix;
  const char* windows;
};

const QuoteCase kQuoteCases[] = {
    {"", "''", "\"\""},
    {"abcXYZ019-./:_+@", "abcXYZ019-./:_+@", "abcXYZ019-./:_+@"},
    {"/data/my file.bin", "'/data/my file.bin'", "\"/data/my file.bin\""},
    {"it's", "'it'\\''s'", "\"it's\""},
    {"a\"b", "'a\"b'", "\"a\"\"b\""},
    {"C:\\Data\\x.bin", "'C:\\Data\\x.bin'", "C:\\Data\\x.bin"},
    {"C:\\My Files\\", "'C:\\My Files\\'", "\"C:\\My Files\\\\\""},
    {"a\\\"b", "'a\\\"b'", "\"a\\\\\"\"b\""},
    {"a\\b c", "'a\\b c'", "\"a\\b c\""},
    {"~", "'~'", "\"~\""},
    {"a=b", "'a=b'", "\"a=b\""},
    {"*?$", "'*?$'", "\"*?$\""},
    {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'", "\"\xc3\xa9t\xc3\xa9\""},
    {"-4096", "-4096", "-4096"},
    {"''", "''\\'''\\'''", "\"''\""},
};

// Both styles as the case says, and each read back by its own reader.
void expectQuoted(const QuoteCase& c) {
  EXPECT_EQ(quoteArg(c.text, Quoting::Posix), c.posix) << c.text;
  EXPECT_EQ(quoteArg(c.text, Quoting::Windows), c.windows) << c.text;
  EXPECT_EQ(splitPosix(quoteArg(c.text, Quoting::Posix)), Args{c.text}) << c.text;
  EXPECT_EQ(splitWindows(quoteArg(c.text, Quoting::Windows)), Args{c.text}) << c.text;
}

TEST(QuoteArg, QuotesOnlyWhatNeedsIt) {
  for (const QuoteCase& c : kQuoteCases) expectQuoted(c);
#ifdef _WIN32
  EXPECT_EQ(hostQuoting(), Quoting::Windows);
#else
  EXPECT_EQ(hostQuoting(), Quoting::Posix);
#endif
}

// Bytes that are not UTF-8 and control characters: between single quotes
// they would name the file right but could not be shown or pasted, so the
// POSIX style writes them as \xNN inside $'...'. The Windows style, whose
// command line is UTF-16 text, is as before.
const QuoteCase kEscapeCases[] = {
    {"bad\xffname.bin", "$'bad\\xFFname.bin'", "\"bad\xffname.bin\""},
    {"/data/\xfe dir/a b", "$'/data/\\xFE dir/a b'", "\"/data/\xfe dir/a b\""},
    {"tab\there", "$'tab\\x09here'", "\"tab\there\""},
    {"new\nline", "$'new\\x0Aline'", "\"new\nline\""},
    {"\x1b[31mred", "$'\\x1B[31mred'", "\"\x1b[31mred\""},
    {"del\x7f", "$'del\\x7F'", "\"del\x7f\""},
    {"it's\xff", "$'it\\'s\\xFF'", "\"it's\xff\""},
    {"a\\b\x01", "$'a\\\\b\\x01'", "\"a\\b\x01\""},
    {"$HOME `id`\xff", "$'$HOME `id`\\xFF'", "\"$HOME `id`\xff\""},
    // Valid UTF-8 stays as it is, a C1 control character is escaped.
    {"\xc3\xa9t\xc3\xa9\x01", "$'\xc3\xa9t\xc3\xa9\\x01'", "\"\xc3\xa9t\xc3\xa9\x01\""},
    {"next\xc2\x85line", "$'next\\xC2\\x85line'", "\"next\xc2\x85line\""},
    // Cut short, overlong, a surrogate: each byte on its own.
    {"cut\xc3", "$'cut\\xC3'", "\"cut\xc3\""},
    {"\xc0\xaf", "$'\\xC0\\xAF'", "\"\xc0\xaf\""},
    {"\xed\xa0\x80", "$'\\xED\\xA0\\x80'", "\"\xed\xa0\x80\""},
    // ksh reads every hex digit after \x: one that follows an escape starts
    // a new $'...'. (Written in octal here, as C++ too reads on after \x.)
    {"\3771", "$'\\xFF'$'1'", "\"\3771\""},
    {"\377\376face", "$'\\xFF\\xFE'$'face'", "\"\377\376face\""},
    {"\x01\x02g", "$'\\x01\\x02g'", "\"\x01\x02g\""},
};

TEST(QuoteArg, BytesThatAreNotUtf8AndControlCharactersAreEscaped) {
  for (const QuoteCase& c : kEscapeCases) expectQuoted(c);
}

#ifndef _WIN32
// Pasted into bash, zsh or ksh, the line gives the program the very words it
// was rendered from, the escaped ones included.
TEST(QuoteArg, ShellsReadTheEscapedFormBackAsTheBytes) {
  for (const char* shell : {"bash", "zsh", "ksh"}) {
    for (const QuoteCase& c : kEscapeCases) {
      const Args words = {"dulo", c.text, "plain", "it's"};
      std::string line;
      for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        line += quoteArg(word, Quoting::Posix);
      }
      Args read;
      if (!splitByShell(shell, line, read)) {
        // The test scripts install all three; bash is on every system.
        EXPECT_NE(std::string(shell), "bash") << "bash is not installed";
        break;
      }
      EXPECT_EQ(read, words) << shell << ": " << line;
    }
  }
}
#endif

struct RenderCase {
  Args args;  // parsed first, without the program name
  const char* posix;
};

const RenderCase kRenderCases[] = {
    {{"rec-create", "--level", "25", "/data/my file.bin"}, "dulo create --level 25 '/data/my file.bin'"},
    {{"repair", "--from", "a b", "--from", "c'd", "/f.bin"},
     "dulo repair --from 'a b' --from 'c'\\''d' /f.bin"},
    {{"verify", "--level", "5", "/f.bin"}, "dulo verify /f.bin"},
    {{"--level", "5", "-q", "--keep", "-o", "/o"}, "dulo --level 5 --output /o --quiet --keep"},
    {{"repair", "--shift", "0", "/f.bin"}, "dulo repair --shift 0 /f.bin"},
    {{"repair", "/f.bin"}, "dulo repair /f.bin"},
    {{"hash", "-w", "-c", "/a.bin"}, "dulo hash --write --check /a.bin"},
    {{"sha256", "-q", "-o", "/x", "/a", "/b"}, "dulo hash --output /x --quiet /a /b"},
    {{"scrub", "--recovery", "/only the container.rec"}, "dulo scrub --recovery '/only the container.rec'"},
    {{"repair", "-o", "/r", "-r", "/c", "/f"}, "dulo repair --output /r --recovery /c /f"},
    {{"create", "-r", "/c", "-o", "/d", "/f"}, "dulo create --output /d --recovery /c /f"},
    // Options come out in table order, whatever order they were typed in.
    {{"create", "-q", "--sha256", "-t", "2", "-l", "9", "/f"},
     "dulo create --level 9 --threads 2 --sha256 --quiet /f"},
    {{"help", "create"}, "dulo help create"},
    {{"frobnicate", "x"}, "dulo frobnicate x"},
    {{"no such", "x"}, "dulo 'no such' x"},
    {{}, "dulo"},
};

TEST(ToCommandLine, WritesCanonicalWordsAndLongNamesInTableOrder) {
  for (const RenderCase& c : kRenderCases) {
    Args args = c.args;
    args.insert(args.begin(), "dulo");
    EXPECT_EQ(toCommandLine(parse(args), "dulo", Quoting::Posix), c.posix);
  }
  Options o;
  o.command = "create";
  o.input = "C:\\My Files\\a b.bin";
  o.output = "C:\\out dir\\";
  EXPECT_EQ(toCommandLine(o, "C:\\Program Files\\dulo.exe", Quoting::Windows),
            "\"C:\\Program Files\\dulo.exe\" create --output \"C:\\out dir\\\\\" \"C:\\My Files\\a b.bin\"");
}

TEST(ToCommandLine, ShiftIsWrittenWhenGivenEvenAsZero) {
  Options o;
  o.command = "verify";
  o.input = "/f";
  EXPECT_EQ(toCommandLine(o, "dulo", Quoting::Posix), "dulo verify /f");
  o.shiftSet = true;
  EXPECT_EQ(toCommandLine(o, "dulo", Quoting::Posix), "dulo verify --shift 0 /f");
  o.shift = -1152921504606846976LL;
  EXPECT_EQ(toCommandLine(o, "dulo", Quoting::Posix), "dulo verify --shift -1152921504606846976 /f");
}

struct SplitCase {
  const char* line;
  Args args;
};

const SplitCase kSplitCases[] = {
    {"a  b", {"a", "b"}},
    {"''", {""}},
    {"a\\ b", {"a b"}},
    {"'a b", {}},
    {"x 'a b", {"x"}},
    {"  a  ", {"a"}},
    {"", {}},
    {"a\\", {"a\\"}},
    {"'a'\\''b'", {"a'b"}},
    {"a'b c'd", {"ab cd"}},
    {"a\tb", {"a\tb"}},
    {"'' ''", {"", ""}},
    {"\\'", {"'"}},
    {"'\\'", {"\\"}},
    {"$'a\\xFFb'", {"a\377b"}},
    {"$'\\x4' $'\\x41'", {"\x04", "A"}},
    {"$'it\\'s' $'a\\\\b'", {"it's", "a\\b"}},
    {"$'\\xFF'$'1'x", {"\3771x"}},
    {"$'\\n'", {"\\n"}},
    {"$'a b", {}},
    {"$ a$b", {"$", "a$b"}},
    {"'$'x", {"$x"}},
};

TEST(SplitPosix, ReadsWhatQuoteArgWrites) {
  for (const SplitCase& c : kSplitCases) EXPECT_EQ(splitPosix(c.line), c.args) << c.line;
}

// Values that shells and quoting get wrong: blanks, both quotes, backslashes
// (a trailing one above all), shell syntax, control characters, non-ASCII
// bytes, dashes, and the empty text.
const char* const kAwkwardValues[] = {
    "/some dir/a file.bin",
    "it's",
    "a\"b",
    "C:\\My Files\\",
    "C:\\x\\\\",
    "\\\"",
    "$HOME `id` $(id) ;|&<>*?[]{}!#~=%^",
    "tab\there",
    "new\nline",
    "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
    "bad\xffname \xfe",
    "\3771\x1b",
    "-leading-dash",
    "--help",
    "''",
    " ",
    "",
};

enum class Via { Posix, Windows, Sh, Bash };

Args splitLine(const std::string& line, Via via) {
  switch (via) {
    case Via::Posix: return splitPosix(line);
    case Via::Windows: return splitWindows(line);
    case Via::Sh: return splitBySh(line);
#ifndef _WIN32
    case Via::Bash: return splitByBash(line);
#else
    case Via::Bash: break;
#endif
  }
  return {};
}

// Whether a word is written in the $'...' form, which a plain POSIX sh (dash)
// does not read.
bool escaped(const std::string& word) {
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t length = utf8SequenceAt(word, at);
    if (length == 0 || isControlSequence(word, at, length)) return true;
    at += length;
  }
  return false;
}

// parse, render, split the line as its reader would, parse again: the same record.
void expectRoundTrip(const Args& args) {
  const Options first = parse(args);
  bool anyEscaped = false;
  for (const std::string& arg : args) anyEscaped = anyEscaped || escaped(arg);
#ifdef _WIN32  // no POSIX shell to ask there
  for (Via via : {Via::Posix, Via::Windows}) {
#else
  for (Via via : {Via::Posix, Via::Windows, Via::Sh, Via::Bash}) {
#endif
    if (via == Via::Sh && anyEscaped) continue;
    const Quoting style = via == Via::Windows ? Quoting::Windows : Quoting::Posix;
    const std::string line = toCommandLine(first, "dulo", style);
    SCOPED_TRACE(line);
    const Options second = parse(splitLine(line, via));
    EXPECT_EQ(testing::describe(second), testing::describe(first));
  }
}

const Cmd kTriedCommands[] = {Cmd::Create, Cmd::Verify,   Cmd::Repair, Cmd::Hash,
                              Cmd::Info,   Cmd::Scrub,    Cmd::SelfTest, Cmd::Bench};

TEST(RoundTrip, EveryOptionOfEveryCommand) {
  std::size_t pairs = 0;
  for (const OptionDef& row : optionTable()) {
    for (Cmd cmd : kTriedCommands) {
      if ((row.commands & bits(cmd)) == 0) continue;
      ++pairs;
      std::vector<std::string> values;
      if (row.kind == ArgKind::Number) {
        values = {std::to_string(row.min), std::to_string(row.max),
                  std::to_string(row.min + (row.max - row.min) / 2)};
      } else if (row.kind != ArgKind::Flag) {
        // Every such row names a file or folder, and an empty one is a usage error.
        for (const char* value : kAwkwardValues) {
          if (*value != '\0') values.push_back(value);
        }
      } else {
        values = {""};
      }
      for (const std::string& value : values) {
        Args args = {"dulo", commandName(cmd), std::string("--") + row.name};
        if (row.kind != ArgKind::Flag) args.push_back(value);
        args.push_back("/data/subject.bin");
        expectRoundTrip(args);
      }
    }
  }
  EXPECT_EQ(pairs, 51u);
}

TEST(RoundTrip, AwkwardCommandLines) {
  const Args kLines[] = {
      {"dulo", "repair", "--shift", "0", "/f.bin"},
      {"dulo", "repair", "--shift", "-4096", "/f.bin"},
      {"dulo", "create", "--level", "5", "/f.bin"},
      {"dulo", "repair", "--from", "/a b.bin", "--from", "/c'd.bin", "--from", "C:\\e f\\", "/f.bin"},
      {"dulo", "hash", "-w", "-c", "/a.bin", "/b c.bin", "it's", ""},
      {"dulo", "create", "-o", "/out dir", "/in file.bin"},
      {"dulo", "scrub", "--recovery", "/only the container.rec"},
      {"dulo", "verify", "--no-gap-scan", "--force", "--sha256", "-q", "/f.bin"},
      {"dulo", "create", "-5", "\xc3\xa9t\xc3\xa9"},
      {"dulo", "help", "repair"},
      {"dulo", "--level", "7", "-o", "/o", "--from", "x", "-r", "$r", "--verbose"},
  };
  for (const Args& args : kLines) expectRoundTrip(args);
}

}  // namespace
}  // namespace dulo
