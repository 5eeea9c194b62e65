// GF(256) residual rows: redundant, contradicting, independent and new
// rows against a fully reduced basis, and random systems with a known
// answer solved identically on every processor path, batched or not.
#include "codec/elimination/TesseraV2SolveResidual.h"

#include <gtest/gtest.h>

#include <vector>

#include "solve_test_support.h"

namespace tessera_v2 {
namespace {

using testing::ForEachProcessorPath;
using testing::RandomBytes;
using testing::SlowInverse;
using testing::SlowMul;

using Bytes = std::vector<uint8_t>;

// Expected values go through SlowMul byte by byte, so they do not come from the basis code under
// test.
Bytes Scaled(uint8_t c, const Bytes& v) {
  Bytes out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = SlowMul(c, v[i]);
  return out;
}

// Owns the buffers that InsertResidualRow works on: a K by K coefficient matrix, K right-hand
// blocks of B bytes and one pivot entry per column. A stored row sits at the index of its pivot
// column, not in order of arrival, so after a first row with pivot 1 the matrix row 1 is filled
// and row 0 is still zero.
struct Basis {
  uint32_t K, B;
  Bytes matrix, rhs, pivot;
  uint32_t rank = 0;
  PrecodeSolveStats stats;

  // size_t{k} widens before the multiplication, so the buffer sizes are not computed in 32 bits.
  // The vectors start zeroed, which together with rank 0 is the empty basis.
  Basis(uint32_t k, uint32_t b) : K(k), B(b), matrix(size_t{k} * k), rhs(size_t{k} * b), pivot(k) {}

  // Row and block are taken by value because the reduction overwrites them; callers can then reuse
  // their own vectors in later checks. The default threshold is the largest value, which keeps the
  // right-hand side work unbatched; 0 selects batching.
  int Insert(Bytes row, Bytes block, bool insert = true, uint32_t threshold = 0xFFFFFFFFu) {
    return InsertResidualRow(row.data(), block.data(), K, B, matrix.data(), rhs.data(),
                             pivot.data(), rank, stats, insert, threshold);
  }
  Bytes Row(uint32_t j) const { return Bytes(matrix.begin() + j * K, matrix.begin() + (j + 1) * K); }
  Bytes Block(uint32_t j) const { return Bytes(rhs.begin() + j * B, rhs.begin() + (j + 1) * B); }
};

class InsertResidualRowTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test works without the field
  // set up.
  void SetUp() override { ASSERT_EQ(gf256_init_(2), 0); }
};

TEST_F(InsertResidualRowTest, NoColumns) {
  // With K = 0 there is no column to pivot on and the block alone decides: a zero block adds
  // nothing, while a single non-zero byte says 0 = 4.
  Basis basis(0, 3);
  EXPECT_EQ(basis.Insert({}, {0, 0, 0}), kRowRedundant);
  EXPECT_EQ(basis.Insert({}, {0, 4, 0}), kRowContradicts);
}

TEST_F(InsertResidualRowTest, NewRowIsNormalisedAndClearedFromOlderRows) {
  Basis basis(4, 2);
  // First non-zero coefficient 7: stored scaled by 1/7.
  const Bytes first = {0, 7, 3, 0}, firstBlock = {9, 200};
  ASSERT_EQ(basis.Insert(first, firstBlock), kRowInserted);
  const uint8_t inv7 = SlowInverse(7);
  EXPECT_EQ(basis.Row(1), Scaled(inv7, first));
  EXPECT_EQ(basis.Row(1)[1], 1);
  EXPECT_EQ(basis.Block(1), Scaled(inv7, firstBlock));
  // The basis was empty, so scaling the block by 1/7 is the one multiplication to count.
  EXPECT_EQ(basis.stats.blockMulCount, 1u);

  // A row with pivot 2 clears column 2 from row 1.
  const Bytes second = {0, 0, 1, 5}, secondBlock = {1, 2};
  ASSERT_EQ(basis.Insert(second, secondBlock), kRowInserted);
  EXPECT_EQ(basis.rank, 2u);
  // Row 1 is {0, 1, v, 0} at this point. Adding v times {0, 0, 1, 5} turns column 2 into v ^ v = 0
  // and column 3 into v * 5, which keeps the basis fully reduced.
  const uint8_t v = SlowMul(inv7, 3);  // row 1's coefficient at column 2
  EXPECT_EQ(basis.Row(1), (Bytes{0, 1, 0, SlowMul(v, 5)}));
  const Bytes block1 = Scaled(inv7, firstBlock);
  // The block must receive the same row operation as the coefficients, or row 1 would no longer
  // describe the same equation.
  EXPECT_EQ(basis.Block(1), (Bytes{uint8_t(block1[0] ^ SlowMul(v, 1)),
                                   uint8_t(block1[1] ^ SlowMul(v, 2))}));
  // The new row already has pivot 1 and a zero in column 1, so it is stored unchanged.
  EXPECT_EQ(basis.Row(2), second);
}

TEST_F(InsertResidualRowTest, MultiplesAreRedundantOtherBlocksContradict) {
  Basis basis(3, 4);
  const Bytes row = {1, 0, 6}, block = {1, 2, 3, 4};
  ASSERT_EQ(basis.Insert(row, block), kRowInserted);
  const auto matrixBefore = basis.matrix;
  const auto rhsBefore = basis.rhs;
  // For c = 2 the row is {2, 0, 12} and the block {2, 4, 6, 8}; taking out twice the stored row
  // leaves zeros in both. With byte 2 of the block changed, the row still vanishes but a 1 remains
  // in the block, which is a contradiction.
  for (uint8_t c : {1, 2, 0x53, 255}) {
    SCOPED_TRACE(int(c));
    EXPECT_EQ(basis.Insert(Scaled(c, row), Scaled(c, block)), kRowRedundant);
    Bytes wrong = Scaled(c, block);
    wrong[2] ^= 1;
    EXPECT_EQ(basis.Insert(Scaled(c, row), wrong), kRowContradicts);
  }
  // Neither verdict may write to the basis, since the caller goes on using it after a refused row.
  EXPECT_EQ(basis.matrix, matrixBefore);
  EXPECT_EQ(basis.rhs, rhsBefore);
  EXPECT_EQ(basis.rank, 1u);
}

TEST_F(InsertResidualRowTest, TestOnlyLeavesBasisAndReducesRow) {
  Basis basis(3, 2);
  ASSERT_EQ(basis.Insert({1, 4, 0}, {10, 20}), kRowInserted);
  const auto matrixBefore = basis.matrix;
  const auto rhsBefore = basis.rhs;
  // Calls InsertResidualRow directly, because Basis::Insert works on copies and would hide the
  // reduced row and block.
  Bytes row = {2, 8, 1}, block = {0, 0};
  const int result = InsertResidualRow(row.data(), block.data(), 3, 2, basis.matrix.data(),
                                       basis.rhs.data(), basis.pivot.data(), basis.rank,
                                       basis.stats, false, 0xFFFFFFFFu);
  EXPECT_EQ(result, kRowIndependent);
  EXPECT_EQ(row, (Bytes{0, 0, 1}));  // 2 times the basis row taken out
  EXPECT_EQ(block, Scaled(2, {10, 20}));
  EXPECT_EQ(basis.matrix, matrixBefore);
  EXPECT_EQ(basis.rhs, rhsBefore);
  EXPECT_EQ(basis.rank, 1u);
  // The redundant verdict needs no insertion either: {2, 8, 0} is twice the stored row and its
  // block matches.
  EXPECT_EQ(basis.Insert({2, 8, 0}, Scaled(2, {10, 20}), false), kRowRedundant);
}

// Random GF(256) rows over K unknown blocks X until full rank: pivot block j
// must then be X_j and the matrix the identity. Extra rows must reduce to
// nothing, and one with a changed byte must contradict.
Basis SolveRandomSystem(uint32_t K, uint32_t B, uint32_t threshold, uint32_t seed) {
  // A fixed seed gives the same unknowns and rows on each call, which lets callers compare results
  // and operation counts between runs.
  std::mt19937 random(seed);
  std::vector<Bytes> x;
  for (uint32_t j = 0; j < K; ++j) x.push_back(RandomBytes(random, B));
  // The block is summed from the same coefficients as the row, so each generated equation is true
  // for x and can never contradict another one.
  auto randomRow = [&](Bytes& row, Bytes& block) {
    row.assign(K, 0);
    block.assign(B, 0);
    for (uint32_t j = 0; j < K; ++j) {
      // About half the coefficients stay zero, and a quarter of the others are forced to 1.
      if (random() % 2) row[j] = static_cast<uint8_t>(random() % 4 == 0 ? 1 : random());
      for (uint32_t i = 0; i < B; ++i) block[i] ^= SlowMul(row[j], x[j][i]);
    }
  };
  Basis basis(K, B);
  Bytes row, block;
  // Random rows can be dependent, so more than K may be needed. The guard ends the loop if the
  // rank stops growing, for K = 5 after 100 rows, and the rank check below then fails.
  for (int guard = 0; basis.rank < K && guard < 10 * int(K) + 50; ++guard) {
    randomRow(row, block);
    EXPECT_NE(basis.Insert(row, block, true, threshold), kRowContradicts);
  }
  EXPECT_EQ(basis.rank, K);
  for (uint32_t j = 0; j < K; ++j) {
    EXPECT_EQ(basis.Block(j), x[j]) << "column " << j;
    for (uint32_t c = 0; c < K; ++c) EXPECT_EQ(basis.Row(j)[c], j == c ? 1 : 0);
  }
  for (int extra = 0; extra < 3; ++extra) {
    randomRow(row, block);
    EXPECT_EQ(basis.Insert(row, block, true, threshold), kRowRedundant);
    // Insert left row and block untouched, so only this flipped bit separates the contradicting
    // call from the redundant one. For B = 1 it falls on byte 0.
    block[B / 2] ^= 0x80;
    EXPECT_EQ(basis.Insert(row, block, true, threshold), kRowContradicts);
  }
  return basis;
}

TEST_F(InsertResidualRowTest, SolvesRandomSystemsOnEveryPathBatchedOrNot) {
  struct Case {
    uint32_t K, B;
  };
  // K around 15 and 16 crosses the table/region switch of the row spans.
  const Case kCases[] = {{1, 1}, {5, 31}, {15, 64}, {16, 33}, {40, 100}, {70, 17}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "K " << c.K << " B " << c.B);
    // The reference is solved unbatched before the paths are switched; the seed depends on the
    // case alone, so the runs below see the same rows.
    const Basis reference = SolveRandomSystem(c.K, c.B, 0xFFFFFFFFu, c.K * 31 + c.B);
    ForEachProcessorPath([&] {
      for (uint32_t threshold : {0xFFFFFFFFu, 0u}) {
        const Basis basis = SolveRandomSystem(c.K, c.B, threshold, c.K * 31 + c.B);
        EXPECT_EQ(basis.matrix, reference.matrix);
        EXPECT_EQ(basis.rhs, reference.rhs);
        // Batching may change how the block work is carried out but not how much is counted.
        EXPECT_EQ(basis.stats.blockXorCount, reference.stats.blockXorCount);
        EXPECT_EQ(basis.stats.blockMulCount, reference.stats.blockMulCount);
      }
    });
  }
}

TEST_F(InsertResidualRowTest, BatchedReductionMatchesUnbatched) {
  std::mt19937 random(9);
  const uint32_t K = 24;
  for (uint32_t B : {1u, 15u, 64u, 1000u}) {
    SCOPED_TRACE(B);
    // A full basis built from random rows, then reduce random rows with both.
    const Basis basis = SolveRandomSystem(K, B, 0xFFFFFFFFu, B);
    for (int round = 0; round < 5; ++round) {
      Bytes row = RandomBytes(random, K), block = RandomBytes(random, B);
      Bytes row2 = row, block2 = block;
      PrecodeSolveStats batchedStats, plainStats;
      ReduceResidualRowWithBatchedRhs(row.data(), block.data(), K, B, basis.matrix.data(),
                                      basis.rhs.data(), basis.pivot.data(), batchedStats);
      // InsertResidualRow needs writable buffers and a rank it can change, so it gets a copy; the
      // shared basis stays the same for each round.
      Basis copy = basis;
      // Full rank: every row reduces to zero, and a random block contradicts.
      EXPECT_EQ(InsertResidualRow(row2.data(), block2.data(), K, B, copy.matrix.data(),
                                  copy.rhs.data(), copy.pivot.data(), copy.rank, plainStats,
                                  false, 0xFFFFFFFFu),
                kRowContradicts);
      EXPECT_EQ(row, Bytes(K, 0));
      EXPECT_EQ(row, row2);
      // At full rank the matrix is the identity, so what remains in the block is the input plus
      // the sum of row[j] times pivot block j. Both routes must leave that same remainder, not
      // merely the same verdict.
      EXPECT_EQ(block, block2);
      EXPECT_EQ(batchedStats.blockXorCount, plainStats.blockXorCount);
      EXPECT_EQ(batchedStats.blockMulCount, plainStats.blockMulCount);
    }
  }
}

}  // namespace
}  // namespace tessera_v2
