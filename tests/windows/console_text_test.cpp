// How the console program's text leaves it on Windows: files and pipes get
// the UTF-8 bytes as they are, and only a console window is written through
// the console's wide interface. What a console window then shows is checked
// by the Windows lane in a real terminal (scripts/windows_terminal.sh): the
// wide path needs a console, which a test program run by the lane has not.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "console/console_sink.h"
#include "console/console_text.h"
#include "windows_fixture.h"

namespace dulo {
namespace {

using test::WindowsFolder;

const std::string kName = std::string(test::kNonAscii) + ".bin";

// Both ends of a pipe, the writing one as a stream.
struct Pipe {
  Pipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 16));
    reader = read;
    // Binary, as the bytes are compared one for one.
    stream =
        _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY), "wb");
  }
  ~Pipe() {
    if (stream != nullptr) std::fclose(stream);
    CloseHandle(reader);
  }
  std::string drain() {
    std::fclose(stream);
    stream = nullptr;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
    return bytes;
  }
  HANDLE reader;
  std::FILE* stream;
};

TEST(ConsoleText, APipeIsNoConsoleWindowAndGetsTheUtf8Bytes) {
  Pipe pipe;
  ASSERT_NE(pipe.stream, nullptr);
  EXPECT_FALSE(isConsoleWindow(pipe.stream));
  EXPECT_TRUE(writeText(pipe.stream, "File: " + kName + "\n"));
  EXPECT_EQ(pipe.drain(), "File: " + kName + "\n");
}

TEST(ConsoleText, TheSinksLinesReachAPipeAsTheyAre) {
  Pipe out;
  Pipe err;
  Console console(out.stream, err.stream, false);
  console.line("Error: File not found: " + kName);
  console.progress("Verifying", 50, 100);
  console.warn(kName + " is odd");
  EXPECT_EQ(out.drain(), "Error: File not found: " + kName + "\nVerifying: 50%\n");
  EXPECT_EQ(err.drain(), "Warning: " + kName + " is odd\n");
}

using ConsoleTextInAFile = WindowsFolder;

TEST_F(ConsoleTextInAFile, AFileIsNoConsoleWindowAndGetsTheUtf8Bytes) {
  const std::string path = at("out.txt");
  std::FILE* file = _wfopen(winPath(path).c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(isConsoleWindow(file));
  EXPECT_TRUE(writeText(file, kName));
  std::fclose(file);
  file = _wfopen(winPath(path).c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  char buffer[64] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buffer, n), kName);
}

}  // namespace
}  // namespace dulo
