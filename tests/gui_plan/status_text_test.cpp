// The status bar's summary of the list, per command, from the plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/plan.h"
#include "list_rows.h"

namespace dulo {
namespace {

using test::Row;

// Feeds described lists through plan and compares the complete status text, spaces included. The
// text is built from the plan and not from the raw rows, so the same two rows read as one file for
// scrub and two for hash, which absorbs nothing.
struct Case {
  Cmd cmd;
  std::vector<Row> rows;
  const char* text;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {Cmd::Create, {}, "Drop files here, or use Add."},
      {Cmd::Verify, {{"/d/a.bin"}}, "1 file."},
      {Cmd::Verify, {{"/d/a.bin"}, {"/d/b.bin"}, {"/d/c.bin"}},
       "3 files - the line shown is for the first."},
      {Cmd::Create, {{"/d/a.bin"}, {"/d/a.bin.recovery"}},
       "1 file.  1 recovery file in the list goes with its file."},
      {Cmd::Scrub, {{"/d/a.bin"}, {"/d/a.bin.recovery"}},
       "1 file.  1 recovery file in the list goes with its file."},
      {Cmd::Hash, {{"/d/a.bin"}, {"/d/a.bin.recovery"}},
       "2 files - the line shown is for the first."},
      {Cmd::Repair, {{"/d/a.bin"}, {"/d/b.bin"}, {"/e/b.bin.recovery"}, {"/d/a.bin.recovery"}},
       "2 files - the line shown is for the first.  2 recovery files in the list go with their "
       "files."},
      {Cmd::Verify, {{"/d/x.recovery"}}, "1 file."},
  };
  return all;
}

TEST(ListStatusText, CountsItemsAndAbsorbedRows) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.text);
    // The probe finds nothing on disk, so pairing rests on the rows alone. In the repair case
    // b.bin takes row 2 from another folder and a.bin takes row 3, giving two files and two
    // recovery files.
    EXPECT_EQ(listStatusText(plan(test::listOf(c.rows), c.cmd, [](const std::string&) {
                return false;
              })),
              c.text);
  }
}

}  // namespace
}  // namespace dulo
