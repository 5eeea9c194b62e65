// A self-test that cannot fail proves nothing: wrong results injected into a
// case's check must turn its line into FAIL with the reason, and the run's
// result into 2.
#include <gtest/gtest.h>

#include <string>

#include "commands/selftest.h"
#include "engine/crc32.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

std::string runCapturing(const detail::SelfTestFaults& faults, const std::string& dir, int& result) {
  ::testing::internal::CaptureStdout();
  result = detail::runSelfTest(dir, false, faults);
  return ::testing::internal::GetCapturedStdout();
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

}  // namespace
}  // namespace dulo
