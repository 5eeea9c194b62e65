#include "codec/elimination/TesseraV2SolvePeel.h"

#include <algorithm>

namespace tessera_v2 {
namespace {

constexpr uint32_t kMaxColumns = 65535;
constexpr uint32_t kNoRow = 0xFFFFFFFFu;

// Peeling with inactivation. The working state is sized once up front; the
// main loop then only walks it (the ready queue and the heap never grow
// past their reservations).
class Peeler {
 public:
  Peeler(uint32_t columnCount, const BinaryEquationArena& arena, PeelResult& result)
      : columnCount_(columnCount), rowCount_(arena.RowCount()), arena_(arena), result_(result) {}

  void Run() {
    result_.solvingRow.assign(columnCount_, kNotPeeled);
    result_.rowUsed.assign(rowCount_, 0);
    result_.peelOrder.reserve(columnCount_);
    if (!CountRows()) {
      result_ = PeelResult{};
      return;
    }
    BuildIndex();
    if (columnCount_ == 0) return;
    RankColumns();
    SeedDegreeTwoKeys();
    Peel();
  }

 private:
  // The arena's shape is the solver's promise; checking it here costs one
  // compare per entry and keeps a broken arena from indexing out of bounds.
  bool ArenaShapeIsSound() const {
    if (columnCount_ > kMaxColumns) return false;
    if (arena_.rowOffsets.size() != rowCount_ + 1) return false;
    const uint64_t entries = arena_.columns.size();
    uint64_t previous = 0;
    for (size_t row = 0; row <= rowCount_; ++row) {
      const uint64_t offset = arena_.rowOffsets[row];
      if (offset < previous || offset > entries) return false;
      if (row > 0 && offset - previous > kMaxColumns) return false;
      previous = offset;
    }
    return true;
  }

  // Degrees, the first ready rows and the number of rows of each column.
  bool CountRows() {
    if (!ArenaShapeIsSound()) return false;
    degree_.assign(rowCount_, 0);
    columnValue_.assign(rowCount_, 0);
    rowsOfColumn_.assign(columnCount_, 0);
    readyQueue_.reserve(rowCount_);
    std::vector<uint32_t> lastRowSeen(columnCount_, kNoRow);
    for (size_t row = 0; row < rowCount_; ++row) {
      const BinaryEquationView view = arena_[row];
      for (const uint32_t* it = view.begin; it != view.end; ++it) {
        const uint32_t column = *it;
        if (column >= columnCount_ || lastRowSeen[column] == row) return false;
        lastRowSeen[column] = static_cast<uint32_t>(row);
        ++rowsOfColumn_[column];
      }
      degree_[row] = static_cast<uint16_t>(view.size());
      if (view.size() == 1) {
        columnValue_[row] = static_cast<uint16_t>(*view.begin);
        readyQueue_.push_back(static_cast<uint32_t>(row));
      } else if (view.size() >= 2) {
        ++rowsThatReachDegreeTwo_;
      }
    }
    return true;
  }

  // Column-to-rows index; each column's rows come out in increasing order
  // because the rows are walked in order.
  void BuildIndex() {
    indexOffsets_.assign(static_cast<size_t>(columnCount_) + 1, 0);
    for (uint32_t column = 0; column < columnCount_; ++column) {
      indexOffsets_[column + 1] = indexOffsets_[column] + rowsOfColumn_[column];
    }
    const uint64_t nonzeros = indexOffsets_[columnCount_];
    indexRows_.resize(nonzeros);
    std::vector<uint64_t> fill(indexOffsets_.begin(), indexOffsets_.end() - 1);
    for (size_t row = 0; row < rowCount_; ++row) {
      const BinaryEquationView view = arena_[row];
      for (const uint32_t* it = view.begin; it != view.end; ++it) {
        indexRows_[fill[*it]++] = static_cast<uint32_t>(row);
      }
    }
    result_.indexBytes = 4 * nonzeros + 8 * static_cast<uint64_t>(columnCount_) + 8;
    result_.indexAllocations = nonzeros == 0 ? 1 : 2;
  }

  // Buckets by row count (increasing column number within a bucket) and the
  // rank: more rows ranks higher, and among equal counts the lower column
  // number ranks higher.
  void RankColumns() {
    const uint32_t largest = *std::max_element(rowsOfColumn_.begin(), rowsOfColumn_.end());
    bucketStart_.assign(static_cast<size_t>(largest) + 2, 0);
    for (uint32_t column = 0; column < columnCount_; ++column) {
      ++bucketStart_[rowsOfColumn_[column] + 1];
    }
    for (size_t bucket = 1; bucket < bucketStart_.size(); ++bucket) {
      bucketStart_[bucket] += bucketStart_[bucket - 1];
    }
    bucketColumns_.resize(columnCount_);
    std::vector<uint32_t> fill(bucketStart_.begin(), bucketStart_.end() - 1);
    for (uint32_t column = 0; column < columnCount_; ++column) {
      bucketColumns_[fill[rowsOfColumn_[column]]++] = column;
    }
    bucketCursor_.assign(bucketStart_.begin(), bucketStart_.end() - 1);
    scanBucket_ = largest;

    rankOf_.resize(columnCount_);
    columnOfRank_.resize(columnCount_);
    uint32_t rank = 0;
    for (uint32_t bucket = 0; bucket <= largest; ++bucket) {
      for (uint32_t slot = bucketStart_[bucket + 1]; slot > bucketStart_[bucket]; --slot) {
        const uint32_t column = bucketColumns_[slot - 1];
        rankOf_[column] = rank;
        columnOfRank_[rank] = column;
        ++rank;
      }
    }
  }

  void SeedDegreeTwoKeys() {
    known_.assign(columnCount_, 0);
    degreeTwoCount_.assign(columnCount_, 0);
    // Every row pushes two keys at most once: when it first has degree 2.
    heap_.reserve(2 * rowsThatReachDegreeTwo_);
    for (size_t row = 0; row < rowCount_; ++row) {
      if (degree_[row] != 2) continue;
      const BinaryEquationView view = arena_[row];
      for (const uint32_t* it = view.begin; it != view.end; ++it) RaiseDegreeTwoCount(*it);
      columnValue_[row] = static_cast<uint16_t>(view.begin[0] ^ view.begin[1]);
    }
  }

  void RaiseDegreeTwoCount(uint32_t column) {
    ++degreeTwoCount_[column];
    heap_.push_back((static_cast<uint64_t>(degreeTwoCount_[column]) << 32) | rankOf_[column]);
    std::push_heap(heap_.begin(), heap_.end());
  }

  void Peel() {
    unknown_ = columnCount_;
    for (;;) {
      while (readPosition_ < readyQueue_.size()) {
        const uint32_t row = readyQueue_[readPosition_++];
        if (degree_[row] != 1) continue;
        const uint32_t column = columnValue_[row];
        result_.rowUsed[row] = 1;
        result_.solvingRow[column] = row;
        result_.peelOrder.push_back(column);
        if (MarkKnown(column)) return;
      }
      const uint32_t column = ChooseColumnToInactivate();
      result_.inactiveColumns.push_back(column);
      if (MarkKnown(column)) return;
    }
  }

  // Returns true when no unknown column is left.
  bool MarkKnown(uint32_t column) {
    known_[column] = 1;
    for (uint64_t slot = indexOffsets_[column]; slot < indexOffsets_[column + 1]; ++slot) {
      LowerRow(indexRows_[slot], column);
    }
    return --unknown_ == 0;
  }

  // Row `row` has just lost the unknown column `column`.
  void LowerRow(uint32_t row, uint32_t column) {
    switch (degree_[row]) {
      case 0:
        return;
      case 1:
        degree_[row] = 0;  // redundant; skipped when the queue reaches it
        return;
      case 2: {
        const uint32_t remaining = columnValue_[row] ^ column;
        if (degreeTwoCount_[remaining] > 0) --degreeTwoCount_[remaining];
        columnValue_[row] = static_cast<uint16_t>(remaining);
        degree_[row] = 1;
        readyQueue_.push_back(row);
        return;
      }
      case 3: {
        degree_[row] = 2;
        uint32_t value = 0;
        const BinaryEquationView view = arena_[row];
        for (const uint32_t* it = view.begin; it != view.end; ++it) {
          if (known_[*it]) continue;
          value ^= *it;
          RaiseDegreeTwoCount(*it);
        }
        columnValue_[row] = static_cast<uint16_t>(value);
        return;
      }
      default:
        --degree_[row];
        return;
    }
  }

  // The column in the most degree-2 rows (then the higher rank), judged by
  // the largest key that still matches its column's count; keys go stale
  // when a count falls and are dropped only here. Without a current key:
  // the unknown column in the most rows, lowest number first.
  uint32_t ChooseColumnToInactivate() {
    while (!heap_.empty()) {
      const uint64_t key = heap_.front();
      const uint32_t column = columnOfRank_[static_cast<uint32_t>(key)];
      if (!known_[column] && (key >> 32) == degreeTwoCount_[column]) return column;
      std::pop_heap(heap_.begin(), heap_.end());
      heap_.pop_back();
    }
    for (;;) {
      uint32_t& cursor = bucketCursor_[scanBucket_];
      const uint32_t end = bucketStart_[scanBucket_ + 1];
      while (cursor < end && known_[bucketColumns_[cursor]]) ++cursor;
      if (cursor < end) return bucketColumns_[cursor];
      // Some column is still unknown, so a lower bucket holds it.
      --scanBucket_;
    }
  }

  const uint32_t columnCount_;
  const size_t rowCount_;
  const BinaryEquationArena& arena_;
  PeelResult& result_;

  // Per row.
  std::vector<uint16_t> degree_;
  std::vector<uint16_t> columnValue_;  // XOR of the unknown columns at degree 1 or 2
  size_t rowsThatReachDegreeTwo_ = 0;
  // Per column.
  std::vector<uint32_t> rowsOfColumn_;
  std::vector<uint8_t> known_;
  std::vector<uint32_t> degreeTwoCount_;
  std::vector<uint32_t> rankOf_;
  std::vector<uint32_t> columnOfRank_;
  // Column-to-rows index.
  std::vector<uint64_t> indexOffsets_;
  std::vector<uint32_t> indexRows_;
  // Ready rows, first in first out.
  std::vector<uint32_t> readyQueue_;
  size_t readPosition_ = 0;
  // Columns by row count, for the fallback scan.
  std::vector<uint32_t> bucketStart_;
  std::vector<uint32_t> bucketColumns_;
  std::vector<uint32_t> bucketCursor_;
  uint32_t scanBucket_ = 0;
  // Max-heap of (degree-2 count << 32 | rank).
  std::vector<uint64_t> heap_;
  uint32_t unknown_ = 0;
};

}  // namespace

template <bool kInactivate>
PeelResult PeelBinaryRowsImplementation(uint32_t columnCount, const BinaryEquationArena& arena) {
  static_assert(kInactivate, "only peeling with inactivation exists");
  PeelResult result;
  Peeler(columnCount, arena, result).Run();
  return result;
}

template PeelResult PeelBinaryRowsImplementation<true>(uint32_t, const BinaryEquationArena&);

}  // namespace tessera_v2
