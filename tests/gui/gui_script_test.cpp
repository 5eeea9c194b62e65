// gui.sh, the script that builds the desktop program once and starts it:
// what it says while it builds. A stand-in cmake on the PATH plays the build
// (a real first build takes about a minute), reporting its steps as Ninja
// does, and leaves a stand-in program that says how it was started.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {
namespace {

// Configures by making build.ninja; builds by reporting three steps and
// leaving gui/dulo-gui, or, when the file "fail" is in the build folder,
// by reporting one step and an error. A build with the program in place
// has no work to do.
const char* const kFakeCmake = R"(#!/bin/sh
if [ "$1" = "--build" ]; then
  dir=$2
  if [ -e "$dir/fail" ]; then
    echo "[1/3] Building CXX object gui/CMakeFiles/gui.dir/main_frame.cpp.o"
    echo "main_frame.cpp:1: error: something went wrong"
    exit 1
  fi
  if [ -x "$dir/gui/dulo-gui" ]; then
    echo "ninja: no work to do."
    exit 0
  fi
  echo "[1/3] Building CXX object gui/CMakeFiles/gui.dir/main_frame.cpp.o"
  echo "[2/3] Building CXX object gui/CMakeFiles/dulo-gui.dir/app_main.cpp.o"
  echo "[3/3] Linking CXX executable gui/dulo-gui"
  mkdir -p "$dir/gui"
  printf '#!/bin/sh\necho "dulo-gui started with: $*"\n' >"$dir/gui/dulo-gui"
  chmod +x "$dir/gui/dulo-gui"
  exit 0
fi
while [ $# -gt 0 ]; do
  if [ "$1" = "-B" ]; then mkdir -p "$2" && touch "$2/build.ninja"; fi
  shift
done
)";

TEST(GuiScript, SaysItIsBuildingAndShowsTheStepsOfTheFirstBuild) {
  TempDir dir;
  const std::string bin = dir.file("bin");
  const std::string build = dir.file("build");
  mkdir(bin.c_str(), 0755);
  writeFile(bin + "/cmake", kFakeCmake);
  chmod((bin + "/cmake").c_str(), 0755);
  RunSettings settings = kPlainRun;
  settings.program = "/bin/bash";
  settings.environment = {"PATH=" + bin + ":" + std::getenv("PATH"), "DULO_GUI_BUILD_DIR=" + build};
  const std::string script = std::string(DULO_SOURCE_DIR) + "/gui.sh";
  ProgramRunner runner;

  ProgramResult first = runner.run({script, "a.bin", "b c.bin"}, settings);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out,
            "Building dulo-gui (first start only; about a minute)...\n"
            "...\n"
            "dulo-gui started with: a.bin b c.bin\n");

  // Built already: nothing to say but what the program says.
  ProgramResult again = runner.run({script, "d.bin"}, settings);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "dulo-gui started with: d.bin\n");

  // A failed build shows all it said, and nothing is started.
  writeFile(build + "/fail", "");
  ProgramResult failed = runner.run({script}, settings);
  EXPECT_EQ(failed.exitCode, 2);
  EXPECT_EQ(failed.out, ".\n");
  EXPECT_NE(failed.err.find("main_frame.cpp:1: error: something went wrong\n"), std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("Build failed.\n"), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace dulo::test
