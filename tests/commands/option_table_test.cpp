/*
 * Pins down the shape of the option table and the accessors its rows carry. The first tests walk
 * the whole table for its counts and for the rules that hold between rows. The later ones mostly
 * pick a row by name and command through row() and use its set, isSet and format on a local
 * Options record, so what one accessor writes another reads back.
 */
#include "commands/option_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>


namespace dulo {
namespace {

// A name alone does not pick a row, since output and recovery have two each, so the command's bit
// must be in the row's mask too. The reference points into the shared table. A name the command
// lacks throws, which fails the test instead of handing back a wrong row.
const OptionDef& row(const char* name, Cmd cmd) {
  for (const OptionDef& def : optionTable()) {
    if (std::string(def.name) == name && (def.commands & bits(cmd)) != 0) return def;
  }
  throw std::runtime_error(std::string("no row ") + name);
}

TEST(OptionTable, HasItsRowsNamesAndLetters) {
  const auto& table = optionTable();
  ASSERT_EQ(table.size(), 26u);
  std::set<std::string> names;
  std::multiset<char> letters;
  for (const OptionDef& def : table) {
    names.insert(def.name);
    if (def.shortName != 0) letters.insert(def.shortName);
  }
  // Two fewer names than rows: output and recovery each have two rows, for different commands.
  // Their letters o and r therefore appear twice below, which a plain set would hide.
  EXPECT_EQ(names.size(), 24u);
  EXPECT_EQ(letters, (std::multiset<char>{'l', 's', 'b', 't', 'm', 'o', 'o', 'r', 'r', 'f', 'w', 'c', 'q'}));
  EXPECT_STREQ(table.front().name, "level");
  EXPECT_STREQ(table.back().name, "verbose");
}

// The invariants every user of the table relies on: a name or a letter means one
// thing per command, every row is reachable, ranges are not empty, and every row
// can be shown with a label and a help text.
TEST(OptionTable, RowsAreUnambiguousAndComplete) {
  const auto& table = optionTable();
  for (std::size_t a = 0; a < table.size(); ++a) {
    const OptionDef& A = table[a];
    SCOPED_TRACE(A.name);
    for (std::size_t b = 0; b < table.size(); ++b) {
      if (a == b) continue;
      const OptionDef& B = table[b];
      if (std::string(A.name) == B.name) {
        // No common bit means no command sees both rows, so a lookup by name and command has at
        // most one answer.
        EXPECT_EQ(A.commands & B.commands, 0u);
      }
      if (A.shortName != 0 && A.shortName == B.shortName) {
        EXPECT_EQ(A.commands & B.commands, 0u);
      }
    }
    EXPECT_NE(A.commands, 0u);
    EXPECT_EQ(A.commands & ~0x3ffu, 0u);
    if (A.kind == ArgKind::Number) {
      EXPECT_LT(A.min, A.max);
    } else {
      EXPECT_EQ(A.min, 0);
      EXPECT_EQ(A.max, 0);
    }
    EXPECT_EQ(std::string(A.placeholder).empty(), A.kind == ArgKind::Flag);
    EXPECT_FALSE(std::string(A.label).empty());
    EXPECT_FALSE(std::string(A.help).empty());
    EXPECT_TRUE(A.access.set && A.access.isSet && A.access.format);
  }
}

// Each row is wired to its own field: setting it makes exactly the rows of its
// name report set (every field but the positional ones has a row).
TEST(OptionTable, EveryRowSetsOnlyItsOwnField) {
  for (const OptionDef& def : optionTable()) {
    SCOPED_TRACE(def.name);
    Options o;
    // The maximum is in range and differs from the unset value, as 16777216 does from size's
    // default of 1024, so isSet has a change to report.
    const std::string value = def.kind == ArgKind::Number ? std::to_string(def.max) : "/x/y";
    def.access.set(o, value);
    for (const OptionDef& other : optionTable()) {
      // Compared by name and not by row, because both rows of output, for example, read the same
      // field and report it set together.
      EXPECT_EQ(other.access.isSet(o), std::string(other.name) == def.name) << "row " << other.name;
    }
    if (def.kind != ArgKind::Flag) {
      EXPECT_EQ(def.access.format(o), value);
    }
    EXPECT_TRUE(o.command.empty() && o.input.empty() && o.files.empty());
  }
}

TEST(OptionTable, AccessorsFormatAndReportTheirFields) {
  Options o;
  o.level = 25;
  EXPECT_EQ(row("level", Cmd::Create).access.format(o), "25");
  o.level = -1;
  EXPECT_EQ(row("level", Cmd::Create).access.format(o), "-1");
  EXPECT_FALSE(row("level", Cmd::Create).access.isSet(o));
  o.shift = -4096;
  EXPECT_EQ(row("shift", Cmd::Repair).access.format(o), "-4096");
  EXPECT_EQ(row("force", Cmd::Repair).access.format(o), "");
  o.memory = 1073741824;
  EXPECT_EQ(row("memory", Cmd::Create).access.format(o), "1073741824");

  const OptionDef& size = row("size", Cmd::Bench);
  EXPECT_FALSE(size.access.isSet(o));
  // size starts at 1024 and reads as unset there, so a stored 0 counts as given, unlike threads,
  // where 0 means unset.
  o.size = 0;
  EXPECT_TRUE(size.access.isSet(o));
  EXPECT_FALSE(row("threads", Cmd::Verify).access.isSet(o));
}

TEST(OptionTable, SettersStoreTheirValues) {
  Options o;
  const OptionDef& shift = row("shift", Cmd::Verify);
  EXPECT_FALSE(shift.access.isSet(o));
  shift.access.set(o, "0");
  EXPECT_TRUE(shift.access.isSet(o));  // a given 0 counts
  EXPECT_EQ(o.shift, 0);
  shift.access.set(o, "-1152921504606846976");
  EXPECT_EQ(o.shift, -1152921504606846976LL);

  const OptionDef& from = row("from", Cmd::Repair);
  from.access.set(o, "/a b");
  from.access.set(o, "c");
  EXPECT_EQ(o.from, (std::vector<std::string>{"/a b", "c"}));
  // set appends to the list, yet format shows just its first entry.
  EXPECT_EQ(from.access.format(o), "/a b");

  row("keep", Cmd::Bench).access.set(o, "");
  row("check", Cmd::Hash).access.set(o, "anything");
  EXPECT_TRUE(o.keep);
  EXPECT_TRUE(o.check);

  // Conversion as strtoll does it: blanks and a sign, the longest numeric prefix.
  row("level", Cmd::Create).access.set(o, " +7");
  EXPECT_EQ(o.level, 7);
  row("segment", Cmd::Create).access.set(o, "12abc");
  EXPECT_EQ(o.segment, 12);
  row("block", Cmd::Create).access.set(o, "none");
  // Setters do not reject bad text: without digits the result is 0. Refusing such a value is up to
  // parse, whose own tests demand it.
  EXPECT_EQ(o.block, 0);
}

TEST(OptionTable, SharedNamesShareTheirField) {
  Options o;
  row("output", Cmd::Create).access.set(o, "/dir");
  EXPECT_EQ(row("output", Cmd::Repair).access.format(o), "/dir");
  row("recovery", Cmd::Verify).access.set(o, "/r.recovery");
  EXPECT_EQ(row("recovery", Cmd::Create).access.format(o), "/r.recovery");
  EXPECT_EQ(row("output", Cmd::Create).kind, ArgKind::Directory);
  EXPECT_EQ(row("output", Cmd::Repair).kind, ArgKind::SaveFile);
  EXPECT_EQ(row("recovery", Cmd::Create).kind, ArgKind::SaveFile);
  EXPECT_EQ(row("recovery", Cmd::Scrub).kind, ArgKind::OpenFile);
}

TEST(OptionTable, ConcurrentReadersSeeOneTable) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Every thread writes its own element of a vector that is not resized, so no lock is needed;
    // the joins come before the reads.
    threads.emplace_back([&seen, i] { seen[i] = &optionTable(); });
  }
  for (std::thread& t : threads) t.join();
  for (const void* table : seen) EXPECT_EQ(table, &optionTable());
}

}  // namespace
}  // namespace dulo
