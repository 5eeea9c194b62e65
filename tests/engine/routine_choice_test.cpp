// The CRC-32 and SHA-256 routine choices are made once per process from the
// processor and the DULO_CRC32 / DULO_SHA256 switches, so each case runs in a
// fresh child process of this test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "support/environment.h"
#include "support/rerun_self.h"

namespace {

std::string choiceLine() {
  return std::string("crc32=") + dulo::crc32Implementation() +
         " sha256=" + dulo::sha256Implementation() + "\n";
}

void flip(const char* name) {
  if (std::getenv(name) != nullptr) {
    dulo::test::removeVariable(name);
  } else {
    dulo::test::setVariable(name, "scalar");
  }
}

// Child mode: report the choices, flip both switches, report again and exit
// before any test runs. Runs during static initialisation, so nothing else in
// the process has touched the routines yet.
const bool kReportedChoice = [] {
  if (std::getenv("DULO_TEST_REPORT_CHOICE") == nullptr) return false;
  std::string out = choiceLine();
  flip("DULO_CRC32");
  flip("DULO_SHA256");
  out += choiceLine();
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

std::string processorCrc32() {
  if (dulo::detail::cpuHasVpclmulAvx512()) return "avx512-vpclmulqdq";
  if (dulo::detail::cpuHasPclmul()) return "sse-pclmulqdq";
  return "slice-by-8";
}

std::string processorSha256() { return dulo::detail::hardwareSha256() ? "sha-ni" : "scalar"; }

struct Case {
  const char* label;
  std::vector<std::string> environment;
  bool crc32Scalar;
  bool sha256Scalar;
};

const Case kCases[] = {
    {"both unset", {"DULO_CRC32", "DULO_SHA256"}, false, false},
    {"both scalar", {"DULO_CRC32=scalar", "DULO_SHA256=scalar"}, true, true},
    {"crc32 only", {"DULO_CRC32=scalar", "DULO_SHA256"}, true, false},
    {"sha256 only", {"DULO_CRC32", "DULO_SHA256=scalar"}, false, true},
    {"empty values", {"DULO_CRC32=", "DULO_SHA256="}, false, false},
    // Values the program refuses before any work (checkOverrides) leave the
    // choice to the processor here.
    {"upper case", {"DULO_CRC32=SCALAR", "DULO_SHA256=Scalar"}, false, false},
    {"trailing space", {"DULO_CRC32=scalar ", "DULO_SHA256=scalar "}, false, false},
    {"other words", {"DULO_CRC32=1", "DULO_SHA256=portable"}, false, false},
};

TEST(RoutineChoice, FollowsTheSwitchesAndIsReadOncePerProcess) {
  for (const Case& c : kCases) {
    std::vector<std::string> env = c.environment;
    env.push_back("DULO_TEST_REPORT_CHOICE=1");
    const dulo::test::ChildRun run = dulo::test::rerunSelf({}, env);
    const std::string expected =
        "crc32=" + (c.crc32Scalar ? std::string("slice-by-8") : processorCrc32()) +
        " sha256=" + (c.sha256Scalar ? std::string("scalar") : processorSha256()) + "\n";
    EXPECT_EQ(run.exitCode, 0) << c.label;
    // The second line comes after both switches were flipped in the child.
    EXPECT_EQ(run.output, expected + expected) << c.label;
  }
}

// The digest and checksum tests pass again with the portable routines forced.
TEST(RoutineChoice, ChecksumTestsPassWithPortableRoutines) {
  const dulo::test::ChildRun run = dulo::test::rerunTests(
      "AllRoutines/Crc32Routine.*/Dispatched:Sha256*:RollingCrc32*:HashFile*:Sidecars*",
      {"DULO_CRC32=scalar", "DULO_SHA256=scalar", "DULO_TEST_REPORT_CHOICE"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("] 0 tests"), std::string::npos) << run.output;
}

}  // namespace
