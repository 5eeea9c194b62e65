// The environment as Windows keeps it, in UTF-16: a folder named outside the
// ANSI code page (a profile folder named after its user, say) reaches the
// program intact, so its temporary files go there and not into the current
// folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/selftest.h"
#include "engine/io/environment.h"
#include "windows_fixture.h"

namespace dulo {
namespace {

using test::kNonAscii;
using test::WindowsFolder;

// Sets variables as the system and the C runtime both see them, and puts the
// old values back at the end.
class Variables {
 public:
  void set(const wchar_t* name, const std::wstring& value) {
    remember(name);
    // Through the runtime, which also hands the value to the system: its
    // narrow copy then holds what the ANSI code page makes of it.
    ASSERT_EQ(_wputenv_s(name, value.c_str()), 0);
  }
  void setEmpty(const wchar_t* name) {
    remember(name);
    ASSERT_TRUE(SetEnvironmentVariableW(name, L""));
  }
  void remove(const wchar_t* name) {
    remember(name);
    _wputenv_s(name, L"");
    SetEnvironmentVariableW(name, nullptr);
  }
  ~Variables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      _wputenv_s(it->first.c_str(), it->second ? it->second->c_str() : L"");
      SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }

 private:
  void remember(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    saved_.emplace_back(name, n == 0 ? std::nullopt : std::optional<std::wstring>(value));
  }
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

using EnvironmentOnWindows = WindowsFolder;

TEST_F(EnvironmentOnWindows, VariablesComeAsUtf8WhateverTheirLetters) {
  Variables variables;
  variables.set(L"DULO_TEST_VALUE", L"Gr\u00fc\u00dfe-\u65e5\u672c");
  EXPECT_EQ(environmentVariable("DULO_TEST_VALUE"), std::optional<std::string>(kNonAscii));
  variables.setEmpty(L"DULO_TEST_VALUE");
  EXPECT_EQ(environmentVariable("DULO_TEST_VALUE"), std::optional<std::string>(""));
  variables.remove(L"DULO_TEST_VALUE");
  EXPECT_EQ(environmentVariable("DULO_TEST_VALUE"), std::nullopt);
  // Longer than a first guess at the size.
  const std::wstring longValue(5000, L'\u00fc');
  variables.set(L"DULO_TEST_VALUE", longValue);
  const std::optional<std::string> read = environmentVariable("DULO_TEST_VALUE");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, fromWide(longValue));
}

TEST_F(EnvironmentOnWindows, TemporaryFilesGoToAFolderNamedOutsideTheAnsiCodePage) {
  const std::string folder = deepFolder();
  Variables variables;
  variables.remove(L"TMPDIR");
  variables.set(L"TEMP", toWide(folder));
  variables.remove(L"TMP");
  EXPECT_EQ(tempDirectory(""), folder);
}

}  // namespace
}  // namespace dulo
