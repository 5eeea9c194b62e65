// Elimination building blocks of the precode solve: peeling the 0/1 rows of
// a real precode system with its N systematic packet rows, and growing a
// GF(256) or packed GF(2) residual basis to full rank.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/elimination/TesseraV2SolvePacked.h"
#include "codec/elimination/TesseraV2SolvePeel.h"
#include "codec/elimination/TesseraV2SolveResidual.h"
#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "galois/gf256.h"

namespace {

using namespace tessera_v2;

// Dense rows, binary rows and packets 0..N-1, in the solver's order.
bool BuildArena(uint32_t n, BinaryEquationArena& arena, uint32_t& columnCount) {
  PrecodeSystem system;
  // The fixed seed makes the matrix depend on n alone, so runs can be compared.
  if (!BuildPrecodeSystem(MakeMixedParams(n, 0x1234), system)) return false;
  const uint32_t extra =
      system.params.denseCount + system.params.binaryCount + system.params.heavyCount;
  const PacketRowConfig config{0x9E3779B9u, 3};
  PacketRowRuntime runtime;
  if (!runtime.Initialize(n, extra, config.packetRowKind)) return false;
  // Offsets hold one entry more than there are rows: row r spans rowOffsets[r] to rowOffsets[r +
  // 1]. Rows of 3 and 2 entries give 0, 3, 5. Only the offsets are reset here, so the caller must
  // pass an arena without columns or row data.
  arena.rowOffsets.assign(1, 0);
  auto append = [&](const std::vector<uint32_t>& row) {
    arena.columns.insert(arena.columns.end(), row.begin(), row.end());
    arena.rowOffsets.push_back(arena.columns.size());
    // Rows carry no block data, as only the structure is peeled, but the entry keeps rowData in
    // step with the rows.
    arena.rowData.push_back(nullptr);
  };
  for (const auto& row : system.denseRows) append(row);
  for (const auto& row : system.binaryRows) append(row);
  for (uint32_t id = 0; id < n; ++id)
    append(GeneratePacketMatrixRowWithRuntime(n, extra, id, config, runtime));
  // Includes the columns counted by heavyCount, although no heavy rows are appended.
  columnCount = n + extra;
  return true;
}

void BM_PeelPrecodeArena(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  BinaryEquationArena arena;
  uint32_t columns = 0;
  if (gf256_init_(2) != 0 || !BuildArena(n, arena, columns)) {
    state.SkipWithError("precode build failed");
    return;
  }
  size_t inactive = 0;
  for (auto _ : state) {
    PeelResult result = PeelBinaryRowsImplementation<true>(columns, arena);
    inactive = result.inactiveColumns.size();
    benchmark::DoNotOptimize(result.peelOrder.data());
  }
  state.counters["inactivated"] = static_cast<double>(inactive);
  // Column entries of the whole arena times iterations; kIsRate divides that by the elapsed time.
  state.counters["entries/s"] = benchmark::Counter(
      static_cast<double>(arena.columns.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeelPrecodeArena)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

// Rows with 0/1 coefficients over K columns (a third of them set), the way
// the solver's binary residual rows look, inserted until full rank.
void BM_InsertResidualRow(benchmark::State& state) {
  const uint32_t K = static_cast<uint32_t>(state.range(0));
  const uint32_t B = static_cast<uint32_t>(state.range(1));
  if (gf256_init_(2) != 0) {
    state.SkipWithError("GF(256) setup failed");
    return;
  }
  // Seeded once outside the loop, so a run is repeatable while each iteration draws different
  // rows.
  std::mt19937 random(K);
  std::vector<uint8_t> matrix(size_t{K} * K), rhs(size_t{K} * B), pivot(K), row(K), block(B);
  for (auto _ : state) {
    // Only the pivot marks and the rank start afresh; matrix and rhs keep the bytes of the
    // previous basis.
    std::fill(pivot.begin(), pivot.end(), 0);
    uint32_t rank = 0;
    PrecodeSolveStats stats;
    // Ends on rank, not on a row count: a row that depends on earlier ones adds no rank, so more
    // than K rows may be drawn.
    while (rank < K) {
      // About one coefficient in three is set, and 1 + random() % 255 lies in 1 to 255, so a set
      // one is never zero.
      for (auto& c : row) c = random() % 3 == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
      for (auto& b : block) b = static_cast<uint8_t>(random());
      InsertResidualRow(row.data(), block.data(), K, B, matrix.data(), rhs.data(), pivot.data(),
                        rank, stats, true, 0xFFFFFFFFu);
    }
  }
  // Counts the right-hand side of the full basis, 64 * 4096 = 262144 bytes per iteration for the
  // smaller case, however many rows were drawn.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * K * B);
}
BENCHMARK(BM_InsertResidualRow)->Args({64, 4096})->Args({256, 4096})->Unit(benchmark::kMillisecond);

void BM_InsertPackedBinaryRow(benchmark::State& state) {
  const uint32_t K = static_cast<uint32_t>(state.range(0));
  const uint32_t B = static_cast<uint32_t>(state.range(1));
  // One bit per column, rounded up to whole words: 256 columns take 4 words, 1024 take 16, and 65
  // would take 2.
  const uint32_t W = (K + 63) / 64;
  std::mt19937_64 random(K);
  std::vector<uint64_t> matrix(size_t{K} * W), row(W);
  std::vector<uint8_t> rhs(size_t{K} * B), pivot(K), block(B);
  for (auto _ : state) {
    std::fill(pivot.begin(), pivot.end(), 0);
    uint32_t rank = 0;
    PrecodeSolveStats stats;
    while (rank < K) {
      // Sets about half the columns. Both registered K are multiples of 64, so no random bit falls
      // beyond the last column; another K would need the spare bits cleared.
      for (auto& w : row) w = random();
      for (auto& b : block) b = static_cast<uint8_t>(random());
      InsertPackedBinaryResidualRow(row.data(), block.data(), K, W, B, matrix.data(), rhs.data(),
                                    pivot.data(), rank, stats, 4096);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * K * B);
}
BENCHMARK(BM_InsertPackedBinaryRow)
    ->Args({256, 4096})
    ->Args({1024, 4096})
    ->Unit(benchmark::kMillisecond);

}  // namespace
