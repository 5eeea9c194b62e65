// Peeling evaluation, what seed tuning runs count x trials times per block
// count: generating the N rows of a preset and peeling them with inactivation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/peeling/TesseraV2PeelEvaluate.h"
#include "codec/peeling/TesseraV2PeelingRows.h"
#include "codec/precode/TesseraV2Policy.h"

namespace {

using namespace tessera_v2;

// The preset the policy picks for 4 KiB blocks.
PeelingCodec PresetFor(uint32_t n) { return SelectPeelingCodec(n, 4096); }

void ReportEvaluation(benchmark::State& state, const PeelEvaluation& e) {
  state.counters["inactivated"] = static_cast<double>(e.inactivatedColumns);
  state.counters["redundant"] = static_cast<double>(e.redundantRows);
  state.counters["totalCost"] = static_cast<double>(e.totalCost);
}

// Rows and evaluation together (EvaluatePeeling).
void BM_EvaluatePeeling(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const PeelingCodec codec = PresetFor(n);
  uint64_t seed = 1;
  PeelEvaluation last;
  for (auto _ : state) {
    last = EvaluatePeeling(codec, n, seed++);
    benchmark::DoNotOptimize(last);
  }
  ReportEvaluation(state, last);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The simulation alone, over rows made beforehand.
void BM_EvaluatePeelingRows(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const PeelingCodec codec = PresetFor(n);
  const std::vector<PeelRow> rows = GeneratePeelMatrixRows(codec, n, n, 1);
  PeelEvaluation last;
  for (auto _ : state) {
    last = EvaluatePeelingRows(codec, n, rows);
    benchmark::DoNotOptimize(last);
  }
  ReportEvaluation(state, last);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

BENCHMARK(BM_EvaluatePeeling)->ArgName("N")->Arg(1000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluatePeelingRows)
    ->ArgName("N")
    ->Arg(1000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
