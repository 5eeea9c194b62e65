// The commands on files as Windows keeps them: names matched whatever their
// letter case.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_run.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "support/temp_dir.h"
#include "windows_fixture.h"

namespace dulo {
namespace {

using test::request;
using test::runFlow;
using test::WindowsFolder;

class CommandsOnWindows : public WindowsFolder {
 protected:
  // data.bin of 300 KB with data.bin.recovery beside it.
  void SetUp() override {
    WindowsFolder::SetUp();
    original_ = test::patternBytes(300000, 7);
    test::writeFile(data(), original_);
    const test::Outcome created = runFlow(request("create", data()));
    ASSERT_EQ(created.code, 0) << created.error;
  }
  std::string data() const { return at("data.bin"); }
  std::string recovery() const { return at("data.bin.recovery"); }
  const std::string& original() const { return original_; }

 private:
  std::string original_;
};

TEST_F(CommandsOnWindows, ANameTypedInAnotherLetterCaseIsTheFilesOwn) {
  // The file system finds data.bin by either spelling; the container was
  // made for the file, not for a spelling of it.
  struct Case {
    const char* created;
    const char* verified;
  };
  for (const Case& c :
       {Case{"data.bin", "DATA.BIN"}, Case{"Data.Bin", "data.bin"}, Case{"DATA.BIN", "Data.BIN"}}) {
    SCOPED_TRACE(std::string(c.created) + " then " + c.verified);
    ASSERT_EQ(runFlow(request("create", at(c.created))).code, 0);
    const test::Outcome verified = runFlow(request("verify", at(c.verified)));
    EXPECT_EQ(verified.code, 0) << verified.error;
    EXPECT_EQ(verified.warnings, std::vector<std::string>{});
  }
  // Another name altogether is still another file's container.
  test::writeFile(at("other.bin"), original());
  ASSERT_TRUE(MoveFileExW(winPath(recovery()).c_str(), winPath(at("other.bin.recovery")).c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(runFlow(request("verify", at("OTHER.BIN"))).error,
            "The recovery file was created for a different file name (use --force to verify "
            "anyway).");
}

}  // namespace
}  // namespace dulo
