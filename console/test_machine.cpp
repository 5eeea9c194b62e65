// The machine of the test build of the program (dulo_test_holds), never part
// of the shipped one: DULO_TEST_MACHINE="<total MiB>,<free MiB>" replaces the
// memory the thread plans see, so that a test of a plan's refusal runs alike
// on a machine of any size. Unset, the system's figures stand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "commands/thread_plan.h"

namespace dulo {
namespace {

void machineFromEnvironment(detail::MachineFacts& facts) {
  const char* given = std::getenv("DULO_TEST_MACHINE");
  if (given == nullptr || *given == '\0') return;
  unsigned long long total = 0;
  unsigned long long available = 0;
  // A test that set the variable wrongly must not pass on the real figures.
  if (std::sscanf(given, "%llu,%llu", &total, &available) != 2) std::abort();
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  facts.memoryTotal = total * kMiB;
  facts.memoryAvailable = available * kMiB;
}

// Installed before main runs; this file is linked into the test build only.
[[maybe_unused]] const bool installed = (g_machineFactsHook = machineFromEnvironment, true);

}  // namespace
}  // namespace dulo
