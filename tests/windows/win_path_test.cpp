// The shape of the paths handed to the wide file calls and of the error
// texts put after ": ".
#include <windows.h>

#include <gtest/gtest.h>

#include "engine/io/error.h"
#include "platform/windows/win_path.h"

namespace dulo {
namespace {

// Checks the exact text winPath gives for drive, relative, network and already prefixed paths, and
// the wording osError gives for system codes. Paths come in as UTF-8 and go out as wide strings.
// The expected values are written out in full because the long-path prefix turns off the system's
// own tidying: slashes, ".." and relative parts must be settled before it is added.
TEST(WinPath, GivesDrivePathsTheLongPathPrefixAndBackslashes) {
  EXPECT_EQ(winPath("D:/Data/x.bin"), L"\\\\?\\D:\\Data\\x.bin");
  EXPECT_EQ(winPath("D:\\Data\\x.bin"), L"\\\\?\\D:\\Data\\x.bin");
  // Behind the prefix the system resolves no "..", so it is resolved first.
  EXPECT_EQ(winPath("D:/Data/old/../x.bin"), L"\\\\?\\D:\\Data\\x.bin");
}

TEST(WinPath, MakesRelativePathsFullFirst) {
  wchar_t cwd[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  ASSERT_GT(n, 0u);
  std::wstring expected(cwd, n);
  // Only a drive root such as "D:\" already ends in a backslash; any other current folder needs
  // one before the relative part.
  if (expected.back() != L'\\') expected += L'\\';
  expected += L"relative\\x.bin";
  EXPECT_EQ(winPath("relative/x.bin"), L"\\\\?\\" + expected);
}

TEST(WinPath, UsesTheUncFormForNetworkPathsAndKeepsPrefixedOnes) {
  EXPECT_EQ(winPath("\\\\server\\share\\x.bin"), L"\\\\?\\UNC\\server\\share\\x.bin");
  EXPECT_EQ(winPath("//server/share/x.bin"), L"\\\\?\\UNC\\server\\share\\x.bin");
  EXPECT_EQ(winPath("\\\\?\\D:\\a\\x.bin"), L"\\\\?\\D:\\a\\x.bin");
  // An empty path stays empty and does not turn into the current folder.
  EXPECT_EQ(winPath(""), L"");
}

TEST(WinPath, KeepsNamesOutsideAsciiIntact) {
  // "D:/Grüße/日本.bin"
  EXPECT_EQ(winPath("D:/Gr\xc3\xbc\xc3\x9f"
                    "e/\xe6\x97\xa5\xe6\x9c\xac.bin"),
            L"\\\\?\\D:\\Gr\u00fc\u00dfe\\\u65e5\u672c.bin");
  // The literal is split before the last "e" because a \x escape takes in every hex digit that
  // follows it.
  EXPECT_EQ(fromWide(L"Gr\u00fc\u00dfe"),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  EXPECT_EQ(fromWide(L""), "");
}

TEST(WinPath, RefusesInvalidUtf8) {
  // A byte that never occurs in UTF-8, a two-byte letter cut short, and an encoded surrogate half.
  for (const std::string& bad :
       {std::string("D:/a\xff.bin"), std::string("D:/\xc3"), std::string("x\xed\xa0\x80y")}) {
    try {
      winPath(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "invalid UTF-8 in path: " + bad);
    }
  }
}

// Bit 29 marks codes reserved for applications, so the system has no text for this one.
TEST(OsError, WordsUnknownCodesByNumber) { EXPECT_EQ(osError(0x2ffffff1UL), "error 805306353"); }

TEST(OsError, DropsTheTrailingFullStopAndLineBreak) {
  for (const unsigned long code :
       {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
    const std::string text = osError(code);
    ASSERT_FALSE(text.empty());
    // The numbered form is only for codes without a text, and these common ones have a text.
    EXPECT_NE(text.rfind("error ", 0), 0u) << code << " has a system text";
    const char last = text.back();
    EXPECT_TRUE(last != '.' && last != '\n' && last != '\r' && last != ' ') << text;
  }
}

}  // namespace
}  // namespace dulo
