// The desktop window's planner over a large file list: it runs after every
// change of the list or of an option, so 10,000 rows must plan in well under
// a frame. The rows are described, not read (no files are made); the
// window's own disk probe is used, on paths that do not exist. Also the
// removal of many selected rows from the list behind the window, which a
// user waits for after pressing Delete: 20,000 rows must go in well under
// half a second, the window's own work included.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/container/container.h"
#include "gui/plan.h"

namespace {

constexpr int kRows = 10000;

// Data file i, in one of 100 folders.
std::string dataPath(int i) {
  return "/nonexistent/d" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".bin";
}

// Half data files in 100 folders, half recovery rows: a quarter of them
// beside their file, a quarter in a folder of their own (paired by name),
// every tenth of those a container under another name (paired by its head).
dulo::FileList mixedList() {
  dulo::FileList list;
  const int files = kRows / 2;
  for (int i = 0; i < files; ++i) {
    list.append(dulo::entryOf(dataPath(i), false, {}));
  }
  for (int i = 0; i < files; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    std::array<std::uint8_t, 16> hash{};
    if (i % 2 == 0) {
      list.append(dulo::entryOf(dataPath(i) + ".recovery", false, {}));
    } else if (i % 10 == 1) {
      dulo::Container::nameHashOf(name, hash.data());
      list.append(dulo::entryOf("/nonexistent/kept/backup" + std::to_string(i) + ".dat", true,
                                hash));
    } else {
      list.append(dulo::entryOf("/nonexistent/kept/" + name + ".recovery", false, {}));
    }
  }
  return list;
}

dulo::FileList dataOnlyList() {
  dulo::FileList list;
  for (int i = 0; i < kRows; ++i) {
    list.append(dulo::entryOf(dataPath(i), false, {}));
  }
  return list;
}

void runPlan(benchmark::State& state, const dulo::FileList& list, dulo::Cmd cmd,
             const dulo::FileProbe& exists = dulo::regularFileExists) {
  for (auto _ : state) {
    dulo::Plan plan = dulo::plan(list, cmd, exists);
    benchmark::DoNotOptimize(plan.items.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

void BM_GuiPlanVerifyMixed10k(benchmark::State& state) {
  static const dulo::FileList list = mixedList();
  runPlan(state, list, dulo::Cmd::Verify);
}
BENCHMARK(BM_GuiPlanVerifyMixed10k)->Unit(benchmark::kMillisecond);

// The same without the disk: what the planning itself costs, apart from the
// look for each data file's own recovery file (2,500 of them here).
void BM_GuiPlanVerifyMixed10kNoDisk(benchmark::State& state) {
  static const dulo::FileList list = mixedList();
  runPlan(state, list, dulo::Cmd::Verify, [](const std::string&) { return false; });
}
BENCHMARK(BM_GuiPlanVerifyMixed10kNoDisk)->Unit(benchmark::kMillisecond);

void BM_GuiPlanCreateDataOnly10k(benchmark::State& state) {
  static const dulo::FileList list = dataOnlyList();
  runPlan(state, list, dulo::Cmd::Create);
}
BENCHMARK(BM_GuiPlanCreateDataOnly10k)->Unit(benchmark::kMillisecond);

void BM_GuiPlanHash10k(benchmark::State& state) {
  static const dulo::FileList list = mixedList();
  runPlan(state, list, dulo::Cmd::Hash);
}
BENCHMARK(BM_GuiPlanHash10k)->Unit(benchmark::kMillisecond);

// Removes `selected` (every `step`-th row) from a list of 20,000 rows; the
// list is built again outside the timing for every round.
void removeRows(benchmark::State& state, std::size_t step) {
  constexpr std::size_t kListed = 20000;
  std::vector<std::size_t> selected;
  for (std::size_t row = 0; row < kListed; row += step) selected.push_back(row);
  for (auto _ : state) {
    state.PauseTiming();
    dulo::FileList list;
    for (std::size_t i = 0; i < kListed; ++i) {
      list.append(dulo::entryOf(dataPath(static_cast<int>(i)), false, {}));
    }
    state.ResumeTiming();
    list.remove(selected);
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(selected.size()));
}

void BM_GuiListRemoveAll20k(benchmark::State& state) { removeRows(state, 1); }
BENCHMARK(BM_GuiListRemoveAll20k)->Unit(benchmark::kMillisecond);

void BM_GuiListRemoveEveryOther20k(benchmark::State& state) { removeRows(state, 2); }
BENCHMARK(BM_GuiListRemoveEveryOther20k)->Unit(benchmark::kMillisecond);

}  // namespace
