// Checksum throughput: CRC-32 per routine and SHA-256 per block routine over
// 1 MiB buffers, SHA-256 of one file next to `openssl dgst -sha256` on the
// same file in the same run, and the rolling CRC-32 (table build per window
// length, one-byte slides).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/checksum/crc32.h"
#include "engine/checksum/file_hash.h"
#include "engine/checksum/rolling_crc32.h"
#include "engine/checksum/sha256.h"

namespace {

// Times checksum routines over one buffer of pseudo-random bytes, built on first use, which the
// CRC, SHA-256 block and sliding cases read directly and the sample file repeats. The two file
// cases share that temporary file, so both hash the same bytes. Registration happens in the
// initialiser at the end, which asks the library for its routines and passes each one to a common
// benchmark body.
constexpr std::size_t kBuffer = 1 << 20;

// The fixed seed gives the same bytes in each run; one byte is kept of each 64-bit draw.
const std::vector<unsigned char>& randomBuffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> b(kBuffer);
    std::mt19937_64 random(1);
    for (auto& x : b) x = static_cast<unsigned char>(random());
    return b;
  }();
  return buffer;
}

void crc32Routine(benchmark::State& state, dulo::Crc32Fn fn) {
  const auto& buffer = randomBuffer();
  std::uint32_t crc = 0;
  for (auto _ : state) {
    // Each result goes into the next call, so the iterations form one running CRC and depend on
    // each other.
    crc = fn(buffer.data(), buffer.size(), crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void sha256Routine(benchmark::State& state, dulo::detail::Sha256BlocksFn fn) {
  const auto& buffer = randomBuffer();
  std::uint32_t words[8] = {};
  for (auto _ : state) {
    // The count is in 64-byte blocks: 1048576 / 64 = 16384 per call. The state starts at zero and
    // no padding is added, so this times the block routine alone and words is not a real digest.
    fn(words, buffer.data(), buffer.size() / 64);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// One file, hashed here and by openssl, both from the page cache.
constexpr std::size_t kFileBytes = 256u << 20;

// The path lives until the process ends (never destroyed), so the exit
// handler that removes the file can still read it.
const std::string& sampleFile() {
  static const std::string& path = *new std::string([] {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The process id keeps runs going on at the same time from
    // sharing a file.
    std::string p = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                    "/dulo-checksum-bench-" + std::to_string(::getpid()) + ".bin";
    FILE* f = std::fopen(p.c_str(), "wb");
    const auto& buffer = randomBuffer();
    for (std::size_t done = 0; f != nullptr && done < kFileBytes; done += buffer.size())
      std::fwrite(buffer.data(), 1, buffer.size(), f);
    if (f != nullptr) std::fclose(f);
    // atexit takes a plain function pointer, so the handler can't capture p and calls sampleFile()
    // again; by then the static is set and the call just returns it.
    std::atexit([] { std::remove(sampleFile().c_str()); });
    return p;
  }());
  return path;
}

void sha256FileHere(benchmark::State& state) {
  unsigned char digest[32];
  for (auto _ : state) {
    dulo::hashFile(sampleFile(), digest, {});
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.SetLabel(dulo::sha256Implementation());
}

void sha256FileOpenssl(benchmark::State& state) {
  const std::string command = "openssl dgst -sha256 '" + sampleFile() + "' > /dev/null 2>&1";
  if (std::system("openssl version > /dev/null 2>&1") != 0) {
    state.SkipWithError("openssl is not installed");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openssl dgst failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void rollingTables(benchmark::State& state) {
  const auto window = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    dulo::RollingCrc32Tables tables(window);
    benchmark::DoNotOptimize(tables.out);
  }
}

void rollingSlides(benchmark::State& state) {
  const auto& buffer = randomBuffer();
  const std::size_t window = 8192;
  const dulo::RollingCrc32Tables tables(window);
  for (auto _ : state) {
    dulo::RollingCrc32 rolling(tables, buffer.data());
    std::uint32_t fold = 0;
    // The strict bound keeps the entering byte in range: the last p is 1040383, which takes in
    // byte 1048575. That makes 1040384 slides, the byte count reported below.
    for (std::size_t p = 0; p + window < buffer.size(); ++p) {
      rolling.slideForward(buffer[p], buffer[p + window]);
      fold ^= rolling.value();
    }
    benchmark::DoNotOptimize(fold);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (buffer.size() - window)));
}

// Runs during static initialisation, so the cases are registered before main starts. The CRC
// variants come from a run-time list, which fixed BENCHMARK lines could not cover.
const bool kRegistered = [] {
  const dulo::Crc32Variant* variants = nullptr;
  const std::size_t count = dulo::crc32Variants(variants);
  for (std::size_t i = 0; i < count; ++i)
    benchmark::RegisterBenchmark((std::string("Crc32/") + variants[i].name + "/1MiB").c_str(),
                                 crc32Routine, variants[i].fn);
  benchmark::RegisterBenchmark("Sha256/scalar/1MiB", sha256Routine,
                               &dulo::detail::sha256BlocksScalar);
  if (const auto hardware = dulo::detail::hardwareSha256())
    benchmark::RegisterBenchmark((std::string("Sha256/") + hardware->name + "/1MiB").c_str(),
                                 sha256Routine, hardware->fn);
  // Both file cases use wall-clock time because openssl works in a child process, whose CPU time
  // is not counted for this one.
  benchmark::RegisterBenchmark("Sha256File/hashFile/256MiB", sha256FileHere)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("Sha256File/openssl-dgst/256MiB", sha256FileOpenssl)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("RollingCrc32Tables", rollingTables)
      ->Arg(8192)
      ->Arg(std::int64_t(1) << 30);
  benchmark::RegisterBenchmark("RollingCrc32/slideForward/8KiB", rollingSlides);
  return true;
}();

}  // namespace
