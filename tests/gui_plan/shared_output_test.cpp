// Items of one run that would write the same file are found before anything
// runs, so the window can refuse the run naming that file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gui/plan.h"
#include "list_rows.h"

namespace dulo {
namespace {

using test::Row;

// Builds a plan from described rows, asks sharedOutputs which files several of its items would
// write under the given options, and compares the paths and the rows behind them. The remaining
// tests check the refusal message and how taskOptions turns the window's options and one item into
// the options of a single task. No files are written.
struct Shared {
  std::string path;
  std::vector<std::int64_t> rows;
};

struct Case {
  const char* name;
  Cmd cmd;
  std::vector<Row> rows;
  Options options;
  std::set<std::string> onDisk;
  std::vector<Shared> shared;
};

// Takes a plain function pointer, which a lambda without captures converts to, so each option set
// below can be const and show only what differs from the defaults.
Options with(void (*edit)(Options&)) {
  Options o;
  edit(o);
  return o;
}

const Options kNone;
// Create and hash treat output as a folder and add the file's name, as in "/out/a.bin.recovery".
// Repair takes it as the file itself, so several items collide there whatever their names.
const Options kIntoFolder = with([](Options& o) { o.output = "/out"; });
const Options kHashWrite = with([](Options& o) { o.write = true; });
const Options kHashWriteInto = with([](Options& o) {
  o.write = true;
  o.output = "/out";
});
const Options kRepairedCopy = with([](Options& o) { o.output = "/out/fixed.bin"; });
const Options kInPlace = with([](Options& o) { o.inPlace = true; });

// Built on the first call, when the option constants above are already initialised and can be
// copied into the cases.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"create: same names into one folder", Cmd::Create,
       {{"/x/a.bin"}, {"/y/b.bin"}, {"/y/a.bin"}}, kIntoFolder, {},
       {{"/out/a.bin.recovery", {0, 2}}}},
      {"create: same names beside themselves", Cmd::Create,
       {{"/x/a.bin"}, {"/y/a.bin"}}, kNone, {}, {}},
      {"create: different names into one folder", Cmd::Create,
       {{"/x/a.bin"}, {"/y/b.bin"}}, kIntoFolder, {}, {}},
      {"repair: several items, one repaired copy", Cmd::Repair,
       {{"/x/a.bin"}, {"/y/b.bin"}, {"/y/c.bin"}}, kRepairedCopy, {},
       {{"/out/fixed.bin", {0, 1, 2}}}},
      {"repair: one item, one repaired copy", Cmd::Repair,
       {{"/x/a.bin"}, {"/x/a.bin.recovery"}}, kRepairedCopy, {}, {}},
      {"repair: in place, each its own file", Cmd::Repair,
       {{"/x/a.bin"}, {"/y/a.bin"}}, kInPlace, {}, {}},
      {"repair: a recovery row whose pick is a listed file", Cmd::Repair,
       {{"/x/a.bin"}, {"/y/a.bin.recovery", "", "/x/a.bin"}}, kNone, {"/x/a.bin.recovery"},
       {{"/x/a.bin", {0, 1}}}},
      {"repair: a lone recovery row repairs the file it names", Cmd::Repair,
       {{"/x/a.bin"}, {"/x/b.bin.recovery"}}, kNone, {}, {}},
      {"hash: same names into one folder", Cmd::Hash,
       {{"/x/a.bin"}, {"/y/a.bin"}}, kHashWriteInto, {},
       {{"/out/a.bin.sha256", {0, 1}}}},
      {"hash: checksum files beside the files", Cmd::Hash,
       {{"/x/a.bin"}, {"/y/a.bin"}}, kHashWrite, {}, {}},
      {"hash without writing writes nothing", Cmd::Hash,
       {{"/x/a.bin"}, {"/y/a.bin"}}, kIntoFolder, {}, {}},
      {"verify writes nothing", Cmd::Verify,
       {{"/x/a.bin"}, {"/y/b.bin"}}, kRepairedCopy, {}, {}},
  };
  return all;
}

TEST(SharedOutputs, FoundPerCommand) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The pretend disk matters for the recovery row whose pick is "/x/a.bin". Since
    // "/x/a.bin.recovery" exists, row 0 does not absorb row 1, which becomes a second item
    // repairing the same file.
    const Plan p = plan(test::listOf(c.rows), c.cmd,
                        [&](const std::string& path) { return c.onDisk.count(path) != 0; });
    const std::vector<SharedOutput> found = sharedOutputs(p, c.cmd, c.options);
    ASSERT_EQ(found.size(), c.shared.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].path, c.shared[i].path);
      // These are list rows, not item positions, so the window can point at the entries concerned.
      EXPECT_EQ(found[i].rows, c.shared[i].rows);
    }
  }
}

TEST(SharedOutputs, MessageNamesThePath) {
  const std::string text = sharedOutputMessage({"/out/a.bin.recovery", {0, 2}});
  EXPECT_NE(text.find("/out/a.bin.recovery"), std::string::npos);
  EXPECT_NE(text.find("Nothing was run."), std::string::npos);
}

TEST(SharedOutputs, TaskOptionsTakeTheItemsFiles) {
  Options base;
  base.recovery = "/pane/choice";
  base.level = 12;
  // The item's empty recovery must replace the pane's choice, or this file would be run against a
  // recovery file meant for another. Settings such as level carry over.
  const Options task = taskOptions(base, {3, "/x/a.bin", ""});
  EXPECT_EQ(task.input, "/x/a.bin");
  EXPECT_EQ(task.recovery, "");
  EXPECT_EQ(task.level, 12);
}

}  // namespace
}  // namespace dulo
