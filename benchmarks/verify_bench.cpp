// A verify of a file that lost no byte but has long zeroed runs (a disk that
// returned zeros for bad sectors), against the same verify with
// --no-gap-scan: the search for moved data must cost next to nothing where
// nothing moved. 1 GiB of random bytes in /dev/shm (or $DULO_BENCH_DIR),
// protected with the create command's defaults, then 80 runs of 536,872
// zeroed bytes, one every 25 run lengths from the file's start. Both verifies
// run in this process through the command runner with their defaults, one
// after the other in every iteration, so that a machine busy with other work
// weighs on both alike. Counters: wall and CPU seconds of each (CPU of every
// thread of the process) and their ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/random_file.h"
#include "commands/options.h"
#include "commands/run_command.h"
#include "commands/sink.h"
#include "engine/io/fs.h"

namespace {

constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kRunBytes = 536872;
constexpr std::uint64_t kRuns = 80;
constexpr std::uint64_t kRunEvery = 25 * kRunBytes;

std::string directory() {
  const char* dir = std::getenv("DULO_BENCH_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return dulo::fs::isDirectory("/dev/shm") ? "/dev/shm" : "/tmp";
}

class Silent : public dulo::Sink {
 public:
  void line(const std::string&) override {}
  void warn(const std::string&) override {}
  void progress(const char*, std::uint64_t, std::uint64_t) override {}
};

int runVerify(const std::string& file, bool noGapScan) {
  dulo::Options options;
  options.command = "verify";
  options.input = file;
  options.quiet = true;
  options.noGapScan = noGapScan;
  Silent sink;
  return dulo::runCommand(options, sink);
}

bool zeroRuns(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const std::vector<char> zeros(kRunBytes, 0);
  bool ok = true;
  for (std::uint64_t k = 0; ok && k < kRuns; ++k) {
    ok = ::pwrite(fd, zeros.data(), zeros.size(), off_t(k * kRunEvery)) == ssize_t(zeros.size());
  }
  return ::close(fd) == 0 && ok;
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timed {
  double wall = 0, cpu = 0;
  int code = -1;
};

Timed timeVerify(const std::string& file, bool noGapScan) {
  Timed t;
  const double cpu = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  t.code = runVerify(file, noGapScan);
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = cpuSeconds() - cpu;
  return t;
}

// The sample file and its container, made and damaged once, removed at the end.
class Sample {
 public:
  Sample() : dir_(directory() + "/dulo-verify-bench-" + std::to_string(::getpid())) {
    if (::mkdir(dir_.c_str(), 0700) != 0) return;
    made_ = true;
    dulo::Options create;
    create.command = "create";
    create.input = data();
    create.quiet = true;
    Silent sink;
    ready_ = dulo::bench::writeRandomFile(data(), kFileBytes) &&
             dulo::runCommand(create, sink) == 0 && zeroRuns(data());
  }
  ~Sample() {
    if (!made_) return;
    dulo::fs::remove(data() + ".recovery");
    dulo::fs::remove(data());
    ::rmdir(dir_.c_str());
  }
  bool ready() const { return ready_; }
  std::string data() const { return dir_ + "/data.bin"; }

 private:
  std::string dir_;
  bool made_ = false, ready_ = false;
};

void VerifyZeroedRuns(benchmark::State& state) {
  const Sample sample;
  if (!sample.ready()) {
    state.SkipWithError("cannot write, protect and damage the sample file");
    return;
  }
  Timed searched, unsearched;
  for (auto _ : state) {
    const Timed a = timeVerify(sample.data(), false);
    const Timed b = timeVerify(sample.data(), true);
    // Damaged and repairable, both ways.
    if (a.code != 6 || b.code != 6) {
      state.SkipWithError("verify did not find the file damaged and repairable");
      break;
    }
    searched.wall += a.wall, searched.cpu += a.cpu;
    unsearched.wall += b.wall, unsearched.cpu += b.cpu;
    state.SetIterationTime(a.wall);
  }
  if (state.iterations() > 0 && unsearched.wall > 0) {
    const double n = double(state.iterations());
    state.counters["verify_s"] = searched.wall / n;
    state.counters["no_gap_scan_s"] = unsearched.wall / n;
    state.counters["verify_per_no_gap_scan"] = searched.wall / unsearched.wall;
    state.counters["verify_cpu_s"] = searched.cpu / n;
    state.counters["no_gap_scan_cpu_s"] = unsearched.cpu / n;
    state.counters["cpu_per_no_gap_scan"] = searched.cpu / unsearched.cpu;
  }
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("VerifyCommand/1GiB-80-zeroed-runs", VerifyZeroedRuns)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(9);
  return true;
}();

}  // namespace
