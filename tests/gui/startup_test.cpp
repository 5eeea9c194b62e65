// Start-up of the desktop program: its own command line, the window it opens
// and the files it lists; the real program for what must open no window.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/cmdline.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>

#include "frame_driver.h"
#include "gui/command_line_words.h"
#include "gui/dulo_app.h"
#include "support/in_folder.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

DuloApp& app() { return static_cast<DuloApp&>(*wxTheApp); }

// Parses `args` as the program's command line and opens the main window.
MainFrame* startWith(const std::vector<std::string>& args) {
  DuloApp& application = app();
  application.files.clear();
  wxCmdLineParser parser;
  application.OnInitCmdLine(parser);
  std::vector<std::string> words{"dulo-gui"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // As the program's main hands them to the toolkit.
  const std::vector<wxString> wide = commandLineWords(static_cast<int>(words.size()), argv.data());
  std::vector<wchar_t*> wideArgv;
  for (const wxString& word : wide) wideArgv.push_back(const_cast<wchar_t*>(word.wc_str()));
  wideArgv.push_back(nullptr);
  parser.SetCmdLine(static_cast<int>(wide.size()), wideArgv.data());
  if (parser.Parse(false) != 0 || !application.OnCmdLineParsed(parser)) return nullptr;
  return application.openMainWindow();
}

struct StartCase {
  std::vector<std::string> args;  // "$/" stands for the test folder and its separator
  std::vector<std::string> listed;
  const char* status;
  const char* line;  // "$/" stands for the test folder and its separator
};

std::string expand(std::string text, const std::string& dir) {
  for (size_t at = text.find("$/"); at != std::string::npos;
       at = text.find("$/", at + dir.size())) {
    text.replace(at, 1, dir);
  }
  return text;
}

TEST(GuiStartUp, CommandLineFilesAreListedInOrderWithoutFoldersOrRepeats) {
  TempDir dir;
  writeFile(dir.file("a.bin"), "aaaa");
  writeFile(dir.file("b.bin"), "bb");
  std::filesystem::create_directory(dir.file("dir"));
  const std::vector<StartCase> cases = {
      {{}, {}, "Drop files here, or use Add.", "dulo create '<file>'"},
      {{"$/a.bin"}, {"a.bin"}, "1 file.", "dulo create $/a.bin"},
      {{"$/a.bin", "$/dir", "$/b.bin", "$/a.bin"},
       {"a.bin", "b.bin"},
       "2 files - the line shown is for the first.",
       "dulo create $/a.bin"},
      {{"$/b.bin", "$/./b.bin", "$/a.bin"},
       {"b.bin", "a.bin"},
       "2 files - the line shown is for the first.",
       "dulo create $/b.bin"},
      // Names that are not UTF-8 are kept, each under its own bytes.
      {{"$/bad\xffname.bin", "$/bad\xfename.bin", "$/bad\xffname.bin"},
       {"bad\\xFFname.bin", "bad\\xFEname.bin"},
       "2 files - the line shown is for the first.",
       "dulo create $'$/bad\\xFFname.bin'"},
  };
  for (const StartCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(expand(arg, dir.path()));
    MainFrame* frame = startWith(args);
    ASSERT_NE(frame, nullptr);
    FrameDriver driver(frame);
    EXPECT_EQ(driver.listedNames(), c.listed);
    EXPECT_EQ(driver.status(), c.status);
    EXPECT_EQ(driver.commandLine(), expand(c.line, dir.path()));
  }
}

// One file, however it is spelled, is one row, listed with its folder and
// named on the command line by its whole path.
TEST(GuiStartUp, OneFileGivenSeveralWaysIsOneRowWithItsFolder) {
  TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directory(root + "/data");
  writeFile(root + "/data/a.bin", "aaaa");
  const InFolder here(root + "/data");
  MainFrame* frame = startWith({"a.bin", "./a.bin", root + "/data/a.bin", "../data/a.bin"});
  ASSERT_NE(frame, nullptr);
  FrameDriver driver(frame);
  EXPECT_EQ(driver.listedNames(), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(frame->fileListControl()->GetItemText(0, FileListView::kFolderColumn).utf8_string(),
            root + "/data");
  EXPECT_EQ(driver.status(), "1 file.");
  EXPECT_EQ(driver.commandLine(), "dulo create " + root + "/data/a.bin");
}

TEST(GuiStartUp, WindowStartsOnCreateInNormalModeWithoutProgress) {
  MainFrame* frame = startWith({});
  ASSERT_NE(frame, nullptr);
  FrameDriver driver(frame);
  EXPECT_EQ(frame->GetTitle(), "Corvane Error Correction 1.1.1");
  EXPECT_EQ(frame->commandChoiceControl()->GetStringSelection(), "Create recovery data");
  EXPECT_EQ(frame->commandChoiceControl()->GetCount(), 6u);
  EXPECT_FALSE(frame->advancedControl()->GetValue());
  EXPECT_FALSE(frame->progressShown());
  EXPECT_EQ(frame->fileListControl()->GetColumnCount(), 4);
  EXPECT_EQ(driver.console(), "");
  EXPECT_EQ(wxTheApp->GetVendorName(), "Corvane Works");
  EXPECT_EQ(wxTheApp->GetAppName(), "Corvane Error Correction");
}

TEST(GuiStartUp, UndeclaredOptionIsAParseError) {
  EXPECT_EQ(startWith({"--level", "3"}), nullptr);
  EXPECT_EQ(startWith({"-l"}), nullptr);
}

// The real program: usage text, no window, the toolkit's error exit.
TEST(GuiProgram, HelpAndUnknownOptionsOpenNoWindow) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{"--level", "3", "a.bin"}, "Unknown long option 'level'\n"},
      // A file name that is not UTF-8 reaches the parser, without a warning.
      {{"--help", "bad\xffname.bin"}, ""},
  };
  ProgramRunner runner;
  RunSettings settings = kPlainRun;
  settings.program = DULO_GUI_PROGRAM;
  for (const Case& c : cases) {
    const ProgramResult result = runner.run(c.args, settings);
    EXPECT_EQ(result.exitCode, 255) << c.args[0];
    EXPECT_NE(result.err.find("Usage: dulo-gui [-h] [--verbose] [file...]\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("couldn't be converted"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace dulo::test
