// The self-test's run: header, the case groups in their fixed order, summary
// and result.
#include "commands/selftest.h"

#include <chrono>
#include <optional>

#include "commands/selftest_cases.h"
#include "commands/work_directory.h"
#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/io/error.h"
#include "engine/io/sysinfo.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

void printSummary(const Ctx& ctx, bool passed, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double secondsTaken =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
      1e9;
  ctx.sink->line(format("%s: %zu cases, %d failure(s), %.1f s", passed ? "PASSED" : "FAILED",
                        static_cast<std::size_t>(ctx.count), static_cast<int>(ctx.failures),
                        secondsTaken));
}

void runGroups(Ctx& ctx) {
  detail::runCrcCases(ctx);
  detail::runShaCases(ctx);
  detail::runOptionCases(ctx);
  detail::runScrubCase(ctx);
  detail::runDonateCase(ctx);
  detail::runExplicitRecoveryCase(ctx);
  detail::runTableCases(ctx);
}

}  // namespace

int runSelfTest(const std::string& dir, bool verbose, Sink& sink) {
  return detail::runSelfTest(dir, verbose, sink, detail::SelfTestFaults{});
}

namespace detail {

int runSelfTest(const std::string& dir, bool verbose, Sink& sink, const SelfTestFaults& faults) {
  const std::string tempDir = tempDirectory(dir);
  Ctx ctx;
  ctx.verbose = verbose;
  ctx.sink = &sink;
  ctx.faults = &faults;
  // The case files have predictable names and are opened to be truncated;
  // in a shared directory someone else could have put a link there first.
  std::optional<WorkDirectory> own;
  try {
    own.emplace(tempDir, "dulo-selftest-");
    ctx.dir = own->path();
  } catch (const Error& e) {
    ctx.dir = tempDir;
    ctx.dirError = e.what();
  }
  sink.line(format("Self-test (%s %s, %s, crc32: %s, sha256: %s), temp files in %s", sysinfo::os(),
                   sysinfo::arch(), "Tessera V2 profile certified-2026-07", crc32Implementation(),
                   sha256Implementation(), tempDir.c_str()));
  const auto start = std::chrono::steady_clock::now();
  try {
    runGroups(ctx);
  } catch (const Cancelled&) {
    // A cancelled run never reads as passed, even when no case noticed.
    printSummary(ctx, false, start);
    throw;
  }
  printSummary(ctx, ctx.failures == 0, start);
  return ctx.failures == 0 ? 0 : 2;
}

}  // namespace detail
}  // namespace dulo
