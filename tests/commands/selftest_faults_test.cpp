// A self-test that cannot fail proves nothing: wrong results injected into a
// case's check must turn its line into FAIL with the reason, and the run's
// result into 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/selftest.h"
#include "engine/crc32.h"
#include "support/capturing_sink.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

std::string runCapturing(const detail::SelfTestFaults& faults, const std::string& dir, int& result) {
  test::CapturingSink sink;
  result = detail::runSelfTest(dir, false, sink, faults);
  return sink.text();
}

// Right everywhere except on 3-byte inputs, where one bit is wrong.
std::uint32_t wrongOnThreeBytes(const void* data, std::size_t length, std::uint32_t start) {
  const std::uint32_t value = detail::crc32SliceBy8(data, length, start);
  return length == 3 ? value ^ 0x10u : value;
}

TEST(SelfTestFaults, AWrongCrcRoutineFailsItsCases) {
  test::TempDir dir;
  detail::SelfTestFaults faults;
  faults.crcKernels = {{"slice-by-8", detail::crc32SliceBy8}, {"broken", wrongOnThreeBytes}};
  faults.runsCase = [](const std::string& name) { return name.rfind("CRC-32", 0) == 0; };
  int result = -1;
  const std::string out = runCapturing(faults, dir.path(), result);
  EXPECT_EQ(result, 2);
  EXPECT_NE(out.find("  CRC-32 (published check values)        FAIL  "
                     "FAILED: broken, \"abc\": got 352441d2, expected 352441c2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  CRC-32 (every length x alignment)      FAIL  "
                     "FAILED: broken, align 0, len 3: got "),
            std::string::npos)
      << out;
  // The routine is right on every other length, so the chaining case passes.
  EXPECT_NE(out.find("  CRC-32 (chaining, 3 MB buffer)         ok    "
                     "3 MB + 30 chained splits across 2 kernel(s)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nFAILED: 4 cases, 2 failure(s), "), std::string::npos) << out;
}

// A damage kind whose prediction disagrees with what verification finds, as
// a broken flip or a broken block count in the engine would make it.
TEST(SelfTestFaults, AWrongDamageCountFailsItsCase) {
  test::TempDir dir;
  detail::SelfTestFaults faults;
  faults.expectedDamage = [](std::uint32_t kind, std::uint64_t expected) {
    return kind == 1 ? expected + 1 : expected;
  };
  faults.runsCase = [](const std::string& name) {
    return name == "2-byte file, one block damaged" || name == "3 MiB, 1 MiB segments, recovery healed";
  };
  int result = -1;
  const std::string out = runCapturing(faults, dir.path(), result);
  EXPECT_EQ(result, 2);
  EXPECT_NE(out.find("\n  2-byte file, one block damaged         FAIL  2 B, 1 seg, K=2..2, R=3, "
                     "bb=1, FAILED: verify found 1 damaged blocks, 2 were damaged\n"),
            std::string::npos)
      << out;
  // Another kind is left alone and still passes.
  EXPECT_NE(out.find("\n  3 MiB, 1 MiB segments, recovery healed ok    3145728 B, 3 seg, "
                     "K=256..256, R=15, bb=4096, 1+2 damaged -> repaired\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nFAILED: 2 cases, 1 failure(s), "), std::string::npos) << out;
  EXPECT_EQ(test::filesIn(dir.path()), std::vector<std::string>{}) << "files left behind";
}

}  // namespace
}  // namespace dulo
