// A repair against the creation of its container, and against par2 repairing
// the same damage at the same redundancy: a 1 GiB file of random bytes in
// /dev/shm (or $DULO_BENCH_DIR) with 1 MiB zeroed in its middle. dulo runs in
// this process through the command runner with its defaults (level 5, 256 MiB
// segments, the automatic thread plan, the default swap to <file>.damaged),
// and again with --in-place on the same damage; par2 runs as whole processes
// (`par2 create -r5`, `par2 repair`), and so does `cp` of the file on the
// same file system, the least a repair that writes a new copy can take. The
// counters give the ratios a repair is held to: repair time / create time,
// repair time / cp time, in-place repair time / cp time and par2 repair time
// / repair time, the processor time of the repair and of cp in the program
// and in the kernel, and the repair's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchmarks/quiet_command.h"
#include "benchmarks/random_file.h"
#include "benchmarks/resident_memory.h"

namespace {

using dulo::bench::runQuiet;

constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kHoleBytes = std::uint64_t{1} << 20;
// The create command's default redundancy, in percent, given to par2 alike.
constexpr std::uint32_t kLevel = 5;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

template <class Action>
double secondsOf(Action&& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double secondsIn(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Wall time and the processor time spent in the program and in the kernel,
// summed over runs: of this process (the repair runs in it) or of the
// processes it waited for (cp).
struct Times {
  double wall = 0, user = 0, system = 0;

  template <class Action>
  void add(int who, Action&& action) {
    rusage before{}, after{};
    ::getrusage(who, &before);
    wall += secondsOf(action);
    ::getrusage(who, &after);
    user += secondsIn(after.ru_utime) - secondsIn(before.ru_utime);
    system += secondsIn(after.ru_stime) - secondsIn(before.ru_stime);
  }
};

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
  const std::string dir =
      dulo::bench::sampleDirectory() + "/dulo-repair-bench-" + std::to_string(::getpid());
  run("rm -rf '" + dir + "' && mkdir -p '" + dir + "/dulo' '" + dir + "/par2'");
  const std::string original = dir + "/original.bin";
  const std::string data = dir + "/dulo/data.bin";
  const std::string peer = dir + "/par2/data.bin";
  if (!dulo::bench::writeRandomFile(original, kFileBytes)) {
    state.SkipWithError("cannot write the sample file");
    return;
  }
  double created = 0, par2Created = 0, par2 = 0;
  Times repaired, inPlace, copied;
  std::uint64_t peakKiB = 0;
  for (auto _ : state) {
    if (!run("cp '" + original + "' '" + data + "' && rm -f '" + data + ".recovery' '" + data +
             ".damaged'")) {
      state.SkipWithError("cannot copy the sample file");
      break;
    }
    int code = -1;
    created += secondsOf([&] { code = runQuiet("create", data); });
    if (code != 0) {
      state.SkipWithError("create failed");
      break;
    }
    if (!punchHole(data)) {
      state.SkipWithError("cannot damage the sample file");
      break;
    }
    bench_memory::ResetPeakResident();
    const double before = repaired.wall;
    repaired.add(RUSAGE_SELF, [&] { code = runQuiet("repair", data); });
    peakKiB = std::max(peakKiB, bench_memory::StatusKiB("VmHWM"));
    const std::string copy = dir + "/dulo/copy.bin";
    copied.add(RUSAGE_CHILDREN, [&] { run("cp '" + original + "' '" + copy + "'"); });
    run("rm -f '" + copy + "' '" + data + ".damaged'");
    state.SetIterationTime(repaired.wall - before);
    if (code != 0 || !run("cmp -s '" + original + "' '" + data + "'")) {
      state.SkipWithError("the repair failed");
      break;
    }
    if (!punchHole(data)) {
      state.SkipWithError("cannot damage the sample file");
      break;
    }
    inPlace.add(RUSAGE_SELF, [&] { code = runQuiet("repair", data, true); });
    if (code != 0 || !run("cmp -s '" + original + "' '" + data + "'")) {
      state.SkipWithError("the repair in place failed");
      break;
    }
    bool prepared = run("cp '" + original + "' '" + peer + "' && rm -f '" + dir + "/par2/'*.par2");
    par2Created += secondsOf([&] {
      prepared = prepared && run("par2 create -q -q -r" + std::to_string(kLevel) + " '" + peer +
                                 ".par2' '" + peer + "' > /dev/null");
    });
    prepared = prepared && punchHole(peer);
    bool ok = false;
    par2 += secondsOf([&] { ok = prepared && run("par2 repair -q -q '" + peer + ".par2' > /dev/null"); });
    if (!ok || !run("cmp -s '" + original + "' '" + peer + "'")) {
      state.SkipWithError("par2 failed");
      break;
    }
  }
  if (state.iterations() > 0 && repaired.wall > 0) {
    const double n = double(state.iterations());
    state.counters["create_s"] = created / n;
    state.counters["repair_s"] = repaired.wall / n;
    state.counters["repair_user_s"] = repaired.user / n;
    state.counters["repair_sys_s"] = repaired.system / n;
    state.counters["in_place_s"] = inPlace.wall / n;
    state.counters["in_place_sys_s"] = inPlace.system / n;
    state.counters["par2_create_s"] = par2Created / n;
    state.counters["par2_repair_s"] = par2 / n;
    state.counters["cp_s"] = copied.wall / n;
    state.counters["cp_sys_s"] = copied.system / n;
    state.counters["repair_per_cp"] = repaired.wall / copied.wall;
    state.counters["in_place_per_cp"] = inPlace.wall / copied.wall;
    state.counters["repair_sys_per_wall"] = repaired.system / repaired.wall;
    state.counters["repair_peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    state.counters["repair_per_create"] = repaired.wall / created;
    state.counters["par2_per_repair"] = par2 / repaired.wall;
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
