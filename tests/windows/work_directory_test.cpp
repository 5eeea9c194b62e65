// The self-test's and the bench's own folder on Windows: made and removed
// through the wide calls, so a parent folder with letters outside the ANSI
// code page or a path past the classic 260 characters works like any other.
#include "commands/work_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "windows_fixture.h"

namespace dulo {
namespace {

using test::WindowsFolder;

using WorkDirectoryOnWindows = WindowsFolder;

TEST_F(WorkDirectoryOnWindows, IsMadeAndRemovedInADeepFolderNamedOutsideAscii) {
  const std::string parent = deepFolder();
  std::string made;
  {
    WorkDirectory first(parent, "dulo-x-");
    WorkDirectory second(parent, "dulo-x-");
    made = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(fs::parentDir(first.path()), parent);
    EXPECT_TRUE(fs::isDirectory(first.path()));
    // Its files are made and removed through the same layer.
    const std::string file = fs::join(first.path(), "x.bin");
    File f;
    f.open(file, File::Mode::Create);
    f.writeAt(0, "x", 1);
    f.close();
    EXPECT_TRUE(fs::remove(file));
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(WorkDirectoryOnWindows, AParentThatIsAFileIsAnErrorNamingIt) {
  const std::string parent = at("plain.bin");
  File f;
  f.open(parent, File::Mode::Create);
  f.close();
  try {
    WorkDirectory w(parent, "dulo-x-");
    ADD_FAILURE() << "made a folder inside a file";
  } catch (const Error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("cannot create a working directory in " + parent + ": ", 0), 0u)
        << e.what();
  }
}

}  // namespace
}  // namespace dulo
