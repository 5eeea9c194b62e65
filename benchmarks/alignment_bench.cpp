// Lining up a 1 GiB protected file (the default shape: four 256 MiB segments
// of 8 KiB blocks at level 5) with its container: intact (the quick path of
// sampled and edge blocks), with 100 bytes cut out of the middle (the
// cut-only pass) and with 100 bytes inserted into the middle (the
// displacement pass). The files are made once per run under $TMPDIR and
// read from the page cache.
//
// Needs the test fixtures for the container; without them (tests switched
// off) this file adds nothing.
#if __has_include("support/container_image.h")

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/align/alignment_detection.h"
#include "engine/container/params.h"
#include "engine/io/file.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"

namespace {

using dulo::File;

constexpr std::uint64_t kSize = 1ull << 30;
constexpr std::uint64_t kMiddle = kSize / 2 + 12345;  // inside a block
constexpr std::uint64_t kMoved = 100;

struct Files {
  Files();
  dulo::test::TempDir dir;
  std::string intact, cut, inserted, recovery;
};

// Writes `pieces` one after the other as `path`.
void writePieces(const std::string& path,
                 const std::vector<std::pair<const std::uint8_t*, std::uint64_t>>& pieces) {
  File out;
  out.open(path, File::Mode::Create);
  std::uint64_t at = 0;
  for (const auto& [data, length] : pieces) {
    out.writeAt(at, data, length);
    at += length;
  }
}

Files::Files() {
  const std::vector<std::uint8_t> data = dulo::test::patternVector(kSize, 7);
  const dulo::Params params = dulo::Params::choose(kSize, 5, 256u << 20, 0);
  const dulo::test::ContainerImage image(
      data, dulo::test::planSegments(kSize, params.segmentSize, params.blockSize, params.level), 2,
      "intact.bin", params.level, params.blockSize, params.segmentSize);
  recovery = dir.file("data.recovery");
  dulo::test::writeFile(recovery, image.bytes);
  intact = dir.file("intact.bin");
  cut = dir.file("cut.bin");
  inserted = dir.file("inserted.bin");
  const std::vector<std::uint8_t> junk(kMoved, dulo::test::JUNK);
  writePieces(intact, {{data.data(), kSize}});
  writePieces(cut,
              {{data.data(), kMiddle}, {data.data() + kMiddle + kMoved, kSize - kMiddle - kMoved}});
  writePieces(
      inserted,
      {{data.data(), kMiddle}, {junk.data(), kMoved}, {data.data() + kMiddle, kSize - kMiddle}});
}

const Files& files() {
  static const Files made;
  return made;
}

void align(benchmark::State& state, const std::string& (*path)(const Files&),
           std::size_t expectedSpans) {
  const Files& f = files();
  const dulo::Pairing pairing = dulo::resolvePairing(path(f), f.recovery);
  for (auto _ : state) {
    const dulo::Alignment a = dulo::detectAlignment(pairing, nullptr, false, {}, false, false);
    if (a.spans.size() != expectedSpans) {
      state.SkipWithError("the alignment did not come out as expected");
      break;
    }
    benchmark::DoNotOptimize(a);
  }
}

void BM_AlignIntact(benchmark::State& state) {
  align(
      state, [](const Files& f) -> const std::string& { return f.intact; }, 1);
}
void BM_AlignCutInTheMiddle(benchmark::State& state) {
  align(
      state, [](const Files& f) -> const std::string& { return f.cut; }, 2);
}
void BM_AlignInsertInTheMiddle(benchmark::State& state) {
  align(
      state, [](const Files& f) -> const std::string& { return f.inserted; }, 2);
}

BENCHMARK(BM_AlignIntact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignCutInTheMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignInsertInTheMiddle)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
