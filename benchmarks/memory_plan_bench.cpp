// Peak memory against the thread plan's figure, for create and for the
// rebuild of a repair, over block sizes from 4 KiB to 64 MiB at 2, 16 and
// 64,000 blocks per segment: the plan must hold what the work takes (peak
// within +25 % of the plan). Each cell is a file of random bytes in
// $DULO_BENCH_DIR (or /tmp: files up to 2 GiB) of two segments, or one where
// two would pass 1 GiB, created on the automatic plan and then, with one
// block of every segment damaged, rebuilt on the repair's automatic plan.
// Every run is a child forked from this process, so that its peak resident
// set is its own; the peak counts from what the child held before the work
// started (its file handles, the container and the report read).
//
// Cells whose segment the container cannot hold (more than 2 GiB), or whose
// plan passes half of this machine's free memory, are skipped with the
// reason. Counters: the plan's threads and MiB, the peak's MiB and the peak
// over the plan.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/random_file.h"
#include "benchmarks/resident_memory.h"
#include "commands/selftest_damage.h"
#include "commands/thread_plan.h"
#include "engine/align/alignment_detection.h"
#include "engine/container/container.h"
#include "engine/container/pairing.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/sysinfo.h"
#include "engine/ops/codec_adapter.h"
#include "engine/ops/create.h"
#include "engine/ops/segment_repair.h"
#include "engine/ops/verify.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// What a container's segment may take at most (the codec's signed 32-bit
// count with the head in front).
constexpr std::uint64_t kMaxSegmentBytes = 2147483583;
constexpr std::uint64_t kTwoSegmentsUpTo = std::uint64_t{1} << 30;

std::string directory() {
  const char* dir = std::getenv("DULO_BENCH_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

// Runs `work` in a child and returns its peak resident bytes beyond what it
// held when the work began, or -1 when the work failed.
template <typename Work>
double peakOfChild(Work&& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    double peak = -1;
    try {
      work([&] {
        bench_memory::ResetPeakResident();
        peak = -static_cast<double>(bench_memory::StatusKiB("VmRSS")) * 1024;
      });
      peak += static_cast<double>(bench_memory::StatusKiB("VmHWM")) * 1024;
    } catch (...) {
      peak = -1;
    }
    const bool sent = ::write(pipe[1], &peak, sizeof peak) == sizeof peak;
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  double peak = -1;
  if (pid < 0 || ::read(pipe[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(pipe[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return peak;
}

dulo::Report verifyOf(const dulo::Pairing& pairing) {
  const dulo::Alignment alignment =
      dulo::detectAlignment(pairing, nullptr, true, dulo::ProgressFn(), false, false);
  return dulo::verifyRecovery(pairing, alignment, dulo::planCheckThreads(0).threads,
                              dulo::ProgressFn());
}

void report(benchmark::State& state, const dulo::ThreadPlan& plan, double peak) {
  const double planned = static_cast<double>(plan.memory);
  state.counters["threads"] = plan.threads;
  state.counters["plan_MiB"] = planned / kMiB;
  state.counters["peak_MiB"] = peak / kMiB;
  state.counters["peak_over_plan"] = planned > 0 ? peak / planned : 0;
  state.SetLabel(peak > 1.25 * planned ? "PEAK MORE THAN 25 % ABOVE THE PLAN" : "within the plan");
}

// Block size 4^(range 0) KiB, range(1) blocks per segment.
void MemoryAgainstPlan(benchmark::State& state) {
  std::uint64_t blockSize = 4096;
  for (std::int64_t i = 0; i < state.range(0); ++i) blockSize *= 4;
  const auto blocks = static_cast<std::uint64_t>(state.range(1));
  const std::uint64_t segment = blockSize * blocks;
  if (segment > kMaxSegmentBytes) {
    state.SkipWithError("skipped: a segment of more than 2 GiB is more than a container holds");
    return;
  }
  const std::uint64_t fileBytes = 2 * segment <= kTwoSegmentsUpTo ? 2 * segment : segment;
  const dulo::Params params{5, static_cast<std::uint32_t>(blockSize), segment};
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  dulo::sysinfo::physicalMemory(total, available);
  dulo::ThreadPlan createPlan;
  try {
    createPlan = dulo::planCreateThreads(0, fileBytes, params, 0);
  } catch (const dulo::UsageError& e) {
    // A machine whose free memory cannot hold even one thread's work refuses
    // the cell as create would; that is a skipped cell, not a failed run.
    state.SkipWithError(("skipped: " + std::string(e.what())).c_str());
    return;
  }
  if (createPlan.memory > available / 2) {
    state.SkipWithError("skipped: the plan passes half of this machine's free memory");
    return;
  }
  const std::string file = directory() + "/dulo-memory-bench-" + std::to_string(::getpid());
  const std::string container = file + ".recovery";
  if (!dulo::bench::writeRandomFile(file, fileBytes)) {
    state.SkipWithError("cannot write the sample file");
    return;
  }
  const bool creates = state.range(2) == 0;
  double peak = -1;
  bool skipped = false;
  dulo::ThreadPlan plan = createPlan;
  for (auto _ : state) {
    peak = peakOfChild([&](auto begin) {
      dulo::wh::init();
      begin();
      dulo::createRecovery(file, container, dulo::fs::baseName(file), params, createPlan.threads,
                           dulo::ProgressFn(), dulo::Container::kFlagSeparate);
    });
    if (!creates && peak >= 0) {
      // One block in the middle of every segment, rebuilt in place.
      const dulo::Pairing pairing = dulo::resolvePairing(file);
      std::vector<dulo::BlockRef> damage;
      for (const dulo::Segment& s : pairing.container.segments) {
        damage.push_back({s.index, s.dataBlocks / 2});
      }
      dulo::damageBlocks(file, pairing.container, damage);
      try {
        plan = dulo::planRepairThreads(0, verifyOf(pairing), 0);
      } catch (const dulo::Error& e) {
        state.SkipWithError(("skipped: " + std::string(e.what())).c_str());
        skipped = true;
        break;
      }
      peak = peakOfChild([&](auto begin) {
        const dulo::Pairing damaged = dulo::resolvePairing(file);
        const dulo::Report found = verifyOf(damaged);
        begin();
        dulo::repairRecovery(damaged, file, found, plan.threads);
      });
    }
  }
  std::remove(file.c_str());
  std::remove(container.c_str());
  if (skipped) return;
  if (peak < 0) {
    state.SkipWithError("the run failed");
    return;
  }
  report(state, plan, peak);
}

void Cells(benchmark::internal::Benchmark* b) {
  b->ArgNames({"block_4KiBx4^", "blocks", "repair"});
  for (const std::int64_t work : {0, 1}) {
    for (const std::int64_t blocks : {2, 16, 64000}) {
      for (std::int64_t size = 0; size <= 7; ++size) b->Args({size, blocks, work});
    }
  }
}

BENCHMARK(MemoryAgainstPlan)->Apply(Cells)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
