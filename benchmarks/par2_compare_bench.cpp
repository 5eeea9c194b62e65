// Creating and verifying the container of a 1 GiB file of random bytes in
// /dev/shm (or $DULO_BENCH_DIR), side by side in one run with Debian's par2
// (`par2 create -r5`, `par2 verify`), with `cat file > /dev/null`, the
// cost of reading the file once, and with that read followed by writing a
// file of the container's length, the least a create can cost; creating the
// container of a 4 GiB file beside the same three. dulo's create runs in a child forked from this
// process with the command layer's defaults (level 5, 256 MiB segments, the
// automatic thread plan) and also on 1 and on 15 threads, which shows how
// creating scales; its verify runs in this process; the other tools run as
// whole processes. Each run reports the peak resident memory of what
// it timed, and each dulo run the cores it kept busy (CPU time over wall
// time) and its CPU time; a 256 MiB file, one segment, shows whether its
// crew uses them all.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "benchmarks/random_file.h"
#include "benchmarks/resident_memory.h"
#include "commands/thread_plan.h"
#include "engine/align/alignment.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/io/fs.h"
#include "engine/io/sysinfo.h"
#include "engine/ops/create.h"
#include "engine/ops/verify.h"

namespace {

constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kLargeFileBytes = std::uint64_t{4} << 30;
constexpr std::uint64_t kOneSegmentBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kSegmentCap = std::uint64_t{256} << 20;

std::string directory() {
  const char* dir = std::getenv("DULO_BENCH_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return dulo::fs::isDirectory("/dev/shm") ? "/dev/shm" : "/tmp";
}

std::string pathFor(std::uint64_t bytes) {
  return directory() + "/dulo-par2-bench-" + std::to_string(::getpid()) + "-" +
         std::to_string(bytes >> 20) + "MiB.bin";
}

void removeSample(std::uint64_t bytes) {
  const std::string s = pathFor(bytes);
  std::remove(s.c_str());
  std::remove((s + ".recovery").c_str());
  std::system(("rm -f '" + s + "'*.par2").c_str());
}

// A sample of `bytes` random bytes, written on first use and removed when
// the program ends. Never destroyed, so the exit handler can still read it.
const std::string& sampleFile(std::uint64_t bytes = kFileBytes) {
  static auto* written = new std::map<std::uint64_t, std::string>;
  const auto found = written->find(bytes);
  if (found != written->end()) return found->second;
  if (written->empty()) {
    std::atexit([] {
      for (const auto& entry : *written) removeSample(entry.first);
    });
  }
  const std::string& path = (*written)[bytes] = pathFor(bytes);
  dulo::bench::writeRandomFile(path, bytes);
  return path;
}

void reportMemory(benchmark::State& state, std::uint64_t peakBytes,
                  std::uint64_t fileBytes = kFileBytes) {
  state.counters["peak_MiB"] = static_cast<double>(peakBytes) / 1048576.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}

// `threads` 0: the automatic plan. Each run is a child process of its own
// (forked, so it runs this build's code), whose peak resident memory is
// that run's alone: in this process the allocator would keep memory freed by
// earlier runs, and it would count as the next run's.
void duloCreate(benchmark::State& state, std::uint64_t fileBytes, std::uint32_t threads) {
  const std::string& file = sampleFile(fileBytes);
  const dulo::Params params = dulo::Params::choose(fileBytes, 5, kSegmentCap, 0);
  const dulo::ThreadPlan plan = dulo::planCreateThreads(threads, fileBytes, params, 0);
  std::uint64_t peak = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        dulo::createRecovery(file, file + ".recovery", dulo::fs::baseName(file), params,
                             plan.threads, {}, 2);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = -1;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("dulo create failed");
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    wall += seconds;
    cpu += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
    peak = std::max<std::uint64_t>(peak, static_cast<std::uint64_t>(usage.ru_maxrss) * 1024);
  }
  state.counters["cores"] = wall > 0 ? cpu / wall : 0;
  state.counters["cpu_s"] =
      cpu / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["threads"] = plan.threads;
  state.counters["plan_MiB"] = static_cast<double>(plan.memory) / 1048576.0;
  reportMemory(state, peak, fileBytes);
}

void duloVerify(benchmark::State& state) {
  const std::string& file = sampleFile();
  if (!dulo::fs::exists(file + ".recovery")) {
    const dulo::Params params = dulo::Params::choose(kFileBytes, 5, kSegmentCap, 0);
    dulo::createRecovery(file, file + ".recovery", dulo::fs::baseName(file), params, 4, {}, 2);
  }
  const dulo::ThreadPlan plan = dulo::planCheckThreads(0);
  bench_memory::ResetPeakResident();
  for (auto _ : state) {
    const dulo::Pairing pairing = dulo::resolvePairing(file);
    const dulo::Report report = dulo::verifyRecovery(
        pairing, dulo::Alignment::identity(pairing.container.fileSize), plan.threads, {});
    if (report.affectedSegments != 0) state.SkipWithError("the file did not verify");
  }
  state.counters["threads"] = plan.threads;
  reportMemory(state, dulo::sysinfo::peakRss());
}

// Runs `command` through /bin/sh in a child process; returns its exit status
// and the peak resident memory of the child and whatever it waited for.
int runChild(const std::string& command, std::uint64_t& peakBytes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  peakBytes = std::max<std::uint64_t>(peakBytes, static_cast<std::uint64_t>(usage.ru_maxrss) * 1024);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Times `command` as a whole process, once untimed first (to have the page
// cache and any files it reads in place); `before` runs untimed ahead of
// every run.
void tool(benchmark::State& state, const std::string& program, const std::string& command,
          const std::string& before, std::uint64_t fileBytes = kFileBytes) {
  // The command names the sample by its path; it is written on first use.
  sampleFile(fileBytes);
  std::uint64_t peak = 0;
  if (runChild("command -v " + program + " > /dev/null 2>&1", peak) != 0) {
    state.SkipWithError((program + " is not installed").c_str());
    return;
  }
  const std::string quiet = command + " > /dev/null 2>&1";
  if ((!before.empty() && runChild(before, peak) != 0) || runChild(quiet, peak) != 0) {
    state.SkipWithError((command + " failed").c_str());
    return;
  }
  peak = 0;
  for (auto _ : state) {
    if (!before.empty()) runChild(before, peak);
    peak = 0;
    const auto start = std::chrono::steady_clock::now();
    if (runChild(quiet, peak) != 0) {
      state.SkipWithError((command + " failed").c_str());
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  reportMemory(state, peak, fileBytes);
}

// The length of the container of a file of `fileBytes` bytes at level 5
// with 256 MiB segments, for files of whole segments.
std::uint64_t containerBytesOf(std::uint64_t fileBytes) {
  const dulo::Params params = dulo::Params::choose(fileBytes, 5, kSegmentCap, 0);
  const std::uint64_t segments = fileBytes / params.segmentSize;
  const std::uint64_t k = params.segmentSize / params.blockSize;
  const std::uint64_t r = dulo::detail::recoveryBlockCount(k, params.level);
  // Head and trail, then per segment its recovery blocks, its table entry
  // and its blocks' CRC-32s.
  return 64 + 88 + segments * (r * params.blockSize + 48 + 4 * (k + r));
}

// What creating a container cannot go below: reading the file once and
// writing a file of the container's length beside it.
void readAndWrite(benchmark::State& state, std::uint64_t fileBytes) {
  const std::string file = pathFor(fileBytes);
  const std::string written = file + ".written";
  std::string command = "cat '";
  command.append(file).append("' > /dev/null && head -c ");
  command.append(std::to_string(containerBytesOf(fileBytes))).append(" /dev/zero > '");
  command.append(written).append("'");
  tool(state, "head", command, "rm -f '" + written + "'", fileBytes);
  std::remove(written.c_str());
}

// Only the paths are known here: a sample is written when the first run
// that needs it starts, so a run of other benchmarks writes none.
const bool kRegistered = [] {
  const std::string f = "'" + pathFor(kFileBytes) + "'";
  benchmark::RegisterBenchmark("Par2Compare/cat/1GiB", tool, "cat", "cat " + f, "", kFileBytes)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("Par2Compare/read-write/1GiB", readAndWrite, kFileBytes)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create/1GiB", duloCreate, kFileBytes, 0)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create-t1/1GiB", duloCreate, kFileBytes, 1)
      ->UseManualTime()
      ->Iterations(2);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create-t15/1GiB", duloCreate, kFileBytes, 15)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create/256MiB", duloCreate, kOneSegmentBytes, 0)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create-t15/256MiB", duloCreate, kOneSegmentBytes,
                               15)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("Par2Compare/dulo-verify/1GiB", duloVerify)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("Par2Compare/par2-create-r5/1GiB", tool, "par2",
                               "par2 create -q -r5 " + f, "rm -f " + f + "*.par2", kFileBytes)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Par2Compare/par2-verify/1GiB", tool, "par2",
                               "par2 verify -q " + f + ".par2", "", kFileBytes)
      ->UseManualTime()
      ->Iterations(1);
  const std::string large = "'" + pathFor(kLargeFileBytes) + "'";
  benchmark::RegisterBenchmark("Par2Compare/cat/4GiB", tool, "cat", "cat " + large, "",
                               kLargeFileBytes)
      ->UseManualTime()
      ->Iterations(2);
  benchmark::RegisterBenchmark("Par2Compare/read-write/4GiB", readAndWrite, kLargeFileBytes)
      ->UseManualTime()
      ->Iterations(2);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create/4GiB", duloCreate, kLargeFileBytes, 0)
      ->UseManualTime()
      ->Iterations(2);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create-t1/4GiB", duloCreate, kLargeFileBytes, 1)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Par2Compare/dulo-create-t15/4GiB", duloCreate, kLargeFileBytes,
                               15)
      ->UseManualTime()
      ->Iterations(2);
  benchmark::RegisterBenchmark("Par2Compare/par2-create-r5/4GiB", tool, "par2",
                               "par2 create -q -r5 " + large, "rm -f " + large + "*.par2",
                               kLargeFileBytes)
      ->UseManualTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
