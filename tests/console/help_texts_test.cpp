// What the help texts must hold, checked against the tables it comes from
// rather than against a copy of the text, so a text can be edited in one
// place: every option of the option table on the page of each command it
// belongs to, with its letter and its range, and no option a command does not
// take; a page for every command and alias; the facts and the planner's caps
// and memory factors filled in; lines of a bounded width.
#include "console/help_texts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/option_table.h"
#include "commands/options.h"
#include "commands/thread_plan.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

const HelpFacts kFacts = {"9.8.7", "Windows", "arm64", "test-sha-routine"};

struct Page {
  const char* word;  // the command word, which is also the topic
  Cmd cmd;
  std::vector<const char*> aliases;
};

const Page kPages[] = {
    {"create", Cmd::Create, {"rec-create"}},
    {"verify", Cmd::Verify, {"rec-verify"}},
    {"repair", Cmd::Repair, {"rec-repair"}},
    {"hash", Cmd::Hash, {"sha256"}},
    {"info", Cmd::Info, {}},
    {"scrub", Cmd::Scrub, {}},
    {"selftest", Cmd::SelfTest, {}},
    {"bench", Cmd::Bench, {}},
};

std::string page(const Page& p) { return helpText(p.word, kFacts); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bench names the options it shares with create only as "as for create".
bool listsOptionsAsForCreate(Cmd cmd) { return cmd == Cmd::Bench; }

TEST(HelpTexts, EveryCommandAndAliasHasItsOwnPage) {
  const std::string general = helpText("", kFacts);
  for (const Page& p : kPages) {
    SCOPED_TRACE(p.word);
    const std::string text = page(p);
    EXPECT_NE(text, general);
    EXPECT_EQ(text.rfind(std::string(p.word) + " - ", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find(std::string("dulo ") + p.word + " ["), std::string::npos)
        << "the page shows the command line";
    for (const char* alias : p.aliases) EXPECT_EQ(helpText(alias, kFacts), text) << alias;
    // The general help lists the command.
    EXPECT_NE(general.find(std::string("\n  ") + p.word + " "), std::string::npos);
  }
  for (const char* topic : {"", "help", "version", "nosuch", "Create", "rec-hash"}) {
    EXPECT_EQ(helpText(topic, kFacts), general) << "topic \"" << topic << "\"";
  }
}

TEST(HelpTexts, EveryOptionAppearsOnTheUsersPageWithItsLetterAndRange) {
  for (const OptionDef& row : optionTable()) {
    for (const Page& p : kPages) {
      if ((row.commands & bits(p.cmd)) == 0) continue;
      SCOPED_TRACE(std::string("--") + row.name + " on the page of " + p.word);
      const std::string text = page(p);
      const std::string longName = std::string("--") + row.name;
      if (row.shortName != 0) {
        EXPECT_NE(text.find(std::string("-") + row.shortName + ", " + longName), std::string::npos);
      } else {
        EXPECT_NE(text.find(longName), std::string::npos);
      }
      const std::string range =
          format("<%lld-%lld>", static_cast<long long>(row.min), static_cast<long long>(row.max));
      if (row.kind == ArgKind::Number && row.placeholder == range) {
        if (listsOptionsAsForCreate(p.cmd)) {
          EXPECT_NE(text.find("as for create"), std::string::npos);
        } else {
          EXPECT_NE(text.find(longName + " " + range), std::string::npos);
        }
      }
    }
  }
}

// The reverse: an option named on a command's page is one the command takes,
// so a page never advertises an option that was dropped or moved.
TEST(HelpTexts, NoPageNamesAnOptionItsCommandDoesNotTake) {
  for (const Page& p : kPages) {
    SCOPED_TRACE(p.word);
    std::set<std::string> taken;
    for (const OptionDef& row : optionTable()) {
      if ((row.commands & bits(p.cmd)) != 0) taken.insert(row.name);
    }
    const std::string text = page(p);
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      std::size_t end = at + 2;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
        ++end;
      }
      const std::string name = text.substr(at + 2, end - at - 2);
      if (name.empty()) continue;  // a dash used as a dash
      EXPECT_TRUE(taken.count(name) == 1) << "--" << name;
      at = end - 2;
    }
  }
}

TEST(HelpTexts, QuoteThePlannersOwnFigures) {
  const std::string create = helpText("create", kFacts);
  EXPECT_NE(
      create.find(format("takes about %.1f x the segment size in all", createSegmentsOfMemory())),
      std::string::npos);
  EXPECT_NE(
      create.find(format("about\n  %.0f x the block size", createBlocksOfMemoryAtTwoBlocks())),
      std::string::npos);
  EXPECT_NE(helpText("verify", kFacts).find(format("at most %u)", kCheckThreadCap)),
            std::string::npos);
  EXPECT_NE(helpText("repair", kFacts)
                .find(format("about %.1f x the segment size\n  in all for 256 MiB segments",
                             repairSegmentsOfMemory())),
            std::string::npos);
  // The figures the texts show today, so a change of the planner that moves
  // them is a change someone decides on.
  EXPECT_EQ(format("%.1f", createSegmentsOfMemory()), "3.2");
  EXPECT_EQ(format("%.0f", createBlocksOfMemoryAtTwoBlocks()), "89");
  EXPECT_EQ(format("%.1f", repairSegmentsOfMemory()), "2.2");
}

TEST(HelpTexts, FactsAreFilledInAndPercentSignsPrintedOnce) {
  EXPECT_EQ(helpText("", kFacts)
                .rfind("Corvane Error Correction 9.8.7 - Tessera V2 recovery data "
                       "for any file (Windows arm64)\n",
                       0),
            0u);
  EXPECT_NE(helpText("hash", kFacts).find("(test-sha-routine here)"), std::string::npos);
  EXPECT_NE(helpText("create", kFacts).find("(R = ceil(level% x blocks) + 2)"), std::string::npos);
  for (const char* topic :
       {"", "create", "verify", "repair", "hash", "info", "scrub", "selftest", "bench"}) {
    SCOPED_TRACE(topic);
    const std::string text = helpText(topic, kFacts);
    EXPECT_EQ(text.find("%%"), std::string::npos);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n') << "ends with one line break";
  }
}

// The widest line the texts have (the general help's line on the aliases);
// the option blocks are laid out for it. A longer line wraps on a terminal of
// that width and breaks the columns.
constexpr std::size_t kWidestLine = 104;

TEST(HelpTexts, NoLineIsWiderThanTheTexts) {
  for (const char* topic :
       {"", "create", "verify", "repair", "hash", "info", "scrub", "selftest", "bench"}) {
    for (const std::string& line : linesOf(helpText(topic, kFacts))) {
      EXPECT_LE(line.size(), kWidestLine) << "topic \"" << topic << "\": " << line;
      EXPECT_EQ(line.find('\t'), std::string::npos) << line;
      EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing space: " << line;
    }
  }
}

}  // namespace
}  // namespace dulo
