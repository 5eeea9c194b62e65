// Verify of a 1 GiB file through the command runner with its defaults (level
// 5, 256 MiB segments, the automatic thread plan): intact, and with its last
// segment damaged to capacity, as many of its data blocks lost as it has
// recovery blocks left, which a repair can still rebuild. The damaged verify
// also asks the codec whether the blocks left rebuild the segment (a solve
// over their ids); its time is held to twice an intact verify's, which is
// what a damaged verify cost before it asked. The sample lives in /dev/shm
// (or $DULO_BENCH_DIR) and is written when the first benchmark runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "benchmarks/quiet_command.h"
#include "benchmarks/random_file.h"
#include "engine/container/container.h"
#include "engine/io/file.h"

namespace {

using dulo::bench::runQuiet;

constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
// Data blocks lost from the damaged segment; its recovery blocks but as many
// are lost too. The last segment: verify judges a segment as soon as it is
// read, while the workers read on, so only the last one's verdict is waited
// for.
constexpr std::uint32_t kLostDataBlocks = 128;
constexpr std::uint32_t kDamagedSegment = 3;

void flipByte(dulo::File& file, std::uint64_t at) {
  std::uint8_t byte = 0;
  file.readAt(at, &byte, 1);
  byte ^= 0xFF;
  file.writeAt(at, &byte, 1);
}

// The protected sample and its damaged twin, made once per process.
struct Samples {
  std::string dir;
  std::string intact;
  std::string damaged;
  bool ok = false;

  Samples() {
    dir = dulo::bench::sampleDirectory() + "/dulo-verify-bench-" + std::to_string(::getpid());
    intact = dir + "/intact/data.bin";
    damaged = dir + "/damaged/data.bin";
    ok = std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/intact' '" + dir + "/damaged'")
                         .c_str()) == 0 &&
         dulo::bench::writeRandomFile(intact, kFileBytes) && runQuiet("create", intact) == 0 &&
         std::system(
             ("cp '" + intact + "' '" + intact + ".recovery' '" + dir + "/damaged/'").c_str()) == 0;
    ok = ok && damage();
  }
  ~Samples() { (void)std::system(("rm -rf '" + dir + "'").c_str()); }

  bool damage() {
    dulo::File container;
    container.open(damaged + ".recovery", dulo::File::Mode::ReadWrite);
    dulo::Container parsed;
    if (!dulo::Container::parse(container, container.size(), parsed)) return false;
    const dulo::Segment& segment = parsed.segments.at(kDamagedSegment);
    dulo::File data;
    data.open(damaged, dulo::File::Mode::ReadWrite);
    for (std::uint32_t j = 0; j < kLostDataBlocks; ++j) {
      flipByte(data, segment.offset + std::uint64_t{j} * segment.blockSize);
    }
    for (std::uint32_t i = kLostDataBlocks; i < segment.recoveryBlocks; ++i) {
      flipByte(container, segment.recoveryOffset + std::uint64_t{i} * segment.blockSize);
    }
    return true;
  }
};

Samples& samples() {
  static Samples made;
  return made;
}

void Verify(benchmark::State& state, bool damaged) {
  Samples& s = samples();
  if (!s.ok) {
    state.SkipWithError("cannot make the samples");
    return;
  }
  const std::string& file = damaged ? s.damaged : s.intact;
  for (auto _ : state) {
    const int code = runQuiet("verify", file);
    if (code != (damaged ? 6 : 0)) {
      state.SkipWithError("unexpected verdict");
      break;
    }
  }
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("VerifyCommand/1GiB/intact",
                               [](benchmark::State& state) { Verify(state, false); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("VerifyCommand/1GiB/one-segment-at-capacity",
                               [](benchmark::State& state) { Verify(state, true); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  return true;
}();

}  // namespace
