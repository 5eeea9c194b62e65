// Part of selftest_cases.h.
// The self-test's option-table cases: every option of every command and a set
// of awkward values survive arguments -> Options -> rendered command line ->
// Options, and the table itself has no ambiguous names or letters.
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/fingerprint.h"
#include "commands/option_table.h"
#include "commands/parse.h"
#include "commands/selftest_cases.h"
#include "engine/io/error.h"
#include "engine/io/text_format.h"

namespace dulo::detail {

namespace {

using Args = std::vector<std::string>;

// The commands an option row is tried with; version and help take no options.
const Cmd kTriedCommands[] = {Cmd::Create, Cmd::Verify,   Cmd::Repair, Cmd::Hash,
                              Cmd::Info,   Cmd::Scrub,    Cmd::SelfTest, Cmd::Bench};

// Two parses of the same options, reduced to fingerprints, with the rendered line between them
// kept for the error message.
struct Trip {
  std::string line;
  std::string before;
  std::string after;
  bool same() const { return before == after; }
};

// Compares one parse with another, so a new Options field is covered here only if fingerprint
// takes it in.
Trip roundTrip(const Args& args) {
  const Options first = parse(args);
  Trip trip;
  // Rendered with POSIX quoting on every platform, because splitPosix has to take the line apart
  // again. The program name is written too, since parse gets it as the first argument in both
  // rounds.
  trip.line = toCommandLine(first, "dulo", Quoting::Posix);
  trip.before = fingerprint(first);
  trip.after = fingerprint(parse(splitPosix(trip.line)));
  return trip;
}

// Numbers take the middle of the range, computed from the difference so that min + max cannot
// overflow: 1 to 50 gives 1 + 49 / 2 = 25. Other kinds get a path with spaces, which survives only
// if it is quoted.
std::string valueFor(const OptionDef& row) {
  if (row.kind == ArgKind::Number) return std::to_string(row.min + (row.max - row.min) / 2);
  return "/some dir/a file.bin";
}

// Works from the table itself, so a new row is covered without a change here. A new command,
// however, has to be added to kTriedCommands.
std::string everyOption() {
  std::size_t pairs = 0;
  for (const OptionDef& row : optionTable()) {
    for (const Cmd command : kTriedCommands) {
      // commands is a bit set. A row is tried just with the commands whose bit it carries.
      if ((row.commands & bits(command)) == 0) continue;
      Args args = {"dulo", commandName(command), std::string("--") + row.name};
      // A flag takes no value. Pushing one would turn it into a second positional argument.
      if (row.kind != ArgKind::Flag) args.push_back(valueFor(row));
      args.push_back("/data/subject.bin");
      const Trip trip = roundTrip(args);
      if (!trip.same()) {
        throw Error(format("--%s on %s: wrote \"%s\", parsed back differently\n    %s\n    %s",
                           row.name, commandName(command), trip.line.c_str(), trip.before.c_str(),
                           trip.after.c_str()));
      }
      ++pairs;
    }
  }
  return format("%zu option/command pairs", pairs);
}

// Values a renderer easily loses or misquotes: an explicit 0, a negative number that looks like an
// option, a repeated option whose order may matter, an apostrophe, spaces, several files at once,
// and a command line with no positional file.
const Args kAwkwardLines[] = {
    {"dulo", "repair", "--shift", "0", "/f.bin"},
    {"dulo", "repair", "--shift", "-4096", "/f.bin"},
    {"dulo", "create", "--level", "5", "/f.bin"},
    {"dulo", "create", "--level", "50", "/f.bin"},
    {"dulo", "repair", "--from", "/a b.bin", "--from", "/c'd.bin", "/f.bin"},
    {"dulo", "hash", "-w", "-c", "/a.bin", "/b.bin", "/c.bin"},
    {"dulo", "create", "-o", "/out dir", "/in file.bin"},
    {"dulo", "verify", "-r", "/backup/x y.recovery", "/f.bin"},
    {"dulo", "scrub", "--recovery", "/only the container.rec"},
    {"dulo", "verify", "--no-gap-scan", "--force", "--sha256", "-q", "/f.bin"},
};

std::string awkwardValues() {
  for (const Args& args : kAwkwardLines) {
    const Trip trip = roundTrip(args);
    if (!trip.same()) {
      // args[1] is the command name, so each line above needs at least two entries.
      throw Error(format("%s: wrote \"%s\"\n    %s\n    %s", args[1].c_str(), trip.line.c_str(),
                         trip.before.c_str(), trip.after.c_str()));
    }
  }
  return format("%zu command lines", std::size(kAwkwardLines));
}

// The null test must come first, as the second half reads through the pointer.
bool blank(const char* text) { return text == nullptr || *text == '\0'; }

// Two rows may share a name or a letter as long as no command accepts both. The checks on a single
// row sit in the outer loop, so they run once per row.
std::string noAmbiguousFlags() {
  const std::vector<OptionDef>& table = optionTable();
  for (std::size_t a = 0; a < table.size(); ++a) {
    const OptionDef& row = table[a];
    for (std::size_t b = 0; b < table.size(); ++b) {
      if (b == a) continue;
      const OptionDef& other = table[b];
      const bool shared = (row.commands & other.commands) != 0;
      // The std::string makes this a comparison of text. Two char pointers would be compared by
      // address.
      if (shared && std::string(row.name) == other.name) {
        throw Error(format("--%s is defined twice for one command", row.name));
      }
      // A shortName of 0 means the option has no letter, so two such rows do not clash.
      if (shared && row.shortName != 0 && row.shortName == other.shortName) {
        throw Error(format("-%c means two things for one command", row.shortName));
      }
    }
    if (row.commands == 0) throw Error(format("--%s belongs to no command", row.name));
    // A range holding a single value is refused as well, since min must be strictly below max.
    if (row.kind == ArgKind::Number && !(row.min < row.max)) {
      throw Error(format("--%s has an empty range", row.name));
    }
    if (blank(row.label) || blank(row.help)) {
      throw Error(format("--%s has no label or help text", row.name));
    }
  }
  return format("%zu rows", table.size());
}

}  // namespace

// These cases create no files and return their note as text, hence crcCase and not caseProtocol.
void runOptionCases(Ctx& ctx) {
  crcCase(ctx, "option table: every option round trips", [] { return everyOption(); });
  crcCase(ctx, "option table: awkward values round trip", [] { return awkwardValues(); });
  crcCase(ctx, "option table: no ambiguous flags", [] { return noAmbiguousFlags(); });
}

}  // namespace dulo::detail
