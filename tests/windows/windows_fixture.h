// A fresh folder for each test on Windows, and the facts about the system
// the tests run on that decide what they can check.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/windows/win_path.h"
#include "support/windows_skip.h"

namespace dulo::test {

// A name with letters outside ASCII and outside every ANSI code page.
inline constexpr const char* kNonAscii =
    "Gr\xc3\xbc\xc3\x9f"
    "e-\xe6\x97\xa5\xe6\x9c\xac";  // Grüße-日本

class WindowsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    const std::string name = "dulo-windows-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fromWide(std::wstring(temp, n)) + name;
    ASSERT_TRUE(CreateDirectoryW(winPath(dir_).c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(winPath(dir_)), ignored);
  }
  std::string at(const std::string& name) const { return dir_ + "\\" + name; }
  const std::string& dir() const { return dir_; }

  // A folder inside the test's folder whose path passes the classic 260
  // characters and whose own name is outside ASCII: folders of 60 letters,
  // then "Grüße-日本".
  std::string deepFolder() const {
    std::string path = dir_;
    while (path.size() < 270) {
      path.append("\\").append(60, 'd');
      EXPECT_TRUE(CreateDirectoryW(winPath(path).c_str(), nullptr)) << path;
    }
    path.append("\\").append(kNonAscii);
    EXPECT_TRUE(CreateDirectoryW(winPath(path).c_str(), nullptr)) << path;
    return path;
  }

 private:
  std::string dir_;
};

inline bool isReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(winPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace dulo::test
