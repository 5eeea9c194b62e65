// Pairing the rows of the file list: the three rules, the order in which data
// rows are served, the rows absorbed, and a file's own recovery file on disk
// winning over another folder's.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/container/params.h"
#include "engine/ops/create.h"
#include "gui/plan.h"
#include "list_rows.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Row;

// Each case describes a list by rows, runs plan on it with a pretend disk, and compares the items
// to run, the recovery rows absorbed by data rows and the rows create leaves out. The table covers
// the pairing rules and their precedence without touching files. Separate tests then check the
// empty list, how often the disk is asked, and the same choice made with real containers and the
// default probe.
struct Expected {
  // The list row the item stands for. For a recovery row with a picked data file this is the
  // recovery row, although file then names the pick.
  std::int64_t row;
  std::string file;
  // Empty when no recovery file is paired, and also when the paired one sits in the default place.
  // "/d/a.bin" with "/d/a.bin.recovery" gives "", while "/y/a.bin.recovery" for "/x/a.bin" is
  // written out.
  std::string recovery;
};

// One list and the whole plan expected from it. The name serves as the test's name and as its text
// in failures, so it has to stay distinct from the others.
struct Case {
  const char* name;
  Cmd cmd;
  std::vector<Row> rows;
  std::set<std::string> onDisk;  // files the probe reports
  std::vector<Expected> items;
  // Goes from the absorbed recovery row to the data row that took it, so {2, 1} means row 2 is
  // served by row 1.
  std::map<std::int64_t, std::int64_t> absorbed;
  std::vector<std::int64_t> leftOut = {};  // create's recovery rows it would refuse
};

// clang-format off
const Case kCases[] = {
    {"rule 1: same folder", Cmd::Verify,
     {{"/d/a.bin"}, {"/d/a.bin.recovery"}}, {},
     {{0, "/d/a.bin", ""}}, {{1, 0}}},
    {"rule 1 through another spelling of the path", Cmd::Verify,
     {{"/d//a.bin"}, {"/d/a.bin.recovery"}}, {},
     {{0, "/d//a.bin", ""}}, {{1, 0}}},
    {"rule 2: same name in another folder", Cmd::Verify,
     {{"/x/a.bin"}, {"/y/a.bin.recovery"}}, {},
     {{0, "/x/a.bin", "/y/a.bin.recovery"}}, {{1, 0}}},
    {"rule 3: a container made for the name", Cmd::Verify,
     {{"/d/a.bin"}, {"/e/backup.dat", "a.bin"}}, {},
     {{0, "/d/a.bin", "/e/backup.dat"}}, {{1, 0}}},
    {"rule 3 needs a container head, not a name", Cmd::Verify,
     {{"/d/a.bin"}, {"/d/backup.recovery"}}, {},
     {{0, "/d/a.bin", ""}, {1, "/d/backup.recovery", ""}}, {}},
    {"rule 3 needs the hash of this name", Cmd::Verify,
     {{"/d/a.bin"}, {"/d/backup.dat", "b.bin"}}, {},
     {{0, "/d/a.bin", ""}, {1, "/d/backup.dat", ""}}, {}},
    {"rule 3 compares the name's case", Cmd::Verify,
     {{"/d/a.bin"}, {"/d/backup.dat", "A.bin"}}, {},
     {{0, "/d/a.bin", ""}, {1, "/d/backup.dat", ""}}, {}},
    {"rule 1 for every row before rule 2 for any", Cmd::Verify,
     {{"/x/a.bin"}, {"/y/a.bin"}, {"/y/a.bin.recovery"}}, {},
     {{0, "/x/a.bin", ""}, {1, "/y/a.bin", ""}}, {{2, 1}}},
    {"the strongest rule wins over an earlier row", Cmd::Verify,
     {{"/d/a.bin"}, {"/e/backup.dat", "a.bin"}, {"/y/a.bin.recovery"}}, {},
     {{0, "/d/a.bin", "/y/a.bin.recovery"}, {1, "/e/backup.dat", ""}}, {{2, 0}}},
    {"the first free match in row order", Cmd::Verify,
     {{"/x/a.bin"}, {"/y/a.bin.recovery"}, {"/z/a.bin.recovery"}}, {},
     {{0, "/x/a.bin", "/y/a.bin.recovery"}, {2, "/z/a.bin.recovery", ""}}, {{1, 0}}},
    {"two data rows, one recovery row: the first gets it", Cmd::Verify,
     {{"/x/a.bin"}, {"/z/a.bin"}, {"/y/a.bin.recovery"}}, {},
     {{0, "/x/a.bin", "/y/a.bin.recovery"}, {1, "/z/a.bin", ""}}, {{2, 0}}},
    {"a later row falls through to rule 3", Cmd::Verify,
     {{"/x/a.bin"}, {"/w/a.bin"}, {"/y/a.bin.recovery"}, {"/c.dat", "a.bin"}}, {},
     {{0, "/x/a.bin", "/y/a.bin.recovery"}, {1, "/w/a.bin", "/c.dat"}}, {{2, 0}, {3, 1}}},
    {"absorbed rows map to their data rows", Cmd::Repair,
     {{"/d/a.bin"}, {"/d/b.bin"}, {"/d/b.bin.recovery"}, {"/d/a.bin.recovery"}}, {},
     {{0, "/d/a.bin", ""}, {1, "/d/b.bin", ""}}, {{2, 1}, {3, 0}}},
    {"own recovery file on disk beats rule 2", Cmd::Repair,
     {{"/x/a.bin"}, {"/y/a.bin.recovery"}}, {"/x/a.bin.recovery"},
     {{0, "/x/a.bin", ""}, {1, "/y/a.bin.recovery", ""}}, {}},
    {"own recovery file on disk beats rule 3", Cmd::Verify,
     {{"/d/a.bin"}, {"/e/backup.dat", "a.bin"}}, {"/d/a.bin.recovery"},
     {{0, "/d/a.bin", ""}, {1, "/e/backup.dat", ""}}, {}},
    {"own recovery file on disk beats the partner", Cmd::Verify,
     {{"/d/a.bin", "", "/e/k.rec"}}, {"/d/a.bin.recovery"},
     {{0, "/d/a.bin", ""}}, {}},
    {"another file's recovery on disk changes nothing", Cmd::Verify,
     {{"/x/a.bin"}, {"/y/a.bin.recovery"}}, {"/y/a.bin.recovery", "/x/b.bin.recovery"},
     {{0, "/x/a.bin", "/y/a.bin.recovery"}}, {{1, 0}}},
    {"a data row's partner", Cmd::Verify,
     {{"/d/a.bin", "", "/e/k.rec"}}, {},
     {{0, "/d/a.bin", "/e/k.rec"}}, {}},
    {"a partner in the default place is not named", Cmd::Verify,
     {{"/d/a.bin", "", "/d//a.bin.recovery"}}, {},
     {{0, "/d/a.bin", ""}}, {}},
    {"a lone recovery row", Cmd::Verify,
     {{"/d/x.recovery"}}, {},
     {{0, "/d/x.recovery", ""}}, {}},
    {"a lone recovery row with its data file picked", Cmd::Verify,
     {{"/d/x.recovery", "", "/e/x.bin"}}, {},
     {{0, "/e/x.bin", "/d/x.recovery"}}, {}},
    {"a lone recovery row whose pick has it as default", Cmd::Verify,
     {{"/d/x.bin.recovery", "", "/d/x.bin"}}, {},
     {{0, "/d/x.bin", ""}}, {}},
    {"create absorbs the recovery row", Cmd::Create,
     {{"/d/a.bin"}, {"/d/a.bin.recovery"}}, {},
     {{0, "/d/a.bin", ""}}, {{1, 0}}},
    // The command refuses a recovery file as its input.
    {"create leaves out a lone recovery file", Cmd::Create,
     {{"/d/x.recovery", "", "/e/x"}, {"/d/a.bin"}, {"/d/Y.RECOVERY"}}, {},
     {{1, "/d/a.bin", ""}}, {}, {0, 2}},
    {"create protects a container under a name of its own", Cmd::Create,
     {{"/e/backup.dat", "a.bin"}}, {},
     {{0, "/e/backup.dat", ""}}, {}},
    {"create ignores a data row's partner", Cmd::Create,
     {{"/d/a.bin", "", "/e/k.rec"}}, {},
     {{0, "/d/a.bin", ""}}, {}},
    {"hash takes every row, nothing absorbed", Cmd::Hash,
     {{"/d/a.bin"}, {"/d/a.bin.recovery"}}, {},
     {{0, "/d/a.bin", ""}, {1, "/d/a.bin.recovery", ""}}, {}},
    {"info pairs like verify", Cmd::Info,
     {{"/x/a.bin"}, {"/y/a.bin.recovery"}}, {},
     {{0, "/x/a.bin", "/y/a.bin.recovery"}}, {{1, 0}}},
    {"scrub pairs like verify", Cmd::Scrub,
     {{"/d/a.bin"}, {"/d/a.bin.recovery"}}, {},
     {{0, "/d/a.bin", ""}}, {{1, 0}}},
#ifndef _WIN32
    {"letter case makes another file here", Cmd::Verify,
     {{"/d/a.bin"}, {"/d/A.BIN.RECOVERY"}}, {},
     {{0, "/d/a.bin", ""}, {1, "/d/A.BIN.RECOVERY", ""}}, {}},
#endif
};
// clang-format on

// Failures name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlanCase : public ::testing::TestWithParam<Case> {};

// Items are compared in order, so a case also fixes the sequence in which the rows would run, not
// just the pairs.
TEST_P(PlanCase, ItemsAndAbsorbedRows) {
  const Case& c = GetParam();
  const FileList list = test::listOf(c.rows);
  // The probe matches exact strings, so a case with files on disk must spell them as plan asks for
  // them, such as "/x/a.bin.recovery" for "/x/a.bin".
  const Plan p = plan(list, c.cmd, [&](const std::string& path) { return c.onDisk.count(path) != 0; });

  // Stops the test on a different count, because the loop below indexes both vectors by the
  // expected size.
  ASSERT_EQ(p.items.size(), c.items.size());
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.items[i].row, c.items[i].row);
    EXPECT_EQ(p.items[i].file, c.items[i].file);
    EXPECT_EQ(p.items[i].recovery, c.items[i].recovery);
  }
  EXPECT_EQ(p.absorbed, c.absorbed);
  EXPECT_EQ(p.recoveryLeftOut, c.leftOut);

  // Every row is exactly one item, absorbed or left out.
  std::vector<int> uses(list.size(), 0);
  // A forgotten row ends at 0 and one used twice at 2. In the case where create leaves out lone
  // recovery files, row 1 is counted here and rows 0 and 2 by the left-out loop, giving 1 for
  // each.
  for (const PlanItem& item : p.items) ++uses[static_cast<std::size_t>(item.row)];
  for (const auto& [row, by] : p.absorbed) ++uses[static_cast<std::size_t>(row)];
  for (const std::int64_t row : p.recoveryLeftOut) ++uses[static_cast<std::size_t>(row)];
  for (int n : uses) EXPECT_EQ(n, 1);
}

INSTANTIATE_TEST_SUITE_P(Rules, PlanCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // wants each name once, so "rule 1: same folder" becomes
                           // "rule_1__same_folder". Two case names that differ only in punctuation
                           // would collide.
                           std::string name;
                           for (const char* s = info.param.name; *s; ++s) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char may hold.
                             name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                           }
                           return name;
                         });

// Calls plan without a probe, as the window does, and expects nothing in any of the three results
// for each command.
TEST(Plan, EmptyListGivesEmptyPlanForEveryCommand) {
  const FileList list;
  for (Cmd cmd : {Cmd::Create, Cmd::Verify, Cmd::Repair, Cmd::Hash, Cmd::Info, Cmd::Scrub}) {
    const Plan p = plan(list, cmd);
    EXPECT_TRUE(p.items.empty());
    EXPECT_TRUE(p.absorbed.empty());
    EXPECT_TRUE(p.recoveryLeftOut.empty());
  }
}

// Planning runs on every option change: a list without a recovery row to
// choose between asks the disk nothing.
TEST(Plan, AsksTheDiskOnlyWhenItWouldChangeTheChoice) {
  std::vector<Row> rows;
  // The temporary string lives until the end of this statement, and Row copies the text into its
  // own string, so passing c_str() is fine.
  for (int i = 0; i < 1000; ++i) rows.emplace_back(("/d/f" + std::to_string(i)).c_str());
  rows.push_back({"/d/f7.recovery"});
  int asked = 0;
  // Answers that no file exists and counts the questions. Row 7 gets row 1000 by the same-folder
  // rule, where the recovery file is already the default one, so a disk answer could not alter the
  // pairing.
  const Plan p = plan(test::listOf(rows), Cmd::Verify, [&](const std::string&) {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(p.items.size(), 1000u);
  // at() fails the test with an exception if row 1000 was not absorbed, where operator[] could not
  // be used on a const map.
  EXPECT_EQ(p.absorbed.at(1000), 7);
}

// The window's own probe on real files: another folder's container with the
// name hash of a.bin and another folder's a.bin.recovery are both left alone
// while x/a.bin.recovery, not in the list, is on disk; without it the rules
// pair them.
TEST(Plan, OwnRecoveryFileOnDiskIsKeptWithRealFiles) {
  test::TempDir dir;
  const std::string x = dir.file("x"), y = dir.file("y");
  std::filesystem::create_directory(x);
  std::filesystem::create_directory(y);
  const std::string data = x + "/a.bin";
  test::writeFile(data, test::patternBytes(20000, 3));
  const std::string foreign = y + "/backup.dat";
  const Params params = Params::choose(20000, 10, 1 << 20, 0);
  // Writes a real container for the name "a.bin" under an unrelated file name, so only the name
  // hash in its head can pair it with x/a.bin.
  createRecovery(data, foreign, "a.bin", params, 1, {}, 2);

  FileList list;
  list.add({data, foreign});
  // Without a recognised head the container would pair with nothing, and the later check that it
  // is left alone would pass for the wrong reason.
  ASSERT_TRUE(list[1].isContainer);
  // x/a.bin.recovery does not exist yet, so the third rule applies and the other folder's
  // container is named for row 0 and absorbed.
  Plan paired = plan(list, Cmd::Repair);
  EXPECT_EQ(paired.items.at(0).recovery, foreign);
  EXPECT_EQ(paired.absorbed.count(1), 1u);

  // Puts a copy in the default place without adding it to the list. This has to come after the
  // first plan, which depends on that file being absent.
  test::writeFile(data + ".recovery", test::readFile(foreign));
  // The list is the same as before, so the changed result comes from the disk alone. The plan is
  // made afresh, not remembered.
  const Plan kept = plan(list, Cmd::Repair);
  ASSERT_EQ(kept.items.size(), 2u);
  EXPECT_EQ(kept.items[0].recovery, "");
  // No longer absorbed, the container becomes an item of its own instead of vanishing from the
  // run.
  EXPECT_EQ(kept.items[1].file, foreign);
  EXPECT_TRUE(kept.absorbed.empty());
}

}  // namespace
}  // namespace dulo
