// The options pane of the real main window: which rows each command shows,
// and how edits reach the command-line box.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_driver.h"

namespace dulo::test {
namespace {

// One expectation: the command to choose, the state of the advanced switch, and the names of the
// rows that must then be displayed, in order.
struct RowsCase {
  const char* command;
  bool advanced;
  std::vector<std::string> rows;
};

TEST(OptionsPaneRows, EachCommandShowsItsRowsInTableOrder) {
  const std::vector<RowsCase> cases = {
      {"Create recovery data", false, {"level", "output", "sha256"}},
      {"Create recovery data",
       true,
       {"level", "segment", "block", "threads", "memory", "output", "sha256", "quiet"}},
      {"Verify", false, {"sha256"}},
      {"Verify",
       true,
       {"threads", "shift", "no-gap-scan", "exhaustive", "force", "sha256", "quiet"}},
      {"Repair", false, {"output", "from"}},
      {"Repair",
       true,
       {"threads", "memory", "output", "from", "shift", "no-gap-scan", "exhaustive", "no-pad",
        "in-place", "no-backup", "force", "quiet"}},
      {"SHA-256", false, {"output", "write", "check"}},
      {"SHA-256", true, {"output", "write", "check", "quiet"}},
      {"Info", false, {"segments"}},
      {"Info", true, {"exhaustive", "segments"}},
      {"Check recovery data", false, {"segments"}},
      {"Check recovery data", true, {"threads", "segments", "quiet"}},
  };
  // A single driver goes through the whole table, so the test also covers the change from one
  // command's rows to the next: rows left over from an earlier case would fail the comparison.
  FrameDriver driver;
  for (const RowsCase& c : cases) {
    // The switch is set while the previous case's command is still chosen. The third case, for
    // example, turns advanced off with "Create recovery data" showing and only then moves to
    // "Verify".
    driver.setAdvanced(c.advanced);
    driver.chooseCommand(c.command);
    // Comparing whole vectors checks order and count as well as names, so an additional row fails
    // just like a missing one.
    EXPECT_EQ(driver.rowNames(), c.rows) << c.command << (c.advanced ? " advanced" : "");
  }
}

TEST(OptionsPaneRows, NumberRowsStartAsTheTableSaysInOneColumn) {
  struct Case {
    const char* command;
    const char* row;
    bool hasEnable;  // no GUI default: a check box switches the option on
    // Kept as text even for spin controls, so that both kinds of value can be compared in one way.
    const char* value;
  };
  const Case cases[] = {
      {"Create recovery data", "level", false, "5"}, {"Create recovery data", "segment", true, "1"},
      {"Create recovery data", "block", true, "1"},  {"Create recovery data", "threads", true, "1"},
      {"Create recovery data", "memory", true, "1"}, {"Verify", "shift", true, "0"},
  };
  FrameDriver driver;
  driver.setAdvanced(true);
  for (const Case& c : cases) {
    driver.chooseCommand(c.command);
    // Looked up after the command is chosen, since a row that is not displayed comes back as null.
    const OptionsPane::Row* row = driver.row(c.row);
    ASSERT_NE(row, nullptr) << c.row;
    EXPECT_EQ(row->enable != nullptr, c.hasEnable) << c.row;
    wxWindow* value = FrameDriver::valueControl(*row);
    // Shift keeps its value in a text control and the other rows of this table use a spin control,
    // whose number is formatted first: 5 becomes "5".
    const wxString shown =
        row->spin ? wxString::Format("%d", row->spin->GetValue()) : row->text->GetValue();
    EXPECT_EQ(shown, c.value) << c.row;
    // A value waits disabled until its option is switched on.
    EXPECT_EQ(value->IsEnabled(), !c.hasEnable) << c.row;
  }
  // The labels line up in one column and the values in the next.
  driver.chooseCommand("Create recovery data");
  std::vector<int> labelWidths;
  std::vector<int> valueWidths;
  // Of the eight rows displayed here, the five number rows have a label. Output, sha256 and quiet
  // are passed over, and must be, because the loop goes on to use the spin control without a null
  // check.
  for (const OptionsPane::Row& row : driver.frame().options()->displayedRows()) {
    if (row.label == nullptr) continue;
    labelWidths.push_back(row.label->GetMinSize().GetWidth());
    valueWidths.push_back(row.spin->GetMinSize().GetWidth());
  }
  // Stops the test if rows are missing, and so also guards the [0] accesses below against an empty
  // vector.
  ASSERT_EQ(labelWidths.size(), 5u);
  // One width each, at least the widest best width (not left to the toolkit).
  EXPECT_EQ(std::set<int>(labelWidths.begin(), labelWidths.end()), std::set<int>{labelWidths[0]});
  // A set drops duplicates, so it equals a set of one element only if the widths agree: {70, 70,
  // 70} becomes {70}, while {70, 72} stays two elements.
  EXPECT_EQ(std::set<int>(valueWidths.begin(), valueWidths.end()), std::set<int>{valueWidths[0]});
  EXPECT_GE(labelWidths[0], driver.row("threads")->label->GetBestSize().GetWidth());
  // A window without a minimum size reports -1, so equal widths alone would not prove that a width
  // had been set.
  EXPECT_GT(valueWidths[0], 0);
}

TEST(OptionsPaneRows, UncheckingAnOptionKeepsItsValueForLater) {
  FrameDriver driver;
  driver.setAdvanced(true);
  // No command has been chosen yet: the window starts on "Create recovery data", which the "dulo
  // create" lines below rely on.
  driver.check("threads", true);
  EXPECT_TRUE(driver.row("threads")->spin->IsEnabled());
  driver.spin("threads", 8);
  driver.check("threads", false);
  EXPECT_EQ(driver.commandLine(), "dulo create '<file>'");
  EXPECT_FALSE(driver.row("threads")->spin->IsEnabled());
  // The control still shows 8 although the line has dropped the option; this is what lets the
  // second check bring back 8 and not the starting value 1.
  EXPECT_EQ(driver.row("threads")->spin->GetValue(), 8);
  driver.check("threads", true);
  EXPECT_EQ(driver.commandLine(), "dulo create --threads 8 '<file>'");

  driver.chooseCommand("Verify");
  driver.check("shift", true);
  driver.type("shift", "-512");
  driver.check("shift", false);
  EXPECT_FALSE(driver.row("shift")->text->IsEnabled());
  // Threads was set under the create command and shows up here because both commands have that row
  // and share its remembered value. Only shift has been unchecked.
  EXPECT_EQ(driver.commandLine(), "dulo verify --threads 8 '<file>'");
  driver.check("shift", true);
  EXPECT_EQ(driver.commandLine(), "dulo verify --threads 8 --shift -512 '<file>'");
}

// One edit and the line it must give. The name is used only in the failure message, to tell apart
// cases that expect the same line.
struct LineCase {
  const char* name;
  const char* command;
  bool advanced;
  // Runs after the command and the advanced switch are set, so it can rely on the rows of that
  // command being displayed.
  std::function<void(FrameDriver&)> edit;
  const char* line;
};

TEST(OptionsPaneLine, EditsShowInTheCommandLineBox) {
  const std::vector<LineCase> cases = {
      {"nothing set", "Create recovery data", false, [](FrameDriver&) {}, "dulo create '<file>'"},
      {"level at its default", "Create recovery data", false,
       [](FrameDriver& d) { d.spin("level", 5); }, "dulo create '<file>'"},
      {"level 6", "Create recovery data", false, [](FrameDriver& d) { d.spin("level", 6); },
       "dulo create --level 6 '<file>'"},
      {"threads checked", "Create recovery data", true,
       [](FrameDriver& d) { d.check("threads", true); }, "dulo create --threads 1 '<file>'"},
      {"threads checked and set", "Check recovery data", true,
       [](FrameDriver& d) {
         // The option is switched on before its value is set, the order a user has to follow,
         // because the spin control is disabled until then.
         d.check("threads", true);
         d.spin("threads", 8);
       },
       "dulo scrub --threads 8 '<file>'"},
      {"threads unchecked again", "Create recovery data", true,
       [](FrameDriver& d) {
         d.check("threads", true);
         // Unchecking must remove the option altogether, not leave --threads 1 behind.
         d.check("threads", false);
       },
       "dulo create '<file>'"},
      {"segment and block", "Create recovery data", true,
       [](FrameDriver& d) {
         d.check("segment", true);
         d.spin("segment", 64);
         d.check("block", true);
         d.spin("block", 1024);
       },
       "dulo create --segment 64 --block 1024 '<file>'"},
      {"shift -4096", "Verify", true,
       [](FrameDriver& d) {
         d.check("shift", true);
         d.type("shift", "-4096");
       },
       "dulo verify --shift -4096 '<file>'"},
      {"shift not a number", "Verify", true,
       [](FrameDriver& d) {
         // Text that is only partly a number counts as no number: "12a" must not turn into --shift
         // 12, even though the option is checked.
         d.check("shift", true);
         d.type("shift", "12a");
       },
       "dulo verify '<file>'"},
      {"shift with a blank", "Repair", true,
       [](FrameDriver& d) {
         // The trailing blank is not trimmed from a number, unlike the blanks around a path in
         // output or from, so "5 " leaves the option out.
         d.check("shift", true);
         d.type("shift", "5 ");
       },
       "dulo repair '<file>'"},
      {"shift empty", "Verify", true,
       [](FrameDriver& d) {
         d.check("shift", true);
         // An empty box is not zero: no --shift appears, while the last case shows that a typed 0
         // is passed on.
         d.type("shift", "");
       },
       "dulo verify '<file>'"},
      {"shift beyond its range", "Verify", true,
       [](FrameDriver& d) {
         d.check("shift", true);
         // This value still fits a signed 64-bit integer, whose maximum is about 9.2e18, but lies
         // above the accepted limit of 1152921504606846976. The case therefore tests the range
         // check and not an overflow in parsing.
         d.type("shift", "2000000000000000000");
       },
       "dulo verify '<file>'"},
      {"shift typed but unchecked", "Verify", true, [](FrameDriver& d) { d.type("shift", "7"); },
       "dulo verify '<file>'"},
      {"from lines", "Repair", false, [](FrameDriver& d) { d.type("from", "a\n\n  b  \n"); },
       "dulo repair --from a --from b '<file>'"},
      {"from with a joined line", "Repair", false,
       [](FrameDriver& d) { d.type("from", "x\\\ny\nz"); },
       "dulo repair --from $'x\\x0Ay' --from z '<file>'"},
      {"output of blanks", "SHA-256", false, [](FrameDriver& d) { d.type("output", "   "); },
       "dulo hash '<file>'"},
      {"output with a blank", "SHA-256", false,
       [](FrameDriver& d) { d.type("output", " /tmp/my dir "); },
       "dulo hash --output '/tmp/my dir' '<file>'"},
      {"flags", "SHA-256", true,
       [](FrameDriver& d) {
         // Checked in the reverse of the expected order: the line follows the order of the rows,
         // not the order of the clicks.
         d.check("quiet", true);
         d.check("check", true);
         d.check("write", true);
       },
       "dulo hash --write --check --quiet '<file>'"},
      {"repair flags", "Repair", true,
       [](FrameDriver& d) {
         d.check("no-pad", true);
         d.check("force", true);
       },
       "dulo repair --no-pad --force '<file>'"},
      {"segments", "Info", false, [](FrameDriver& d) { d.check("segments", true); },
       "dulo info --segments '<file>'"},
      {"memory budget", "Repair", true,
       [](FrameDriver& d) {
         d.check("memory", true);
         d.spin("memory", 512);
       },
       "dulo repair --memory 512 '<file>'"},
      {"repaired copy with a quote", "Repair", false,
       [](FrameDriver& d) { d.type("output", "/tmp/it's.bin"); },
       "dulo repair --output '/tmp/it'\\''s.bin' '<file>'"},
      {"create into a folder, quiet", "Create recovery data", true,
       [](FrameDriver& d) {
         d.type("output", "/srv/vault");
         d.check("quiet", true);
         d.check("sha256", true);
       },
       "dulo create --output /srv/vault --sha256 --quiet '<file>'"},
      {"alignment flags", "Verify", true,
       [](FrameDriver& d) {
         d.check("exhaustive", true);
         d.check("no-gap-scan", true);
         d.check("force", true);
       },
       "dulo verify --no-gap-scan --exhaustive --force '<file>'"},
      {"in place without backup", "Repair", true,
       [](FrameDriver& d) {
         d.check("in-place", true);
         d.check("no-backup", true);
       },
       "dulo repair --in-place --no-backup '<file>'"},
      {"exhaustive info", "Info", true, [](FrameDriver& d) { d.check("exhaustive", true); },
       "dulo info --exhaustive '<file>'"},
      {"shift of zero is given", "Repair", true,
       [](FrameDriver& d) {
         d.check("shift", true);
         d.type("shift", "0");
       },
       "dulo repair --shift 0 '<file>'"},
  };
  for (const LineCase& c : cases) {
    // A new driver for each case, because option values are remembered across commands and an
    // earlier edit would otherwise show up in a later line.
    FrameDriver driver;
    // Rows such as threads and shift exist only with advanced on, so this has to come before the
    // edit.
    driver.setAdvanced(c.advanced);
    driver.chooseCommand(c.command);
    c.edit(driver);
    EXPECT_EQ(driver.commandLine(), c.line) << c.name;
  }
}

TEST(OptionsPaneLine, ShiftOutsideItsRangeOrNotANumberIsMarked) {
  FrameDriver driver;
  driver.setAdvanced(true);
  driver.chooseCommand("Verify");
  driver.check("shift", true);
  // Taken while the box still holds its starting value "0", which is valid. Read after the bad
  // inputs, it would be the marked colour.
  const wxColour normal = driver.row("shift")->text->GetBackgroundColour();
  // The two long numbers lie one beyond 2^60 and one below -2^60, just outside the limits that the
  // next loop accepts.
  for (const char* bad : {"12a", "", "1152921504606846977", "-1152921504606846977", "5 "}) {
    driver.type("shift", bad);
    EXPECT_NE(driver.row("shift")->text->GetBackgroundColour(), normal) << bad;
  }
  // The limits themselves are valid. The first of these follows directly on "5 ", so it also shows
  // that the mark goes away once the text is good again.
  for (const char* good : {"1152921504606846976", "-1152921504606846976", "0", "-4096"}) {
    driver.type("shift", good);
    EXPECT_EQ(driver.row("shift")->text->GetBackgroundColour(), normal) << good;
  }
}

TEST(OptionsPaneMemory, AdvancedOffDropsTheRowsAndOnRestoresTheirValues) {
  FrameDriver driver;
  driver.setAdvanced(true);
  driver.check("threads", true);
  driver.spin("threads", 12);
  // Level is shown without advanced and has no check box, so its value must stay in the line when
  // the switch goes off.
  driver.spin("level", 9);
  ASSERT_EQ(driver.commandLine(), "dulo create --level 9 --threads 12 '<file>'");
  driver.setAdvanced(false);
  EXPECT_EQ(driver.commandLine(), "dulo create --level 9 '<file>'");
  EXPECT_EQ(driver.row("threads"), nullptr);
  driver.setAdvanced(true);
  // The check mark has to come back together with the number: a restored 12 with the box unchecked
  // would leave --threads out.
  EXPECT_EQ(driver.commandLine(), "dulo create --level 9 --threads 12 '<file>'");
  EXPECT_TRUE(driver.row("threads")->spin->IsEnabled());
}

TEST(OptionsPaneMemory, ValuesAreKeptPerNameAndKindAcrossCommands) {
  FrameDriver driver;
  driver.setAdvanced(true);
  driver.type("output", "/tmp/out");
  driver.check("threads", true);
  driver.spin("threads", 3);
  // SHA-256 has no threads row, so the 3 is missing from its line but must be kept for the
  // commands that follow.
  driver.chooseCommand("SHA-256");
  // The same folder row (output/2) keeps its text.
  EXPECT_EQ(driver.commandLine(), "dulo hash --output /tmp/out '<file>'");
  driver.chooseCommand("Repair");
  // "Write repaired copy to" is another kind of row (output/3): empty.
  EXPECT_EQ(driver.row("output")->text->GetValue(), "");
  EXPECT_EQ(driver.commandLine(), "dulo repair --threads 3 '<file>'");
  driver.chooseCommand("Create recovery data");
  // Passing through the empty output row of Repair must not wipe the text kept for the other kind
  // of output row.
  EXPECT_EQ(driver.commandLine(), "dulo create --threads 3 --output /tmp/out '<file>'");
  driver.chooseCommand("Repair");
  driver.type("from", "a\nb");
  // Info has neither threads nor from, so both values must outlast a command that displays neither
  // of them.
  driver.chooseCommand("Info");
  EXPECT_EQ(driver.commandLine(), "dulo info '<file>'");
  driver.chooseCommand("Repair");
  EXPECT_EQ(driver.commandLine(), "dulo repair --threads 3 --from a --from b '<file>'");
}

TEST(OptionsPaneKeys, NameAndKind) {
  std::vector<std::string> keys;
  for (const OptionDef& def : optionTable()) {
    if (std::string(def.name) == "level" || std::string(def.name) == "output") {
      // The key joins the option's name and the number of its kind with a slash. Values are
      // remembered under that pair, which is why the two kinds of output do not share text.
      keys.push_back(OptionsPane::keyOf(def).utf8_string());
    }
  }
  // The table holds one entry for level and two for output, so a further entry of either name
  // would fail here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"level/1", "output/2", "output/3"}));
}

TEST(CommandChoice, ChoosingACommandLogsItsDescriptionAndAdvancedLogsNothing) {
  FrameDriver driver;
  driver.chooseCommand("SHA-256");
  // The whole console is compared, so this also shows that opening the window logs nothing for the
  // command it starts with.
  EXPECT_EQ(driver.console(), "Hash a file, or write and check a .sha256 sidecar.\n");
  driver.setAdvanced(true);
  EXPECT_EQ(driver.console(), "Hash a file, or write and check a .sha256 sidecar.\n");
  driver.chooseCommand("Info");
  EXPECT_EQ(driver.console(),
            "Hash a file, or write and check a .sha256 sidecar.\nShow what a container protects "
            "and how.\n");
  EXPECT_EQ(driver.commandLine(), "dulo info '<file>'");
}

TEST(CommandChoice, DescriptionStaysReadableOnALightBackground) {
  FrameDriver driver;
  wxTextCtrl* console = driver.frame().consoleControl();
  driver.chooseCommand("Verify");
  wxTextAttr style;
  // Position 1 lies inside the first line of the description. The test stops if the control cannot
  // report a style, since the colour would then mean nothing.
  ASSERT_TRUE(console->GetStyle(1, style));
  const wxColour background = console->GetBackgroundColour();
  // Light means that the three channels average more than 128: (250, 250, 240) adds up to 740,
  // above 384, while (30, 30, 30) adds up to 90.
  const bool light = background.Red() + background.Green() + background.Blue() > 3 * 128;
  // Light grey as given on a dark console; the same hue, darker, on a light one.
  EXPECT_EQ(style.GetTextColour(), light ? wxColour(96, 96, 96) : wxColour(192, 192, 192));
}

}  // namespace
}  // namespace dulo::test
