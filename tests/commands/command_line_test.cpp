#include "commands/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/option_table.h"
#include "commands/options_text.h"
#include "commands/parse.h"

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

TEST(QuoteArg, QuotesOnlyWhatNeedsIt) {
  for (const QuoteCase& c : kQuoteCases) {
    EXPECT_EQ(quoteArg(c.text, Quoting::Posix), c.posix) << c.text;
    EXPECT_EQ(quoteArg(c.text, Quoting::Windows), c.windows) << c.text;
    EXPECT_EQ(splitPosix(quoteArg(c.text, Quoting::Posix)), Args{c.text}) << c.text;
    EXPECT_EQ(splitWindows(quoteArg(c.text, Quoting::Windows)), Args{c.text}) << c.text;
  }
#ifdef _WIN32
  EXPECT_EQ(hostQuoting(), Quoting::Windows);
#else
  EXPECT_EQ(hostQuoting(), Quoting::Posix);
#endif
}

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
    "-leading-dash",
    "--help",
    "''",
    " ",
    "",
};

enum class Via { Posix, Windows, Sh };

Args splitLine(const std::string& line, Via via) {
  switch (via) {
    case Via::Posix: return splitPosix(line);
    case Via::Windows: return splitWindows(line);
    case Via::Sh: return splitBySh(line);
  }
  return {};
}

// parse, render, split the line as its reader would, parse again: the same record.
void expectRoundTrip(const Args& args) {
  const Options first = parse(args);
#ifdef _WIN32  // no POSIX shell to ask there
  for (Via via : {Via::Posix, Via::Windows}) {
#else
  for (Via via : {Via::Posix, Via::Windows, Via::Sh}) {
#endif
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
