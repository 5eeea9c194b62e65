// The console sink's output, byte for byte, for sequences of lines, warnings
// and progress reports on a terminal and on a file.
#include "console/console_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dulo {
namespace {

// One call on the sink: a line ('L'), a warning ('W') or a progress report
// ('P', percent of a total of 200 so that the division is exercised).
struct Call {
  char kind;
  const char* text;  // the line or warning, or the progress label
  int percent = 0;
};

struct Case {
  const char* name;
  bool terminal;
  std::vector<Call> calls;
  const char* out;
  const char* err;
};

const Case kCases[] = {
    {"file: one line per ten percent, none for a repeat",
     false,
     {{'P', "Hashing", 3}, {'P', "Hashing", 9}, {'P', "Hashing", 15}, {'P', "Hashing", 15},
      {'P', "Hashing", 42}, {'P', "Hashing", 100}},
     "Hashing: 15%\nHashing: 42%\nHashing: 100%\n",
     ""},
    {"file: a phase finished at its first report shows nothing",
     false,
     {{'P', "Reading", 100}, {'P', "Reading", 100}, {'L', "done"}},
     "done\n",
     ""},
    {"file: after a line the tens start again from nothing",
     false,
     {{'P', "Hashing", 42}, {'L', "x"}, {'P', "Hashing", 45}, {'P', "Hashing", 47}, {'P', "Hashing", 51}},
     "Hashing: 42%\nx\nHashing: 45%\nHashing: 51%\n",
     ""},
    {"terminal: rewritten in place, 100 ends the line",
     true,
     {{'P', "Hashing", 0}, {'P', "Hashing", 7}, {'P', "Hashing", 100}, {'L', "next"}},
     "\rHashing: 0%\rHashing: 7%\rHashing: 100%\nnext\n",
     ""},
    {"terminal: a shorter text wipes out a longer one",
     true,
     {{'P', "Creating recovery data", 55}, {'P', "Hashing", 2}},
     "\rCreating recovery data: 55%\n\rHashing: 2%",
     ""},
    {"terminal: same label, shorter percentage text",
     true,
     {{'P', "Hashing", 10}, {'L', "a"}, {'P', "Hashing", 10}},
     "\rHashing: 10%\na\n\rHashing: 10%",
     ""},
    {"terminal: 100 right after a line is not shown again",
     true,
     {{'P', "Hashing", 50}, {'W', "careful"}, {'P', "Hashing", 100}, {'L', "end"}},
     "\rHashing: 50%\nend\n",
     "Warning: careful\n"},
    {"terminal: a warning ends the open line first",
     true,
     {{'P', "Verifying", 30}, {'W', "odd"}, {'P', "Verifying", 30}},
     "\rVerifying: 30%\n\rVerifying: 30%",
     "Warning: odd\n"},
};

std::string run(const Case& c, std::string& err) {
  char* outBuffer = nullptr;
  char* errBuffer = nullptr;
  std::size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outBuffer, &outSize);
  std::FILE* errStream = open_memstream(&errBuffer, &errSize);
  {
    Console console(out, errStream, c.terminal);
    for (const Call& call : c.calls) {
      if (call.kind == 'L') console.line(call.text);
      if (call.kind == 'W') console.warn(call.text);
      if (call.kind == 'P') console.progress(call.text, static_cast<std::uint64_t>(call.percent) * 2, 200);
    }
  }
  std::fclose(out);
  std::fclose(errStream);
  std::string text(outBuffer, outSize);
  err.assign(errBuffer, errSize);
  std::free(outBuffer);
  std::free(errBuffer);
  return text;
}

TEST(ConsoleSink, WritesExactlyWhatEachSequenceCallsFor) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(run(c, err), c.out);
    EXPECT_EQ(err, c.err);
  }
}

TEST(ConsoleSink, CountsAreCappedAndAnEmptyTotalIsDone) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    Console console(out, out, true);
    console.progress("Steps", 1, 3);                      // 33 %
    console.progress("Steps", ~std::uint64_t{0}, 7);      // past the total, no wrap-around
    console.progress("Empty", 0, 0);                      // a new phase that is already done
    console.progress("Empty", 5, 0);
  }
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "\rSteps: 33%\rSteps: 100%\n");
  std::free(buffer);
}

// A label that does not outlive the call is compared by its text.
TEST(ConsoleSink, LabelsAreComparedByText) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    Console console(out, out, false);
    std::string label = "Reading";
    console.progress(label.c_str(), 25, 100);
    label = std::string("Read") + "ing";
    console.progress(label.c_str(), 36, 100);
  }
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "Reading: 25%\nReading: 36%\n");
  std::free(buffer);
}

// Output that never reached its reader ends the program with 2 and says so
// on standard error, whatever the command's own verdict was; a failure on
// standard error alone, which cannot be said, still gives 2.
TEST(ConsoleSink, AFailedWriteDecidesTheExitCode) {
  struct Case {
    const char* name;
    bool fullOut;
    bool fullErr;
    bool terminal;
    void (*use)(Console&);
    int code;         // the command's own outcome
    int exit;         // what finish() makes of it
    const char* err;  // what standard error holds when it is not full
  };
  const char* const kFull = "Error: write error on standard output: No space left on device\n";
  const Case kCases[] = {
      {"a line", true, false, false, [](Console& c) { c.line("x"); }, 0, 2, kFull},
      {"help text", true, false, false, [](Console& c) { c.text("help\n"); }, 0, 2, kFull},
      {"a repairable verdict", true, false, false, [](Console& c) { c.line("DAMAGED"); }, 6, 2,
       kFull},
      {"beyond repair", true, false, false, [](Console& c) { c.line("beyond"); }, 7, 2, kFull},
      {"a usage error", true, false, false, [](Console& c) { c.line("Error: x"); }, 1, 2, kFull},
      {"progress on a file", true, false, false, [](Console& c) { c.progress("Hashing", 50, 100); },
       0, 2, kFull},
      {"progress on a terminal", true, false, true,
       [](Console& c) { c.progress("Hashing", 5, 100); }, 0, 2, kFull},
      {"nothing written", true, false, false, [](Console&) {}, 6, 6, ""},
      {"a warning", false, true, false, [](Console& c) { c.warn("w"); }, 0, 2, nullptr},
      {"all written", false, false, false,
       [](Console& c) {
         c.line("x");
         c.warn("w");
       },
       7, 7, "Warning: w\n"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    char* errBuffer = nullptr;
    std::size_t errSize = 0;
    std::FILE* out = k.fullOut ? std::fopen("/dev/full", "w") : std::tmpfile();
    std::FILE* err =
        k.fullErr ? std::fopen("/dev/full", "w") : open_memstream(&errBuffer, &errSize);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    int exit = -1;
    {
      Console console(out, err, k.terminal);
      k.use(console);
      exit = console.finish(k.code);
    }
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(exit, k.exit);
    if (!k.fullErr) {
      EXPECT_EQ(std::string(errBuffer, errSize), k.err);
    }
    std::free(errBuffer);
  }
}

}  // namespace
}  // namespace dulo
