// Packed GF(2) elimination: redundant, contradicting and independent rows,
// the masking of bits beyond K, and solving random systems whose answer is
// known, batched and unbatched.
#include "codec/elimination/TesseraV2SolvePacked.h"

#include <gtest/gtest.h>

#include <vector>

#include "solve_test_support.h"

namespace tessera_v2 {
namespace {

using testing::ForEachProcessorPath;
using testing::RandomBytes;

struct PackedBasis {
  uint32_t K, W, B;
  std::vector<uint64_t> matrix;
  std::vector<uint8_t> rhs;
  std::vector<uint8_t> pivot;
  uint32_t rank = 0;
  PrecodeSolveStats stats;

  PackedBasis(uint32_t k, uint32_t b)
      : K(k), W((k + 63) / 64), B(b), matrix(size_t{K} * W), rhs(size_t{K} * B), pivot(K) {}

  int Insert(std::vector<uint64_t> row, std::vector<uint8_t> block,
             uint32_t threshold = 4096) {
    return InsertPackedBinaryResidualRow(row.data(), block.data(), K, W, B, matrix.data(),
                                         rhs.data(), pivot.data(), rank, stats, threshold);
  }
  bool Bit(uint32_t row, uint32_t column) const {
    return (matrix[size_t{row} * W + column / 64] >> (column % 64)) & 1;
  }
  const uint8_t* Block(uint32_t row) const { return rhs.data() + size_t{row} * B; }
};

std::vector<uint64_t> RowOf(uint32_t W, std::initializer_list<uint32_t> columns) {
  std::vector<uint64_t> row(W, 0);
  for (uint32_t c : columns) row[c / 64] ^= uint64_t{1} << (c % 64);
  return row;
}

TEST(InsertPackedBinaryResidualRow, RedundantContradictingAndIndependentRows) {
  PackedBasis basis(5, 3);
  EXPECT_EQ(basis.Insert(RowOf(1, {1, 3}), {1, 2, 3}), kRowInserted);
  EXPECT_EQ(basis.rank, 1u);

  // The same row with the same block follows from the basis...
  EXPECT_EQ(basis.Insert(RowOf(1, {1, 3}), {1, 2, 3}), kRowRedundant);
  // ...with another block it contradicts it; the basis stays as it was.
  const auto before = basis.matrix;
  const auto beforeRhs = basis.rhs;
  EXPECT_EQ(basis.Insert(RowOf(1, {1, 3}), {1, 2, 4}), kRowContradicts);
  EXPECT_EQ(basis.matrix, before);
  EXPECT_EQ(basis.rhs, beforeRhs);
  EXPECT_EQ(basis.rank, 1u);

  // A row whose lowest column is new is stored and cleared from older rows.
  EXPECT_EQ(basis.Insert(RowOf(1, {3, 4}), {8, 8, 8}), kRowInserted);
  EXPECT_EQ(basis.rank, 2u);
  EXPECT_TRUE(basis.Bit(1, 1));
  EXPECT_FALSE(basis.Bit(1, 3));  // column 3 now has its own row
  EXPECT_TRUE(basis.Bit(1, 4));
  EXPECT_EQ(std::vector<uint8_t>(basis.Block(1), basis.Block(1) + 3),
            (std::vector<uint8_t>{1 ^ 8, 2 ^ 8, 3 ^ 8}));
  EXPECT_TRUE(basis.Bit(3, 3));
  EXPECT_TRUE(basis.Bit(3, 4));
  EXPECT_EQ(basis.stats.blockXorCount, 2u + 1u);  // two reductions, one back-substitution
}

TEST(InsertPackedBinaryResidualRow, BitsBeyondKAreIgnored) {
  struct Case {
    uint32_t K;
    uint32_t junkColumn;  // set in the incoming row, at or above K
  };
  const Case kCases[] = {{64, 64}, {65, 65}, {65, 127}, {100, 120}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.K);
    PackedBasis basis(c.K, 4);
    // Words cover whole multiples of 64, so K = 64 has no spare bits at all.
    const uint32_t wordsCover = basis.W * 64;
    auto row = RowOf(basis.W, {c.K - 1});
    if (c.junkColumn < wordsCover) row[c.junkColumn / 64] |= uint64_t{1} << (c.junkColumn % 64);
    EXPECT_EQ(basis.Insert(row, {5, 6, 7, 8}), kRowInserted);
    EXPECT_EQ(basis.pivot[c.K - 1], 1);
    if (c.junkColumn < wordsCover) {
      EXPECT_FALSE(basis.Bit(c.K - 1, c.junkColumn));
    }
    // A row holding only junk bits is the zero row.
    auto junk = RowOf(basis.W, {});
    if (c.junkColumn < wordsCover) junk[c.junkColumn / 64] |= uint64_t{1} << (c.junkColumn % 64);
    EXPECT_EQ(basis.Insert(junk, {0, 0, 0, 0}), kRowRedundant);
    EXPECT_EQ(basis.Insert(junk, {0, 1, 0, 0}), kRowContradicts);
  }
}

TEST(InsertPackedBinaryResidualRow, EmptyBlocksAndNoColumns) {
  PackedBasis none(0, 4);
  EXPECT_EQ(none.Insert({}, {0, 0, 0, 0}), kRowRedundant);
  EXPECT_EQ(none.Insert({}, {0, 0, 9, 0}), kRowContradicts);
  PackedBasis noBytes(3, 0);
  EXPECT_EQ(noBytes.Insert(RowOf(1, {0}), {}), kRowInserted);
  EXPECT_EQ(noBytes.Insert(RowOf(1, {0}), {}), kRowRedundant);
}

// Random 0/1 rows over K unknown blocks X: the basis must end with pivot
// block j equal to X_j, identically whether the block XORs are batched.
void SolveRandomSystem(uint32_t K, uint32_t B, uint32_t threshold, std::mt19937& random,
                       PackedBasis& basis, std::vector<std::vector<uint8_t>>& x) {
  x.clear();
  for (uint32_t j = 0; j < K; ++j) x.push_back(RandomBytes(random, B));
  for (int guard = 0; basis.rank < K && guard < 10 * int(K) + 50; ++guard) {
    std::vector<uint64_t> row(basis.W, 0);
    std::vector<uint8_t> block(B, 0);
    for (uint32_t j = 0; j < K; ++j) {
      if (random() % 3 != 0) continue;
      row[j / 64] ^= uint64_t{1} << (j % 64);
      for (uint32_t i = 0; i < B; ++i) block[i] ^= x[j][i];
    }
    const int result = basis.Insert(row, block, threshold);
    ASSERT_NE(result, kRowContradicts);
  }
  ASSERT_EQ(basis.rank, K);
}

TEST(InsertPackedBinaryResidualRow, SolvesRandomSystemsBatchedOrNot) {
  struct Case {
    uint32_t K, B;
  };
  const Case kCases[] = {{1, 8}, {17, 33}, {64, 16}, {65, 40}, {130, 24}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "K " << c.K << " B " << c.B);
    ForEachProcessorPath([&] {
      std::mt19937 first(c.K), second(c.K);
      PackedBasis unbatched(c.K, c.B), batched(c.K, c.B);
      std::vector<std::vector<uint8_t>> x;
      SolveRandomSystem(c.K, c.B, 0xFFFFFFFFu, first, unbatched, x);
      SolveRandomSystem(c.K, c.B, 0, second, batched, x);
      for (uint32_t j = 0; j < c.K; ++j) {
        ASSERT_EQ(std::vector<uint8_t>(unbatched.Block(j), unbatched.Block(j) + c.B), x[j]);
        for (uint32_t other = 0; other < c.K; ++other)
          ASSERT_EQ(unbatched.Bit(j, other), j == other);
      }
      EXPECT_EQ(batched.matrix, unbatched.matrix);
      EXPECT_EQ(batched.rhs, unbatched.rhs);
      EXPECT_EQ(batched.stats.blockXorCount, unbatched.stats.blockXorCount);
    });
  }
}

TEST(CheckedBlockStorage, RefusesZeroAndOversizedBlocks) {
  struct Case {
    uint32_t count, blockBytes;
    bool ok;
    uint64_t bytes;
  };
  const Case kCases[] = {
      {1, 1, true, 1},
      {4096, 0x7FFFFFFFu, true, 4096ull * 0x7FFFFFFFull},
      {0xFFFFFFFFu, 0x7FFFFFFFu, true, 0xFFFFFFFFull * 0x7FFFFFFFull},
      {0, 64, false, 0},
      {3, 0, false, 0},
      {3, 0x80000000u, false, 0},
  };
  for (const Case& c : kCases) {
    uint64_t bytes = 12345;
    EXPECT_EQ(CheckedBlockStorage(c.count, c.blockBytes, bytes), c.ok);
    EXPECT_EQ(bytes, c.ok ? c.bytes : 12345u);
  }
}

}  // namespace
}  // namespace tessera_v2
