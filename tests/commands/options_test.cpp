/*
 * Checks the mapping between command words and command bits, then the Options record and the
 * helpers that turn its raw numbers into usable values. A word goes through commandOf to a bit and
 * through commandName back to one canonical name, so an alias such as sha256 comes back as hash.
 * The helpers read the record and supply a default where a field holds its unset value.
 */
#include "commands/options.h"

#include <gtest/gtest.h>

#include <cstring>

namespace dulo {
namespace {

struct WordCase {
  const char* word;
  Cmd cmd;
  const char* canonical;
  bool runnable;
};

const WordCase kWordCases[] = {
    {"create", Cmd::Create, "create", true},
    {"rec-create", Cmd::Create, "create", true},
    {"verify", Cmd::Verify, "verify", true},
    {"rec-verify", Cmd::Verify, "verify", true},
    {"repair", Cmd::Repair, "repair", true},
    {"rec-repair", Cmd::Repair, "repair", true},
    {"hash", Cmd::Hash, "hash", true},
    {"sha256", Cmd::Hash, "hash", true},
    {"info", Cmd::Info, "info", true},
    {"scrub", Cmd::Scrub, "scrub", true},
    {"selftest", Cmd::SelfTest, "selftest", false},
    {"bench", Cmd::Bench, "bench", false},
    {"version", Cmd::Version, "version", false},
    {"help", Cmd::Help, "help", false},
    // Exact, case-sensitive, whole-word matches only.
    {"Create", Cmd::None, "", false},
    {" create", Cmd::None, "", false},
    {"create ", Cmd::None, "", false},
    {"", Cmd::None, "", false},
    {"rec-hash", Cmd::None, "", false},
    {"rec-info", Cmd::None, "", false},
    {"rec-", Cmd::None, "", false},
    {"creat", Cmd::None, "", false},
    {"SHA256", Cmd::None, "", false},
    {"frobnicate", Cmd::None, "", false},
};

TEST(CommandWords, MapToTheirBitCanonicalNameAndRunnability) {
  for (const WordCase& c : kWordCases) {
    SCOPED_TRACE(std::string("word \"") + c.word + "\"");
    EXPECT_EQ(commandOf(c.word), c.cmd);
    EXPECT_STREQ(commandName(commandOf(c.word)), c.canonical);
    EXPECT_EQ(isRunnableCommand(c.word), c.runnable);
  }
}

TEST(CommandWords, EverySingleBitHasItsNameAndNothingElseDoes) {
  // Runs past the highest command bit, 512, and through 1024, so an unknown single bit and every
  // mix of the eleven lowest bits are tried as well.
  for (std::uint32_t value = 0; value < 2048; ++value) {
    const char* name = commandName(static_cast<Cmd>(value));
    ASSERT_NE(name, nullptr);
    // value & (value - 1) clears the lowest set bit, so a single bit leaves 0: 8 & 7 is 0, but 12
    // & 11 is 8. Zero would pass that test too and is excluded separately.
    const bool singleKnownBit = value != 0 && (value & (value - 1)) == 0 && value <= 512;
    EXPECT_EQ(std::strlen(name) != 0, singleKnownBit) << "value " << value;
    if (singleKnownBit) {
      EXPECT_EQ(commandOf(name), static_cast<Cmd>(value)) << name;
    }
  }
  EXPECT_STREQ(commandName(static_cast<Cmd>(Cmd::Create | Cmd::Verify)), "");
}

TEST(Options, DefaultRecordHoldsTheUnsetValues) {
  const Options o;
  EXPECT_TRUE(o.command.empty() && o.input.empty() && o.files.empty());
  EXPECT_TRUE(o.output.empty() && o.recovery.empty() && o.dir.empty() && o.from.empty());
  EXPECT_EQ(o.level, -1);
  EXPECT_EQ(o.segment, -1);
  EXPECT_EQ(o.block, -1);
  EXPECT_EQ(o.threads, 0);
  EXPECT_EQ(o.memory, 0u);
  EXPECT_EQ(o.size, 1024u);
  // 0 is also a shift a user can ask for, so shiftSet has to tell the two apart.
  EXPECT_EQ(o.shift, 0);
  const bool flags[] = {o.shiftSet, o.noPad,    o.noGapScan, o.exhaustive, o.force,
                        o.inPlace,  o.noBackup, o.quiet,     o.segments,   o.keep,
                        o.verbose,  o.sha256,   o.write,     o.check};
  for (bool flag : flags) EXPECT_FALSE(flag);
}

TEST(Options, DefaultHelpersApplyTheDefaultsOnlyWhenUnset) {
  Options o;
  EXPECT_EQ(level(o), 5u);
  EXPECT_EQ(segmentBytes(o), 268435456u);
  EXPECT_EQ(blockBytes(o), 0u);
  EXPECT_EQ(memoryBudget(o), 0u);

  o.level = 20;
  o.segment = 8;
  o.block = 4;
  o.memory = 3;
  EXPECT_EQ(level(o), 20u);
  // Segment and memory count in units of 1048576 bytes and block in units of 1024: 8 gives
  // 8388608, 4 gives 4096 and 3 gives 3145728.
  EXPECT_EQ(segmentBytes(o), 8388608u);
  EXPECT_EQ(blockBytes(o), 4096u);
  EXPECT_EQ(memoryBudget(o), 3145728u);

  // The largest values the parser accepts must not overflow.
  o.segment = 2000;
  o.block = 1048576;
  o.memory = 1073741824;
  EXPECT_EQ(segmentBytes(o), 2000ull * 1048576);
  EXPECT_EQ(blockBytes(o), 1073741824u);
  // 1073741824 times 1048576 is 2^50, so the product has to be formed in 64 bits.
  EXPECT_EQ(memoryBudget(o), 1125899906842624ull);
}

}  // namespace
}  // namespace dulo
