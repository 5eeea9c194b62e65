// Peeling with inactivation: the exact column rule on hand-worked systems,
// and a brute-force model of the rule on random systems.
#include "codec/elimination/TesseraV2SolvePeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

namespace tessera_v2 {
namespace {

using Rows = std::vector<std::vector<uint32_t>>;
// Stands in the expected tables for a column that ends up inactive and so has no solving row.
constexpr uint32_t X = kNotPeeled;

// Flattens the rows so that row r covers the entries of columns from rowOffsets[r] up to, but not
// including, rowOffsets[r + 1]. The leading 0 gives one more offset than there are rows: {{0, 1},
// {}, {2}} yields offsets 0, 2, 2, 3, and a system without rows still has one offset.
BinaryEquationArena MakeArena(const Rows& rows) {
  BinaryEquationArena arena;
  arena.rowOffsets.push_back(0);
  for (const auto& row : rows) {
    arena.columns.insert(arena.columns.end(), row.begin(), row.end());
    arena.rowOffsets.push_back(arena.columns.size());
    arena.rowData.push_back(nullptr);
  }
  return arena;
}

struct Case {
  const char* name;
  uint32_t columns;
  Rows rows;
  std::vector<uint32_t> peelOrder;
  std::vector<uint32_t> inactive;
  // Indexed by column, while rowUsed is indexed by row, so the two may differ in length.
  std::vector<uint32_t> solvingRow;
  std::vector<uint8_t> rowUsed;
};

// Each expectation was worked out by hand from the rule: ready rows first
// in first out; otherwise the column in the most degree-2 rows, then in the
// most rows, then the lowest number; with no degree-2 row left, the column
// in the most rows, lowest number first.
const Case kCases[] = {
    {"one row, one column", 1, {{0}}, {0}, {}, {0}, {1}},
    {"two degree-1 rows on one column: the first solves it", 2,
     {{1}, {1}, {0, 1}}, {1, 0}, {}, {2, 0}, {1, 0, 1}},
    {"empty system", 0, {}, {}, {}, {}, {}},
    {"no rows: fallback in column order", 3, {}, {}, {0, 1, 2}, {X, X, X}, {}},
    {"degree-0 row is never used", 2, {{}, {1}, {0, 1}}, {1, 0}, {}, {2, 1}, {0, 1, 1}},
    {"fallback takes the column in most rows, then the heap breaks a tie "
     "by column number",
     5, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}, {0, 3, 4}, {2, 1}, {0, X, X, 1, 2}, {1, 1, 1}},
    {"equal degree-2 counts: more rows beats a lower column number", 4,
     {{0, 1}, {2, 3}, {1, 2, 3}, {2, 3, 1}}, {0, 3}, {1, 2}, {0, X, X, 1}, {1, 1, 0, 0}},
    {"more degree-2 rows beats more rows", 4,
     {{0, 1}, {0, 2}, {1, 2, 3}, {1, 2, 3}}, {1, 2, 3}, {0}, {X, 0, 1, 2}, {1, 1, 1, 0}},
    {"top key of a column peeled meanwhile is dropped", 7,
     {{0, 1}, {0, 2}, {0, 3}, {0}, {4, 5}, {5, 6}, {4, 6}},
     {0, 1, 2, 3, 5, 6}, {4}, {3, 0, 1, 2, X, 4, 6}, {1, 1, 1, 1, 1, 0, 1}},
};

TEST(PeelBinaryRows, ColumnRuleOnSmallSystems) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PeelResult result = PeelBinaryRowsImplementation<true>(c.columns, MakeArena(c.rows));
    EXPECT_EQ(result.peelOrder, c.peelOrder);
    EXPECT_EQ(result.inactiveColumns, c.inactive);
    EXPECT_EQ(result.solvingRow, c.solvingRow);
    EXPECT_EQ(result.rowUsed, c.rowUsed);
  }
}

TEST(PeelBinaryRows, IndexFigures) {
  PeelResult empty = PeelBinaryRowsImplementation<true>(0, MakeArena({}));
  EXPECT_EQ(empty.indexBytes, 8u);
  EXPECT_EQ(empty.indexAllocations, 1u);

  // Six column entries at 4 bytes, four columns at 8 and a fixed 8 come to 64 bytes. The empty
  // system above needs just the fixed 8.
  PeelResult some = PeelBinaryRowsImplementation<true>(4, MakeArena({{0, 1, 2}, {3}, {1, 3}}));
  EXPECT_EQ(some.indexBytes, 4u * 6 + 8u * 4 + 8);
  EXPECT_EQ(some.indexAllocations, 2u);
}

TEST(PeelBinaryRows, BrokenArenaYieldsEmptyLists) {
  struct Broken {
    const char* name;
    uint32_t columns;
    Rows rows;
  };
  // Each arena has the one fault its name gives and is otherwise well formed, so no other fault
  // can explain the empty lists.
  const Broken kBroken[] = {
      {"column out of range", 3, {{0, 3}}},
      {"column repeated in a row", 3, {{1, 2, 1}}},
      {"too many columns", 65536, {{0}}},
  };
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.name);
    const PeelResult result = PeelBinaryRowsImplementation<true>(b.columns, MakeArena(b.rows));
    EXPECT_TRUE(result.peelOrder.empty());
    EXPECT_TRUE(result.inactiveColumns.empty());
  }
  // The columns are valid here; offsets 0, 1, 2 become 0, 5, 2 while the column array holds two
  // entries.
  BinaryEquationArena bad = MakeArena({{0}, {1}});
  bad.rowOffsets[1] = 5;  // past the column array
  EXPECT_TRUE(PeelBinaryRowsImplementation<true>(2, bad).peelOrder.empty());
}

// The rule stated without heaps or buckets: recount everything at every
// choice. Slow, and independent of the bookkeeping it checks.
PeelResult ModelPeel(uint32_t columns, const Rows& rows) {
  PeelResult out;
  out.solvingRow.assign(columns, kNotPeeled);
  out.rowUsed.assign(rows.size(), 0);
  std::vector<uint8_t> known(columns, 0);
  // Counted once over the full rows and not lowered as columns become known: ties on degree-2 rows
  // are settled by these original counts.
  std::vector<uint32_t> rowCount(columns, 0);
  for (const auto& row : rows)
    for (uint32_t c : row) ++rowCount[c];
  auto unknownOf = [&](size_t r) {
    std::vector<uint32_t> left;
    for (uint32_t c : rows[r])
      if (!known[c]) left.push_back(c);
    return left;
  };
  std::deque<size_t> queue;
  // Degree-1 rows start in row order. An empty row never enters the queue, because joining later
  // takes two unknowns.
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].size() == 1) queue.push_back(r);
  uint32_t unknown = columns;
  auto markKnown = [&](uint32_t column) {
    // Rows that drop from two unknowns to one join the queue, in row order.
    std::vector<size_t> dropping;
    // Rows are collected while the column still counts as unknown, so two unknowns here means one
    // after the update. Marking it first would pick the rows that fall from three to two instead.
    for (size_t r = 0; r < rows.size(); ++r) {
      if (std::find(rows[r].begin(), rows[r].end(), column) == rows[r].end()) continue;
      if (unknownOf(r).size() == 2) dropping.push_back(r);
    }
    known[column] = 1;
    for (size_t r : dropping) queue.push_back(r);
    // True once no column is left unknown. The column passed in must still be unknown, or this
    // count would reach zero too early.
    return --unknown == 0;
  };
  // With no column to choose, best would stay kNotPeeled below and index past the arrays.
  if (columns == 0) return out;
  for (;;) {
    bool done = false;
    while (!queue.empty() && !done) {
      const size_t r = queue.front();
      queue.pop_front();
      const auto left = unknownOf(r);
      // A row queued earlier may have solved this row's last column. With rows {1} and {1}, the
      // first solves column 1 and the second is skipped, so its rowUsed stays 0.
      if (left.size() != 1) continue;
      out.rowUsed[r] = 1;
      out.solvingRow[left[0]] = static_cast<uint32_t>(r);
      out.peelOrder.push_back(left[0]);
      done = markKnown(left[0]);
    }
    // Rows still queued when the last column becomes known stay unused.
    if (done) return out;
    // The queue is empty here, so a row has either no unknown or at least two. If none has exactly
    // two, these counts are all 0 and the choice falls to rowCount.
    std::vector<uint32_t> degreeTwo(columns, 0);
    for (size_t r = 0; r < rows.size(); ++r) {
      const auto left = unknownOf(r);
      if (left.size() == 2)
        for (uint32_t c : left) ++degreeTwo[c];
    }
    uint32_t best = kNotPeeled;
    auto better = [&](uint32_t a, uint32_t b) {  // is a preferred to b?
      if (degreeTwo[a] != degreeTwo[b]) return degreeTwo[a] > degreeTwo[b];
      if (rowCount[a] != rowCount[b]) return rowCount[a] > rowCount[b];
      return a < b;
    };
    for (uint32_t c = 0; c < columns; ++c)
      if (!known[c] && (best == kNotPeeled || better(c, best))) best = c;
    // An inactive column counts as known from here on, which can make rows ready. For {0, 1, 2},
    // {1, 2, 3}, {2, 3, 4}, column 2 goes first with three rows; columns 1 and 3 then tie at two
    // degree-2 rows and two rows each, so 1 follows. Rows 0 and 1 are now ready.
    out.inactiveColumns.push_back(best);
    if (markKnown(best)) return out;
  }
}

// Takes the front of a shuffled list of all columns, so no column repeats within a row; a repeat
// would make the arena invalid. Needs at least one column, since the degree is taken modulo the
// smaller of maxDegree and columns.
Rows RandomRows(std::mt19937& random, uint32_t columns, size_t rowCount, uint32_t maxDegree) {
  Rows rows(rowCount);
  std::vector<uint32_t> all(columns);
  for (uint32_t c = 0; c < columns; ++c) all[c] = c;
  for (auto& row : rows) {
    const uint32_t degree = 1 + random() % std::min(maxDegree, columns);
    std::shuffle(all.begin(), all.end(), random);
    row.assign(all.begin(), all.begin() + degree);
  }
  return rows;
}

TEST(PeelBinaryRows, AgreesWithBruteForceModel) {
  const int rounds = std::getenv("DULO_SANITIZED") ? 150 : 600;
  std::mt19937 random(20240611);
  for (int round = 0; round < rounds; ++round) {
    const uint32_t columns = 1 + random() % 40;
    // From no rows up to 2 * columns + 2, so the systems range from too few rows to more than
    // enough.
    const size_t rowCount = random() % (2 * columns + 3);
    const uint32_t maxDegree = 1 + random() % 6;
    const Rows rows = RandomRows(random, columns, rowCount, maxDegree);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const PeelResult got = PeelBinaryRowsImplementation<true>(columns, MakeArena(rows));
    const PeelResult want = ModelPeel(columns, rows);
    ASSERT_EQ(got.peelOrder, want.peelOrder);
    ASSERT_EQ(got.inactiveColumns, want.inactiveColumns);
    ASSERT_EQ(got.solvingRow, want.solvingRow);
    ASSERT_EQ(got.rowUsed, want.rowUsed);
  }
}

TEST(PeelBinaryRows, EveryColumnEndsInExactlyOneList) {
  std::mt19937 random(7);
  const uint32_t columns = 3000;
  const Rows rows = RandomRows(random, columns, 3100, 8);
  const PeelResult result = PeelBinaryRowsImplementation<true>(columns, MakeArena(rows));
  std::vector<int> seen(columns, 0);
  for (uint32_t c : result.peelOrder) ++seen[c];
  for (uint32_t c : result.inactiveColumns) ++seen[c];
  // A column missing from both lists and one listed twice both lower the count of ones, so this
  // single check covers both.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), columns);
  for (uint32_t c : result.peelOrder) {
    const uint32_t row = result.solvingRow[c];
    // Must stop the test on failure, because row indexes rowUsed and rows next.
    ASSERT_LT(row, rows.size());
    EXPECT_EQ(result.rowUsed[row], 1);
    EXPECT_NE(std::find(rows[row].begin(), rows[row].end(), c), rows[row].end());
  }
}

}  // namespace
}  // namespace tessera_v2
