// Binary peeling with inactivation over the solver's 0/1 equations.
//
// The precode solver gathers its dense, binary and packet rows into one flat
// `BinaryEquationArena` and lets `PeelBinaryRowsImplementation` split the
// columns into peeled ones (each solved by one row) and inactivated ones
// (left to the elimination). Which columns get inactivated decides whether a
// systematic attempt stays within the solver's inactivation limit, and so
// which attempt every writer of the format picks: the column rule below is
// part of the format and must not change.
//
// Pure functions of their arguments; any thread may call them on its own
// arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessera_v2 {

// One row of the arena: its column list and its right-hand-side block
// (null for the precode rows, whose right-hand side is zero).
struct BinaryEquationView {
  const uint32_t* begin;
  const uint32_t* end;
  const uint8_t* data;

  size_t size() const { return static_cast<size_t>(end - begin); }
};

// R rows over L columns, stored as three flat arrays. Within a row the
// columns are distinct and below L (L <= 65535). Owned and filled by the
// solver; the solver may reorder a row's columns after peeling.
struct BinaryEquationArena {
  std::vector<uint64_t> rowOffsets;     // R + 1 entries; row r is [r], [r+1])
  std::vector<uint32_t> columns;        // all rows one after another
  std::vector<const uint8_t*> rowData;  // R entries, null for a zero block

  size_t RowCount() const { return rowData.size(); }

  // No checks: the row must exist.
  BinaryEquationView operator[](size_t row) const {
    const uint32_t* base = columns.data();
    return {base + rowOffsets[row], base + rowOffsets[row + 1], rowData[row]};
  }
};

inline constexpr uint32_t kNotPeeled = 0xFFFFFFFFu;

struct PeelResult {
  std::vector<uint32_t> solvingRow;       // per column; kNotPeeled if inactivated
  std::vector<uint32_t> peelOrder;        // columns in the order they were solved
  std::vector<uint32_t> inactiveColumns;  // position = inactive index
  std::vector<uint8_t> rowUsed;           // per row: 1 when it solved a column
  uint64_t indexBytes = 0;                // size of the column-to-rows index
  uint32_t indexAllocations = 0;
};

// Peels `arena` over `columnCount` columns. On return every column is in
// exactly one of `peelOrder` and `inactiveColumns`, unless the arena breaks
// its own shape (a column at or above L, a row longer than 65535 entries,
// or L above 65535): then both lists come back empty, which the solver
// already reports as an internal error.
//
// Memory exhaustion raises std::bad_alloc or std::length_error; nothing
// leaks. Only the instance with `true` exists.
template <bool kInactivate>
PeelResult PeelBinaryRowsImplementation(uint32_t columnCount,
                                        const BinaryEquationArena& arena);

extern template PeelResult PeelBinaryRowsImplementation<true>(
    uint32_t, const BinaryEquationArena&);

}  // namespace tessera_v2
