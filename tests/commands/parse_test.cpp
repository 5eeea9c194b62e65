/*
 * Feeds argument lists to parse and checks what comes out: the exact text of a UsageError, or an
 * Options record that matches an expected one. Tables of cases drive most of the tests. A failing
 * list goes through usageMessage, a succeeding one through expectFields, and both put a program
 * name in front, since parse skips the first element. The range test also reads fields back
 * through the accessors of the option table, so it relies on that table being wired correctly.
 */
#include "commands/parse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/option_table.h"
#include "commands/options_text.h"
#include "engine/io/error.h"

namespace dulo {
namespace {

using Args = std::vector<std::string>;

Args withProgram(Args args) {
  args.insert(args.begin(), "dulo");
  return args;
}

// Returns the text of the UsageError, or a text that no expected message equals when parse accepts
// the list. An exception of an unrelated type is let through and fails the test, so it cannot pass
// for a usage error.
std::string usageMessage(const Args& args) {
  try {
    parse(withProgram(args));
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(no error)";
}

struct FailureCase {
  Args args;
  const char* message;
};

// An option takes the next word before that word is looked at as a switch, so --level --help fails
// as a number instead of asking for help. A number too big for 64 bits, such as
// 99999999999999999999, is reported as invalid, not as out of range. Path errors repeat the option
// as typed while number errors use the long name: an empty path after -o names -o, but -b 4k names
// --block.
const FailureCase kFailureCases[] = {
    // Not an option of the table.
    {{"--frobnicate"}, "Unknown option: --frobnicate"},
    {{"create", "-x", "f"}, "Unknown option: -x"},
    {{"create", "-L", "5", "f"}, "Unknown option: -L"},
    {{"-qf", "f"}, "Unknown option: -qf"},
    {{"create", "--level=5", "f"}, "Unknown option: --level=5"},
    {{"create", "-l5", "f"}, "Unknown option: -l5"},
    {{"create", "--LEVEL", "5"}, "Unknown option: --LEVEL"},
    {{"create", "---level", "5"}, "Unknown option: ---level"},
    {{"create", "--5", "f"}, "Unknown option: --5"},
    {{"create", "--h"}, "Unknown option: --h"},
    {{"create", "-help"}, "Unknown option: -help"},
    // The first bad argument is the one reported.
    {{"create", "-x", "--nope"}, "Unknown option: -x"},
    // No value after an option, named as typed.
    {{"create", "f", "--output"}, "Missing value for --output"},
    {{"create", "f", "-o"}, "Missing value for -o"},
    {{"create", "-l"}, "Missing value for -l"},
    {{"repair", "f", "--from"}, "Missing value for --from"},
    {{"verify", "f", "--shift"}, "Missing value for --shift"},
    {{"bench", "--dir"}, "Missing value for --dir"},
    // Numbers that do not parse, named by the long name whatever was typed.
    {{"create", "-l", "abc", "f"}, "Invalid --level: abc"},
    {{"create", "--level", "5x", "f"}, "Invalid --level: 5x"},
    {{"create", "--level", "  ", "f"}, "Invalid --level:   "},
    {{"create", "--level", "", "f"}, "Invalid --level: "},
    {{"create", "--level", "0x10", "f"}, "Invalid --level: 0x10"},
    {{"create", "--level", "7 ", "f"}, "Invalid --level: 7 "},
    {{"create", "--level", "5.0", "f"}, "Invalid --level: 5.0"},
    {{"create", "--level", "1e1", "f"}, "Invalid --level: 1e1"},
    {{"create", "--level", "+", "f"}, "Invalid --level: +"},
    {{"create", "--level", "-", "f"}, "Invalid --level: -"},
    {{"create", "--level", "--help", "f"}, "Invalid --level: --help"},
    {{"create", "-s", "99999999999999999999", "f"}, "Invalid --segment: 99999999999999999999"},
    {{"repair", "--shift", "-99999999999999999999", "f"}, "Invalid --shift: -99999999999999999999"},
    {{"bench", "--size", "1M"}, "Invalid --size: 1M"},
    {{"create", "-t", "four", "f"}, "Invalid --threads: four"},
    {{"create", "-m", "1,000", "f"}, "Invalid --memory: 1,000"},
    {{"create", "-b", "4k", "f"}, "Invalid --block: 4k"},
    // An empty path, named as typed; a blank one is a name like any other.
    {{"repair", "--output", "", "f"}, "Empty value for --output"},
    {{"repair", "-o", "", "f"}, "Empty value for -o"},
    {{"repair", "f", "-o", ""}, "Empty value for -o"},
    {{"create", "-r", "", "f"}, "Empty value for -r"},
    {{"verify", "--recovery", "", "f"}, "Empty value for --recovery"},
    {{"repair", "--from", "a", "--from", "", "f"}, "Empty value for --from"},
    {{"selftest", "--dir", ""}, "Empty value for --dir"},
};

TEST(Parse, EveryUsageErrorHasItsExactMessage) {
  for (const FailureCase& c : kFailureCases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(usageMessage(c.args), c.message) << joined;
  }
}

// The range of every number option, at both ends, by long name and by letter.
struct RangeCase {
  const char* name;
  const char* letter;  // empty when the option has none
  const char* command;
  long long min;
  long long max;
};

// The limits are written out here instead of being read from the option table, so a limit changed
// there fails this test until it is changed here too. shift runs from -2^60 to 2^60.
const RangeCase kRangeCases[] = {
    {"level", "-l", "create", 1, 50},
    {"segment", "-s", "create", 1, 2000},
    {"block", "-b", "create", 1, 1048576},
    {"threads", "-t", "verify", 1, 64},
    {"memory", "-m", "repair", 1, 1073741824},
    {"shift", "", "repair", -1152921504606846976LL, 1152921504606846976LL},
    {"size", "", "bench", 1, 16777216},
};

// Takes the first row of that name whatever its command. That is enough because the names in
// kRangeCases have one row each; output or recovery, with two, would need the command as well.
const OptionDef& rowNamed(const std::string& name) {
  for (const OptionDef& def : optionTable()) {
    if (name == def.name) return def;
  }
  throw std::runtime_error("no row " + name);
}

TEST(Parse, NumberRangesAreInclusiveAndReportedExactly) {
  for (const RangeCase& c : kRangeCases) {
    const std::string display = std::string("--") + c.name;
    // One message serves both spellings, because it gives the long name even when the letter was
    // typed: create -l 51 f says that --level must be between 1 and 50.
    const std::string message = display + " must be between " + std::to_string(c.min) + " and " +
                                std::to_string(c.max);
    std::vector<std::string> spellings = {display};
    if (*c.letter != 0) spellings.push_back(c.letter);
    for (const std::string& typed : spellings) {
      SCOPED_TRACE(typed);
      for (long long inside : {c.min, c.max}) {
        // The trailing f ends up in input if the option took exactly one word, so the check on
        // input below also catches a value that was left over as a positional word.
        const Options o = parse(withProgram({c.command, typed, std::to_string(inside), "f"}));
        EXPECT_TRUE(rowNamed(c.name).access.isSet(o));
        EXPECT_EQ(rowNamed(c.name).access.format(o), std::to_string(inside));
        EXPECT_EQ(o.input, "f");
      }
      // For level these are 0 and 51. The widest range ends at 2^60, so stepping one beyond it
      // cannot overflow long long.
      for (long long outside : {c.min - 1, c.max + 1}) {
        EXPECT_EQ(usageMessage({c.command, typed, std::to_string(outside), "f"}), message);
      }
      // Far outside, where a narrower field would have wrapped around.
      EXPECT_EQ(usageMessage({c.command, typed, "9223372036854775807", "f"}), message);
      // Both values are the ends of a signed 64-bit number, so they still convert and are refused
      // for their range, not as invalid numbers. Cut to 32 bits they would become -1 and 0, which
      // lie inside the range of shift.
      EXPECT_EQ(usageMessage({c.command, typed, "-9223372036854775808", "f"}), message);
    }
  }
}

struct SuccessCase {
  Args args;
  // Sets just the fields the arguments should change, so one that parse touches by mistake shows
  // up as a difference from the default.
  std::function<void(Options&)> expect;  // applied to a default record
};

// parse does not judge the command word: frobnicate is stored as typed, and sha256 is not turned
// into hash. A help switch moves the command word into input, so create file --help gives help
// with input create, and file is dropped. -v replaces the command with version but leaves input
// alone, so create -v f keeps f. A repeated -l or -o overwrites the earlier value, while --from
// collects its values.
const SuccessCase kSuccessCases[] = {
    {{}, [](Options&) {}},
    {{"create", "--level", "5", "f"}, [](Options& o) { o.command = "create"; o.level = 5; o.input = "f"; }},
    {{"create", "-l", "5", "f"}, [](Options& o) { o.command = "create"; o.level = 5; o.input = "f"; }},
    {{"create", "-l", "+7", "f"}, [](Options& o) { o.command = "create"; o.level = 7; o.input = "f"; }},
    {{"create", "-l", " 7", "f"}, [](Options& o) { o.command = "create"; o.level = 7; o.input = "f"; }},
    {{"create", "-l", "007", "f"}, [](Options& o) { o.command = "create"; o.level = 7; o.input = "f"; }},
    {{"create", "-l", "5", "-l", "9", "f"},
     [](Options& o) { o.command = "create"; o.level = 9; o.input = "f"; }},
    {{"repair", "--shift", "-4096", "f"},
     [](Options& o) { o.command = "repair"; o.shift = -4096; o.shiftSet = true; o.input = "f"; }},
    {{"repair", "--shift", "0", "f"},
     [](Options& o) { o.command = "repair"; o.shiftSet = true; o.input = "f"; }},
    {{"repair", "--from", "a", "--from", "b", "f"},
     [](Options& o) { o.command = "repair"; o.from = {"a", "b"}; o.input = "f"; }},
    // A value is taken whatever it looks like.
    {{"repair", "--output", "--force", "f"},
     [](Options& o) { o.command = "repair"; o.output = "--force"; o.input = "f"; }},
    {{"repair", "-o", "--help", "f"},
     [](Options& o) { o.command = "repair"; o.output = "--help"; o.input = "f"; }},
    {{"create", "-o", "/x", "-o", "/y", "f"},
     [](Options& o) { o.command = "create"; o.output = "/y"; o.input = "f"; }},
    // A dash and a digit is positional; so are a lone dash and the empty word.
    {{"verify", "-5", "f"}, [](Options& o) { o.command = "verify"; o.input = "-5"; o.files = {"f"}; }},
    {{"verify", "-", "-0x"}, [](Options& o) { o.command = "verify"; o.input = "-"; o.files = {"-0x"}; }},
    // An empty word leaves the command word empty, so the next one fills it.
    {{"", "f"}, [](Options& o) { o.command = "f"; }},
    {{"create", "a", "b", "c"},
     [](Options& o) { o.command = "create"; o.input = "a"; o.files = {"b", "c"}; }},
    // The help and version switches, anywhere.
    {{"help", "create"}, [](Options& o) { o.command = "help"; o.input = "create"; }},
    {{"create", "--help"}, [](Options& o) { o.command = "help"; o.input = "create"; }},
    {{"create", "-h"}, [](Options& o) { o.command = "help"; o.input = "create"; }},
    {{"--help", "create"}, [](Options& o) { o.command = "help"; o.input = "create"; }},
    {{"create", "file", "--help"}, [](Options& o) { o.command = "help"; o.input = "create"; }},
    {{"-h"}, [](Options& o) { o.command = "help"; }},
    {{"create", "-v", "f"}, [](Options& o) { o.command = "version"; o.input = "f"; }},
    {{"--version"}, [](Options& o) { o.command = "version"; }},
    // Every option with every command; the command word as typed.
    {{"verify", "--level", "5", "f"}, [](Options& o) { o.command = "verify"; o.level = 5; o.input = "f"; }},
    {{"sha256", "f"}, [](Options& o) { o.command = "sha256"; o.input = "f"; }},
    {{"frobnicate", "x"}, [](Options& o) { o.command = "frobnicate"; o.input = "x"; }},
    {{"hash", "-w", "-c", "-w", "/a.bin"},
     [](Options& o) { o.command = "hash"; o.write = o.check = true; o.input = "/a.bin"; }},
    {{"bench", "--size", "64", "--keep", "--dir", "/t", "-s", "8", "-b", "4", "-m", "100", "-t", "2"},
     [](Options& o) {
       // Numbers are stored in the units typed: -s 8 leaves 8 in the record, and segmentBytes
       // turns it into bytes later.
       o.command = "bench"; o.size = 64; o.keep = true; o.dir = "/t"; o.segment = 8; o.block = 4;
       o.memory = 100; o.threads = 2;
     }},
    {{"repair", "--no-gap-scan", "--exhaustive", "--no-pad", "--in-place", "--no-backup", "-f", "-q",
      "-r", "/r", "f"},
     [](Options& o) {
       o.command = "repair"; o.noGapScan = o.exhaustive = o.noPad = o.inPlace = o.noBackup = true;
       o.force = o.quiet = true; o.recovery = "/r"; o.input = "f";
     }},
    {{"info", "--segments", "--sha256", "selftest", "--verbose"},
     [](Options& o) {
       // info has already filled the command word, so selftest is an ordinary input even though it
       // is a command's name.
       o.command = "info"; o.segments = o.sha256 = o.verbose = true; o.input = "selftest";
     }},
};

// The expected record starts from the defaults and takes the case's changes. Comparing the two as
// text covers every field and prints both records in full when they differ.
void expectFields(const SuccessCase& c) {
  std::string joined;
  for (const std::string& a : c.args) joined += "[" + a + "]";
  SCOPED_TRACE(joined);
  Options expected;
  c.expect(expected);
  EXPECT_EQ(testing::describe(parse(withProgram(c.args))), testing::describe(expected));
}

TEST(Parse, ArgumentsLandInTheirFields) {
  for (const SuccessCase& c : kSuccessCases) expectFields(c);
}

// "--" ends the options: every word after it is positional, whatever it
// looks like; as an option's value it is only that value.
const SuccessCase kEndOfOptionsCases[] = {
    {{"verify", "--", "-x.bin"},
     [](Options& o) {
       o.command = "verify";
       o.input = "-x.bin";
     }},
    {{"verify", "-q", "--", "-q", "--help", "-v", "--", "--level"},
     [](Options& o) {
       o.command = "verify";
       o.quiet = true;
       o.input = "-q";
       // The first -- is dropped, the second is a word like any other. The -q before the first one
       // sets quiet; the -q after it becomes input, and the rest go to files.
       o.files = {"--help", "-v", "--", "--level"};
     }},
    {{"--", "create", "f"},
     [](Options& o) {
       // Ending the options does not end the search for a command: the first positional word still
       // fills it.
       o.command = "create";
       o.input = "f";
     }},
    {{"create", "--", "f", "-l", "5"},
     [](Options& o) {
       o.command = "create";
       o.input = "f";
       o.files = {"-l", "5"};
     }},
    {{"repair", "--output", "--", "f"},
     [](Options& o) {
       o.command = "repair";
       o.output = "--";
       o.input = "f";
     }},
    {{"verify", "f", "--"},
     [](Options& o) {
       o.command = "verify";
       o.input = "f";
     }},
};

TEST(Parse, DoubleDashEndsTheOptions) {
  for (const SuccessCase& c : kEndOfOptionsCases) expectFields(c);
}

TEST(Parse, ProgramNameAloneOrNothingGivesTheDefaultRecord) {
  EXPECT_EQ(testing::describe(parse({"dulo"})), testing::describe(Options()));
  // An empty list has no program name to skip, so parse must cope without a first element.
  EXPECT_EQ(testing::describe(parse({})), testing::describe(Options()));
  // The program name is never read as an argument, whatever it looks like.
  EXPECT_EQ(parse({"--frobnicate", "create"}).command, "create");
}

}  // namespace
}  // namespace dulo
