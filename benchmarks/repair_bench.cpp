// A repair against the creation of its container, and against par2 repairing
// the same damage at the same redundancy: a 1 GiB file of random data in
// memory (/dev/shm when there is one), 1 MiB zeroed in its middle, whole
// processes as a user would time them. The counters give the two ratios the
// repair is held to: repair time / create time, and par2 repair time /
// repair time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "random_file.h"

namespace {

constexpr std::size_t kFileBytes = std::size_t{1} << 30;
constexpr std::size_t kHoleBytes = std::size_t{1} << 20;
constexpr int kLevel = 5;  // dulo's default redundancy, in percent

std::string workDir() {
  const char* dir = std::getenv("TMPDIR");
  const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                           : dir != nullptr && *dir != '\0' ? dir
                                                            : "/tmp";
  return base + "/dulo-repair-bench-" + std::to_string(::getpid());
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

double timed(const std::string& command, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = run(command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Zeroes 1 MiB in the middle of the file, in place.
bool punchHole(const std::string& path) {
  return run("dd if=/dev/zero of='" + path + "' bs=1M count=1 seek=" +
             std::to_string(kFileBytes / 2 / kHoleBytes) + " conv=notrunc status=none");
}

void RepairAgainstCreateAndPar2(benchmark::State& state) {
  if (!run("command -v par2 > /dev/null 2>&1")) {
    state.SkipWithError("par2 is not installed");
    return;
  }
  const std::string dir = workDir();
  const std::string dulo = std::string("'") + DULO_PROGRAM + "'";
  run("rm -rf '" + dir + "' && mkdir -p '" + dir + "/dulo' '" + dir + "/par2'");
  const std::string original = dir + "/original.bin";
  const std::string data = dir + "/dulo/data.bin";
  const std::string peer = dir + "/par2/data.bin";
  bench::writeRandomFile(original, kFileBytes);
  double create = 0, repair = 0, par2 = 0;
  for (auto _ : state) {
    bool ok = run("cp '" + original + "' '" + data + "' && rm -f '" + data + ".recovery' '" +
                  data + ".damaged'");
    create += timed(dulo + " create -q '" + data + "' > /dev/null", ok);
    ok = ok && punchHole(data);
    const double repaired = timed(dulo + " repair -q '" + data + "' > /dev/null", ok);
    repair += repaired;
    ok = ok && run("cmp -s '" + original + "' '" + data + "'");
    if (!ok) {
      state.SkipWithError("dulo create or repair failed");
      break;
    }
    ok = run("cp '" + original + "' '" + peer + "' && rm -f '" + dir + "/par2/'*.par2 && par2 create -q -q -r" +
             std::to_string(kLevel) + " '" + peer + ".par2' '" + peer + "' > /dev/null") &&
         punchHole(peer);
    par2 += timed("par2 repair -q -q '" + peer + ".par2' > /dev/null", ok);
    ok = ok && run("cmp -s '" + original + "' '" + peer + "'");
    if (!ok) {
      state.SkipWithError("par2 create or repair failed");
      break;
    }
    state.SetIterationTime(repaired);
  }
  const double n = double(state.iterations());
  if (n > 0) {
    state.counters["create_s"] = create / n;
    state.counters["repair_s"] = repair / n;
    state.counters["par2_repair_s"] = par2 / n;
    state.counters["repair_per_create"] = repair / create;
    state.counters["par2_per_repair"] = par2 / repair;
  }
  run("rm -rf '" + dir + "'");
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("RepairCommand/1GiB-1MiB-zeroed", RepairAgainstCreateAndPar2)
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(2);
  return true;
}();

}  // namespace
