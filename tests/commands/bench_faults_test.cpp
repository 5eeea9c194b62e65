// A bench whose own check finds wrong data must not end as a success: a
// fresh file that does not verify intact, or a repaired copy that does not
// match, gives its marker line and the result 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commands/bench.h"
#include "engine/file.h"
#include "support/capturing_sink.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

// Inverts one byte in the middle of the file.
void flipMiddleByte(const std::string& path) {
  File file;
  file.open(path, File::Mode::ReadWrite);
  const std::uint64_t at = file.size() / 2;
  std::uint8_t byte = 0;
  file.readAt(at, &byte, 1);
  byte = static_cast<std::uint8_t>(~byte);
  file.writeAt(at, &byte, 1);
  file.flush();
}

struct Case {
  const char* name;
  bool damageFresh;     // after create, before verify
  bool damageRepaired;  // after repair, before its check
  const char* marker;   // the line that must appear
};

const Case kCases[] = {
    {"fresh file damaged", true, false, "   DAMAGED?!\n"},
    {"repaired copy damaged", false, true, "        repaired file DOES NOT MATCH\n"},
};

TEST(BenchFaults, WrongDataEndsInTwo) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    BenchOptions options;
    options.dir = dir.path();
    options.size = 8u << 20;
    options.threads = 2;
    detail::BenchFaults faults;
    if (c.damageFresh) faults.afterCreate = flipMiddleByte;
    if (c.damageRepaired) faults.afterRepair = flipMiddleByte;
    test::CapturingSink sink;
    const int result = detail::runBench(options, sink, faults);
    const std::string out = sink.text();
    EXPECT_EQ(result, 2) << out;
    EXPECT_NE(out.find(c.marker), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace dulo
