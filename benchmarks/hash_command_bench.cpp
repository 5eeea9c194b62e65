// `dulo hash` on a 1 GiB file in the page cache, side by side with
// `openssl dgst -sha256` and `sha256sum` on the same file: whole processes,
// as a user would time them. The file is read once before the first run so
// that every tool finds it cached.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/random_file.h"

namespace {

constexpr std::size_t kFileBytes = std::size_t{1} << 30;

// Never destroyed, so the exit handler that removes the file can still read it.
const std::string& sampleFile() {
  static const std::string& path = *new std::string([] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                    "/dulo-hash-bench-" + std::to_string(::getpid()) + ".bin";
    dulo::bench::writeRandomFile(p, kFileBytes);
    std::atexit([] { std::remove(sampleFile().c_str()); });
    return p;
  }());
  return path;
}

void timeCommand(benchmark::State& state, const std::string& program, const std::string& args) {
  if (std::system(("command -v '" + program + "' > /dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError((program + " is not installed").c_str());
    return;
  }
  const std::string command = "'" + program + "' " + args + " '" + sampleFile() + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {  // also brings the file into the page cache
    state.SkipWithError((command + " failed").c_str());
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError((command + " failed").c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("HashCommand/dulo-hash/1GiB", timeCommand, DULO_PROGRAM, "hash -q")
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("HashCommand/openssl-dgst/1GiB", timeCommand, "openssl", "dgst -sha256")
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("HashCommand/sha256sum/1GiB", timeCommand, "sha256sum", "")
      ->UseRealTime()
      ->Iterations(2);
  return true;
}();

}  // namespace
