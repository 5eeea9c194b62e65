// The real dulo-gui on the test display: it opens its window with a file in
// it, the window draws, and the program ends when told to.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

// Runs a shell command and returns what it printed; `status` gets its exit code.
std::string shell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  status = pclose(pipe);
  return out;
}

TEST(GuiProgramSmoke, OpensItsWindowWithTheFileAndDrawsIt) {
  ProgramRunner runner;
  writeFile(runner.file("photos.tar"), patternBytes(100000));
  RunSettings settings = kPlainRun;
  settings.program = DULO_GUI_PROGRAM;
  RunningProgram program = runner.start({runner.file("photos.tar")}, settings);

  int status = 0;
  // --sync waits until the window exists; the timeout only bounds a failure.
  const std::string window = shell(
      "timeout 60 xdotool search --sync --name '^Corvane Error Correction 1\\.1\\.1$'", status);
  ASSERT_EQ(status, 0) << window;
  ASSERT_FALSE(window.empty());

  // The window is mapped once it is found; a drawn window has many colours
  // (text, frames, buttons), a blank screen one.
  const std::string shot = runner.file("shot.png");
  int colours = 0;
  for (int attempt = 0; attempt < 200 && colours < 16; ++attempt) {
    shell("import -window root '" + shot + "'", status);
    ASSERT_EQ(status, 0);
    const std::string count = shell("convert '" + shot + "' -format '%k' info:", status);
    colours = std::atoi(count.c_str());
  }
  EXPECT_GE(colours, 16);

  program.sendSignal(SIGTERM);
  program.finish();
}

}  // namespace
}  // namespace dulo::test
