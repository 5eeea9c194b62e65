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

 private:
  std::string dir_;
};

}  // namespace dulo::test
