// Mixed GF(2^16) completion on systems built around a known solution: the
// twelve heavy rows hold for chosen blocks X, the solver-side inputs are
// derived from X, and the completion must give X back (or say why not).
#include "codec/elimination/TesseraV2SolveMixed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "solve_test_support.h"

namespace tessera_v2 {
namespace {

using testing::ForEachProcessorPath;
using testing::SlowMul;

// Stored in inactiveIndex for a column that is not inactivated. Real entries are indices below k,
// so the two cannot be confused.
constexpr uint32_t kPeeled = 0xFFFFFFFFu;
// Heavy coefficients depend on a column only through its residue modulo this period, so columns
// 244 apart look identical to all twelve heavy rows.
constexpr uint32_t kPeriod = 244;

// GF(256)[x] / (x^2 + x + 32), from the GF(256) reference multiply.
uint16_t SlowMul16(uint16_t a, uint16_t b) {
  const uint8_t a0 = a & 0xFF, a1 = a >> 8, b0 = b & 0xFF, b1 = b >> 8;
  // Since x^2 = x + 32, the product of the two high bytes counts once in the high byte and, times
  // 32, in the low byte. For 0x0100 * 0x0100, high1 is 1, low is 32 and high is 1, giving 0x0120.
  const uint8_t high1 = SlowMul(a1, b1);
  const uint8_t low = SlowMul(a0, b0) ^ SlowMul(32, high1);
  const uint8_t high = high1 ^ SlowMul(a1, b0) ^ SlowMul(a0, b1);
  return static_cast<uint16_t>(high << 8 | low);
}

// Raises a to the power 65534 by square-and-multiply, which is the inverse because every nonzero
// element satisfies a^65535 = 1. Zero has no inverse and comes back as 0, so callers pass a
// nonzero pivot.
uint16_t SlowInverse16(uint16_t a) {
  uint16_t result = 1, square = a;
  for (uint32_t e = 65534; e != 0; e >>= 1) {
    if (e & 1) result = SlowMul16(result, square);
    square = SlowMul16(square, square);
  }
  return result;
}

// Heavy row h's coefficient of column c, as a GF(2^16) element (rows 0..9
// are subfield elements, which multiply both bytes of a word).
uint16_t Coefficient(uint32_t h, uint32_t c) {
  // Needs the field tables that the fixture sets up first. Column 254 reads entry 254 % 244 = 10,
  // the same entry as column 10.
  const MixedCoefficientRows* rows = GetMixedCoefficientRows();
  return h < 10 ? rows->byteRows[h][c % kPeriod] : rows->wordRows[h - 10][c % kPeriod];
}

using Words = std::vector<uint16_t>;  // one block as little-endian words

// The sizes of one instance: L columns, k of them inactivated, e of those with a binary pivot, and
// bb bytes per block. BuildInstance needs bb even, L at least 12, and e no larger than k minus the
// number of quiet columns.
struct Options {
  uint32_t L, k, e, bb, seed;
  std::vector<uint32_t> quietInactive = {};  // columns no row depends on
};

// A consistent instance and the answer it must give.
struct Instance {
  uint32_t L, k, W, bb, e;
  PrecodeSystem system;
  // Two maps that must stay inverse: inactiveIndex goes from column to inactive index or kPeeled,
  // inactiveColumns from inactive index back to column.
  std::vector<uint32_t> inactiveIndex, inactiveColumns;
  // Bit rows of W words each. Projection rows are addressed by column, L of them; matrix rows are
  // addressed by inactive index, k of them.
  std::vector<uint64_t> projectionRows, packedMatrix;
  // residualRhs holds k blocks and blocks holds L, each bb bytes long. A row of residualRhs or
  // packedMatrix has meaning only where pivotPresent is 1.
  std::vector<uint8_t> residualRhs, pivotPresent, blocks;
  std::vector<Words> x;  // every column's value

  // The area goes in holding the partial blocks and receives the result. Callers pass a copy of
  // blocks, so one instance can be solved repeatedly and a refused solve can be checked for stray
  // writes.
  TesseraResult_t Solve(std::vector<uint8_t>& area, PrecodeSolveStats& stats) const {
    return SolveMixedCompletionQuotient(system, L, k, W, bb, inactiveIndex, inactiveColumns,
                                        projectionRows, packedMatrix, residualRhs, pivotPresent,
                                        e, area, stats);
  }
  // Only the inactivated columns receive their final values. Peeled columns keep their partial
  // blocks, because the completion does not substitute back into them.
  std::vector<uint8_t> Expected() const {
    std::vector<uint8_t> area = blocks;
    for (uint32_t c : inactiveColumns) Store(x[c], area.data() + size_t{c} * bb);
    return area;
  }
  static void Store(const Words& w, uint8_t* bytes) {
    for (size_t i = 0; i < w.size(); ++i) {
      bytes[2 * i] = w[i] & 0xFF;
      bytes[2 * i + 1] = w[i] >> 8;
    }
  }
};

// XOR is both addition and subtraction in this field, so the same call removes a term from a sum
// or puts it back. b must have at least as many words as a.
void XorInto(Words& a, const Words& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
}

// Picks X for all columns so that every heavy row holds: random values,
// then twelve columns of distinct residues solved for.
std::vector<Words> HeavyConsistentBlocks(uint32_t L, uint32_t words, std::mt19937& random) {
  std::vector<Words> x(L, Words(words));
  for (auto& block : x)
    for (auto& w : block) w = static_cast<uint16_t>(random());
  std::vector<uint32_t> solved(12);
  for (;;) {
    // The residues serve directly as column numbers, hence the cap at L. They must be distinct,
    // since two columns of equal residue would give the matrix two equal columns and make it
    // singular.
    std::vector<uint32_t> residues(std::min(L, kPeriod));
    std::iota(residues.begin(), residues.end(), 0);
    std::shuffle(residues.begin(), residues.end(), random);
    for (int s = 0; s < 12; ++s) solved[s] = residues[s];
    // Invert M[h][s] = coefficient(h, solved[s]) by Gauss-Jordan.
    uint16_t m[12][24] = {};
    for (int h = 0; h < 12; ++h) {
      for (int s = 0; s < 12; ++s) m[h][s] = Coefficient(h, solved[s]);
      // The right half starts as the identity and holds the inverse once the left half has been
      // reduced to the identity.
      m[h][12 + h] = 1;
    }
    bool singular = false;
    for (int col = 0; col < 12 && !singular; ++col) {
      int pivot = col;
      while (pivot < 12 && m[pivot][col] == 0) ++pivot;
      if (pivot == 12) {
        singular = true;
        break;
      }
      std::swap(m[pivot], m[col]);
      const uint16_t inverse = SlowInverse16(m[col][col]);
      for (int j = 0; j < 24; ++j) m[col][j] = SlowMul16(m[col][j], inverse);
      for (int row = 0; row < 12; ++row) {
        if (row == col || m[row][col] == 0) continue;
        // The factor is copied because the loop below clears m[row][col] when j reaches col, and
        // later entries still need it.
        const uint16_t f = m[row][col];
        for (int j = 0; j < 24; ++j) m[row][j] ^= SlowMul16(f, m[col][j]);
      }
    }
    // A singular choice is dropped and another twelve columns are drawn; x has not been changed
    // yet.
    if (singular) continue;
    // Word positions are independent systems sharing one inverse. Each rhs[h] sums the
    // contribution of the columns not being solved for, and the solved columns must add up to that
    // same value for the row to total zero.
    for (uint32_t w = 0; w < words; ++w) {
      uint16_t rhs[12] = {};
      for (uint32_t c = 0; c < L; ++c) {
        // The random values first placed in the solved columns are about to be overwritten, so
        // they must not enter the sum.
        if (std::find(solved.begin(), solved.end(), c) != solved.end()) continue;
        for (int h = 0; h < 12; ++h) rhs[h] ^= SlowMul16(Coefficient(h, c), x[c][w]);
      }
      for (int s = 0; s < 12; ++s) {
        uint16_t value = 0;
        for (int h = 0; h < 12; ++h) value ^= SlowMul16(m[s][12 + h], rhs[h]);
        x[solved[s]][w] = value;
      }
    }
    return x;
  }
}

// Works backwards from the answer: X is fixed first, then every partial block and right-hand side
// is computed from it, so the equations agree by construction. The seed drives all choices, so
// equal options give the same instance.
Instance BuildInstance(const Options& o) {
  std::mt19937 random(o.seed);
  Instance in;
  in.L = o.L;
  in.k = o.k;
  // Rounds up to whole 64-bit words: k = 20 needs one word and k = 70 needs two.
  in.W = (o.k + 63) / 64;
  in.bb = o.bb;
  in.e = o.e;
  in.system.params.coefficientFamily = 1;
  in.system.params.heavyCount = 12;
  in.x = HeavyConsistentBlocks(o.L, o.bb / 2, random);

  // Inactivated columns: the quiet ones first, then random others.
  std::vector<uint32_t> columns(o.L);
  std::iota(columns.begin(), columns.end(), 0);
  std::shuffle(columns.begin(), columns.end(), random);
  in.inactiveColumns = o.quietInactive;
  for (uint32_t c : columns) {
    if (in.inactiveColumns.size() == o.k) break;
    if (std::find(o.quietInactive.begin(), o.quietInactive.end(), c) == o.quietInactive.end())
      in.inactiveColumns.push_back(c);
  }
  // Only the part after the quiet columns is shuffled. Quiet columns must keep the lowest inactive
  // indices, because loud() tells them apart by index alone.
  std::shuffle(in.inactiveColumns.begin() + o.quietInactive.size(), in.inactiveColumns.end(),
               random);
  in.inactiveIndex.assign(o.L, kPeeled);
  for (uint32_t i = 0; i < o.k; ++i) in.inactiveIndex[in.inactiveColumns[i]] = i;
  const uint32_t quiet = static_cast<uint32_t>(o.quietInactive.size());
  auto loud = [&](uint32_t i) { return i >= quiet; };

  // Which inactive indices get a binary pivot: e of the loud ones.
  std::vector<uint32_t> order;
  // Quiet indices are left out, so a quiet column never gets a binary pivot and stays free for the
  // heavy rows to settle.
  for (uint32_t i = quiet; i < o.k; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), random);
  in.pivotPresent.assign(o.k, 0);
  for (uint32_t n = 0; n < o.e; ++n) in.pivotPresent[order[n]] = 1;

  // Peeled columns: a random projection and the partial block it implies.
  in.projectionRows.assign(size_t{o.L} * in.W, 0);
  // Blocks of inactivated columns stay zero here, as their values are what the completion has to
  // find.
  in.blocks.assign(size_t{o.L} * o.bb, 0);
  for (uint32_t c = 0; c < o.L; ++c) {
    if (in.inactiveIndex[c] != kPeeled) continue;
    // Starts from the true value and XORs out each inactivated column the projection names, so the
    // partial block plus those columns gives x[c] again.
    Words partial = in.x[c];
    for (uint32_t i = 0; i < o.k; ++i) {
      if (!loud(i) || random() % 4 != 0) continue;
      // Index 67, for example, is bit 3 of word 1.
      in.projectionRows[size_t{c} * in.W + i / 64] |= uint64_t{1} << (i % 64);
      XorInto(partial, in.x[in.inactiveColumns[i]]);
    }
    Instance::Store(partial, in.blocks.data() + size_t{c} * o.bb);
  }

  // Reduced binary pivot rows: bit t plus some loud free indices.
  in.packedMatrix.assign(size_t{o.k} * in.W, 0);
  in.residualRhs.assign(size_t{o.k} * o.bb, 0);
  for (uint32_t t = 0; t < o.k; ++t) {
    if (!in.pivotPresent[t]) continue;
    uint64_t* row = in.packedMatrix.data() + size_t{t} * in.W;
    row[t / 64] |= uint64_t{1} << (t % 64);
    Words rhs = in.x[in.inactiveColumns[t]];
    for (uint32_t u = 0; u < o.k; ++u) {
      // Skipping the other pivots keeps the rows fully reduced: each one expresses its pivot
      // column through free columns only. Skipping quiet ones leaves them mentioned by no binary
      // row.
      if (in.pivotPresent[u] || !loud(u) || random() % 2 != 0) continue;
      row[u / 64] |= uint64_t{1} << (u % 64);
      XorInto(rhs, in.x[in.inactiveColumns[u]]);
    }
    Instance::Store(rhs, in.residualRhs.data() + size_t{t} * o.bb);
  }
  return in;
}

class MixedCompletionTest : public ::testing::Test {
 protected:
  // Must run before any instance is built, because BuildInstance already reads the coefficient
  // rows and multiplies field elements.
  void SetUp() override {
    ASSERT_EQ(gf256_init_(2), 0);
    ASSERT_TRUE(InitializeGF16());
  }
};

TEST_F(MixedCompletionTest, RecoversKnownBlocks) {
  struct Case {
    const char* name;
    Options options;
  };
  const Case kCases[] = {
      {"every column pinned by a binary pivot (f = 0)", {30, 5, 5, 8, 1}},
      {"some free columns", {30, 8, 2, 64, 2}},
      {"twelve free columns, L = 244 (no folding)", {244, 20, 8, 16, 3}},
      {"twelve free columns, L = 245 (folding)", {245, 20, 8, 16, 4}},
      {"probe-sized blocks", {100, 9, 3, 2, 5}},
      {"more than 64 inactivated columns", {600, 70, 60, 40, 6}},
      {"large blocks", {300, 14, 6, 4096, 7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Instance in = BuildInstance(c.options);
    const std::vector<uint8_t> expected = in.Expected();
    ForEachProcessorPath([&] {
      for (bool wide : {false, true}) {
        ScopedWideXor wideXor(wide);
        // A fresh copy for each pass; otherwise the second XOR variant would start from blocks
        // that are already solved.
        std::vector<uint8_t> area = in.blocks;
        PrecodeSolveStats stats;
        ASSERT_EQ(in.Solve(area, stats), Tessera_Success) << "wide XOR " << wide;
        EXPECT_EQ(area, expected);
        EXPECT_EQ(stats.binaryRank, in.e);
        EXPECT_EQ(stats.residualRank, in.k);
        // All twelve heavy rows are counted even when no column is free and they can only confirm
        // the data.
        EXPECT_EQ(stats.residualRowCount, 12u);
      }
    });
  }
}

TEST_F(MixedCompletionTest, SingularQuotientNeedsMoreAndLeavesBlocks) {
  // Columns 10 and 254 share every coefficient; with nothing else naming
  // them, the heavy rows cannot tell them apart.
  const Instance in = BuildInstance({300, 20, 8, 16, 8, {10, 254}});
  std::vector<uint8_t> area = in.blocks;
  PrecodeSolveStats stats;
  EXPECT_EQ(in.Solve(area, stats), Tessera_NeedMore);
  EXPECT_EQ(area, in.blocks);
  EXPECT_EQ(stats.binaryRank, 8u);
  EXPECT_EQ(stats.residualRank, 8u + 11u);
}

TEST_F(MixedCompletionTest, ThirteenFreeColumnsNeedMoreAtOnce) {
  // 20 - 7 = 13 free columns exceed the twelve heavy rows, so no full rank is possible. The zero
  // row count below shows that the solve stops before using those rows.
  const Instance in = BuildInstance({100, 20, 7, 8, 9});
  std::vector<uint8_t> area = in.blocks;
  PrecodeSolveStats stats;
  EXPECT_EQ(in.Solve(area, stats), Tessera_NeedMore);
  EXPECT_EQ(area, in.blocks);
  EXPECT_EQ(stats.residualRank, 7u);
  EXPECT_EQ(stats.binaryRank, 7u);
  EXPECT_EQ(stats.residualRowCount, 0u);
}

TEST_F(MixedCompletionTest, DataThatContradictTheHeavyRows) {
  // Only 10 - 6 = 4 columns are free, so eight of the twelve heavy rows are left over to expose a
  // contradiction.
  const Instance good = BuildInstance({120, 10, 6, 8, 10});
  struct Damage {
    const char* name;
    bool partialBlock;  // else a binary pivot's right-hand side
  };
  for (const Damage d : {Damage{"partial block", true}, Damage{"pivot right-hand side", false}}) {
    SCOPED_TRACE(d.name);
    Instance bad = good;
    if (d.partialBlock) {
      const uint32_t peeled = static_cast<uint32_t>(
          std::find(bad.inactiveIndex.begin(), bad.inactiveIndex.end(), kPeeled) -
          bad.inactiveIndex.begin());
      // Changes the high byte of the second word in one peeled column, so the heavy rows no longer
      // sum to zero there for the implied values.
      bad.blocks[size_t{peeled} * bad.bb + 3] ^= 0x40;
    } else {
      const uint32_t pivot = static_cast<uint32_t>(
          std::find(bad.pivotPresent.begin(), bad.pivotPresent.end(), 1) -
          bad.pivotPresent.begin());
      bad.residualRhs[size_t{pivot} * bad.bb + 5] ^= 0x01;
    }
    std::vector<uint8_t> area = bad.blocks;
    PrecodeSolveStats stats;
    EXPECT_EQ(bad.Solve(area, stats), Tessera_Error);
    EXPECT_EQ(area, bad.blocks);
  }
}

TEST_F(MixedCompletionTest, InconsistentArgumentsAreRefused) {
  const Instance good = BuildInstance({40, 6, 3, 8, 11});
  struct Case {
    const char* name;
    // Each function spoils one property of a copy of the good instance, so a refusal can be traced
    // to that property.
    void (*breakIt)(Instance&);
  };
  const Case kCases[] = {
      {"certified family", [](Instance& in) { in.system.params.coefficientFamily = 0; }},
      {"eleven heavy rows", [](Instance& in) { in.system.params.heavyCount = 11; }},
      {"odd block size", [](Instance& in) { in.bb = 7; }},
      {"wrong word count", [](Instance& in) { in.W = 2; }},
      {"more pivots than columns", [](Instance& in) { in.e = in.k + 1; }},
      {"no inactivated column", [](Instance& in) { in.k = 0; }},
      {"maps not inverse",
       [](Instance& in) { std::swap(in.inactiveColumns[0], in.inactiveColumns[1]); }},
      {"listed column out of range", [](Instance& in) { in.inactiveColumns[2] = in.L; }},
      {"short projection rows", [](Instance& in) { in.projectionRows.pop_back(); }},
      {"short pivot flags", [](Instance& in) { in.pivotPresent.pop_back(); }},
      {"short block area", [](Instance& in) { in.blocks.pop_back(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Instance in = good;
    c.breakIt(in);
    std::vector<uint8_t> area = in.blocks;
    PrecodeSolveStats stats;
    EXPECT_EQ(in.Solve(area, stats), Tessera_InvalidInput);
    EXPECT_EQ(area, in.blocks);
  }
}

TEST_F(MixedCompletionTest, FoldingAndDirectSubstitutionAgree) {
  std::mt19937 random(12);
  for (uint32_t L : {60u, 244u, 245u, 600u, 1500u}) {
    SCOPED_TRACE(L);
    const uint32_t k = 70, W = 2;
    std::vector<uint32_t> inactiveIndex(L, kPeeled);
    // 37 shares no factor with any of the tested lengths, so the chosen columns are distinct and
    // no index is overwritten.
    for (uint32_t i = 0; i < k && i < L; ++i) inactiveIndex[(i * 37) % L] = i;
    std::vector<uint64_t> projection(size_t{L} * W, 0);
    for (uint32_t c = 0; c < L; ++c) {
      if (inactiveIndex[c] != kPeeled) continue;
      // The last word is masked to k - 64 = 6 bits, so no projection bit names an index of 70 or
      // above.
      for (uint32_t w = 0; w < W; ++w)
        projection[size_t{c} * W + w] = (uint64_t{random()} << 32 | random()) &
                                        (w == W - 1 ? (uint64_t{1} << (k - 64)) - 1 : ~0ull);
      // Same-residue twins cancel when folded; the direct sum must agree.
      if (c >= kPeriod && inactiveIndex[c - kPeriod] == kPeeled && random() % 3 == 0)
        std::copy_n(&projection[size_t{c - kPeriod} * W], W, &projection[size_t{c} * W]);
    }
    // At L = 60 there are fewer columns than k, so all 60 are inactivated and no peeled column
    // contributes.
    const uint32_t kHere = std::min(k, L);
    std::vector<mixed_detail::PackedLanes> folded, direct;
    ASSERT_TRUE(mixed_detail::SubstitutedHeavyCoefficients(L, kHere, W, inactiveIndex,
                                                           projection, true, folded));
    ASSERT_TRUE(mixed_detail::SubstitutedHeavyCoefficients(L, kHere, W, inactiveIndex,
                                                           projection, false, direct));
    EXPECT_EQ(folded, direct);
  }
}

}  // namespace
}  // namespace tessera_v2
