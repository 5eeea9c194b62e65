// The commands on files as Windows keeps them: names matched whatever their
// letter case, read-only files, and files other programs hold open.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "platform/windows/file_identity.h"
#include "support/command_run.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "windows_fixture.h"

namespace dulo {
namespace {

using test::isReadOnly;
using test::request;
using test::runFlow;
using test::WindowsFolder;

// Runs create, verify and repair as whole commands and checks their exit codes, error texts,
// warnings and the files they leave. The fixture gives each test a fresh data.bin with its
// container. A test then damages the data or holds a file open through a second handle, runs the
// command and looks at the folder again. Windows checks sharing for each handle, not each process,
// so a handle opened by the test gets in the way just as another program's would.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class CommandsOnWindows : public WindowsFolder {
 protected:
  // data.bin of 300 KB with data.bin.recovery beside it.
  void SetUp() override {
    // The base fixture has to make the folder first, because data() and recovery() build their
    // paths from it.
    WindowsFolder::SetUp();
    original_ = test::patternBytes(300000, 7);
    test::writeFile(data(), original_);
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
    // container made from the intact bytes.
    const test::Outcome created = runFlow(request("create", data()));
    ASSERT_EQ(created.code, 0) << created.error;
  }
  std::string data() const { return at("data.bin"); }
  std::string recovery() const { return at("data.bin.recovery"); }
  const std::string& original() const { return original_; }
  void damage() {
    // Starts from the intact bytes, not from the file, so a second call writes the same damage
    // instead of undoing it. XOR with a nonzero value is certain to change the byte, and the size
    // stays 300000.
    std::string bytes = original_;
    bytes[100000] ^= 0x5A;
    test::writeFile(data(), bytes);
  }
  // Gives INVALID_HANDLE_VALUE when the open is refused. The caller owns the handle and closes it
  // through ScopedHandle.
  HANDLE openOther(const std::string& path, DWORD access, DWORD share) const {
    return CreateFileW(winPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::vector<std::string> names() const { return test::filesIn(dir()); }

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
  // other.bin holds the same bytes as data.bin, so only the name recorded for the container can
  // make verify refuse it.
  ASSERT_TRUE(MoveFileExW(winPath(recovery()).c_str(), winPath(at("other.bin.recovery")).c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(runFlow(request("verify", at("OTHER.BIN"))).error,
            "The recovery file was created for a different file name (use --force to verify "
            "anyway).");
}

TEST_F(CommandsOnWindows, ARepairedReadOnlyFileLeavesNothingBehindAndStaysReadOnly) {
  damage();
  // Set after damage(), which could no longer write to the file once it is read-only.
  ASSERT_TRUE(SetFileAttributesW(winPath(data()).c_str(), FILE_ATTRIBUTE_READONLY));
  const test::Outcome repaired = runFlow(request("repair", data()));
  EXPECT_EQ(repaired.code, 0) << repaired.error;
  EXPECT_EQ(repaired.warnings, std::vector<std::string>{});
  // Compared whole, not printed: a failure would show 300 KB.
  EXPECT_TRUE(test::readFile(data()) == original());
  EXPECT_TRUE(isReadOnly(data()));
  EXPECT_TRUE(isReadOnly(data() + ".damaged"));
  EXPECT_EQ(names(),
            (std::vector<std::string>{"data.bin", "data.bin.damaged", "data.bin.recovery"}));
  // Windows refuses a plain delete of a read-only file, so both attributes are cleared before
  // TearDown removes the folder.
  SetFileAttributesW(winPath(data()).c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(winPath(data() + ".damaged").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(CommandsOnWindows, AnInPlaceRepairWaitsForNoOtherWriter) {
  damage();
  const std::string damaged = test::readFile(data());
  {
    // This writer shares everything, so the refusal has to come from the repair's own demand to be
    // the only writer. The inner scope closes the handle before the second repair.
    ScopedHandle writer(openOther(data(), GENERIC_WRITE, kShareAll));
    ASSERT_TRUE(writer.valid());
    Options options = request("repair", data());
    options.inPlace = true;
    const test::Outcome refused = runFlow(options);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.error, data() + " is open in another program");
    // The refusal must come before the first write: the damaged bytes are still there unchanged.
    EXPECT_TRUE(test::readFile(data()) == damaged);
  }
  Options options = request("repair", data());
  options.inPlace = true;
  const test::Outcome repaired = runFlow(options);
  EXPECT_EQ(repaired.code, 0) << repaired.error;
  EXPECT_TRUE(test::readFile(data()) == original());
}

TEST_F(CommandsOnWindows, ARecoveryFileInUseByAnotherProgramIsNamedAndKept) {
  const std::string before = test::readFile(recovery());
  {
    // Held the way most programs hold a file: without sharing its deletion.
    ScopedHandle other(openOther(recovery(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(other.valid());
    Options options = request("create", data());
    options.level = 10;
    const test::Outcome refused = runFlow(options);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.error, recovery() + " is in use by another program");
  }
  EXPECT_TRUE(test::readFile(recovery()) == before);
  // The listing shows that the refused run also left no half-made container behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "data.bin.recovery"}));
}

}  // namespace
}  // namespace dulo
