/*
 * Finds the inactivated columns by treating the twelve heavy rows as equations that sum to zero
 * over all column values. Peeled columns are replaced by their partial blocks plus inactivated
 * columns, and pivot columns by their residual blocks plus free columns, which leaves at most
 * twelve unknown blocks. After the argument check, one MixedCompletion object gathers the known
 * blocks into right-hand sides, builds the small coefficient matrix and eliminates it. Free
 * columns are then written before the pivot columns that depend on them.
 */
#include "codec/elimination/TesseraV2SolveMixed.h"

#include <algorithm>
#include <cstring>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/precode/TesseraV2GF16.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "galois/gf256.h"

namespace tessera_v2 {

namespace mixed_detail {
namespace {

constexpr uint32_t kPeeled = 0xFFFFFFFFu;

void XorLanes(PackedLanes& into, const uint64_t* lanes) {
  into[0] ^= lanes[0];
  into[1] ^= lanes[1];
  into[2] ^= lanes[2];
}

// Calls visit(j) for every set bit j < k of a W-word bit row, lowest first.
template <class Visit>
void ForEachSetBit(const uint64_t* row, uint32_t W, uint32_t k, Visit visit) {
  for (uint32_t w = 0; w < W; ++w) {
    for (uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
      const uint32_t j = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      // Bits come in ascending order, so the first one at or past k ends the whole walk, not just
      // this word. With k = 70 and W = 2, bit 6 of word 1 gives j = 70 and stops it.
      if (j >= k) return;
      visit(j);
    }
  }
}

}  // namespace

// For inactive index j, sums the coefficients of its own column and of the peeled columns whose
// projection has bit j set. Addition is XOR, so three word operations serve all twelve rows at
// once. After a false return, entries may hold partial sums.
bool SubstitutedHeavyCoefficients(uint32_t L, uint32_t k, uint32_t W,
                                  std::span<const uint32_t> inactiveIndex,
                                  std::span<const uint64_t> projectionRows, bool foldResidues,
                                  std::vector<PackedLanes>& entries) {
  const auto* packed = GetMixedPackedCoefficients();
  if (packed == nullptr) return false;
  const uint32_t period = ActiveMixedCoefficientPeriod();
  entries.assign(k, PackedLanes{0, 0, 0});
  auto projection = [&](uint32_t c) { return projectionRows.data() + size_t{c} * W; };

  if (!foldResidues) {
    for (uint32_t c = 0; c < L; ++c) {
      const uint64_t* lanes = packed->entries[c % period];
      const uint32_t index = inactiveIndex[c];
      if (index == kPeeled) {
        ForEachSetBit(projection(c), W, k, [&](uint32_t j) { XorLanes(entries[j], lanes); });
      } else if (index < k) {
        XorLanes(entries[index], lanes);
      } else {
        return false;
      }
    }
    return true;
  }

  // Columns of one residue share all twelve coefficients, so their
  // dependencies can be summed (and cancel in pairs) before multiplying.
  std::vector<uint64_t> folds(size_t{period} * W, 0);
  for (uint32_t c = 0; c < L; ++c) {
    // With a period of 244, columns 3 and 247 share this fold. If both are peeled and name the
    // same j, its bit flips twice and nothing is added for it, just as two equal lane XORs would
    // cancel.
    uint64_t* fold = folds.data() + size_t{c % period} * W;
    const uint32_t index = inactiveIndex[c];
    if (index == kPeeled) {
      const uint64_t* row = projection(c);
      for (uint32_t w = 0; w < W; ++w) fold[w] ^= row[w];
    } else if (index < k) {
      fold[index / 64] ^= uint64_t{1} << (index % 64);
    } else {
      return false;
    }
  }
  for (uint32_t r = 0; r < period; ++r) {
    ForEachSetBit(folds.data() + size_t{r} * W, W, k,
                  [&](uint32_t j) { XorLanes(entries[j], packed->entries[r]); });
  }
  return true;
}

}  // namespace mixed_detail

namespace {

using mixed_detail::PackedLanes;

constexpr uint32_t kPeeled = 0xFFFFFFFFu;
constexpr uint32_t kHeavyRows = 12;
constexpr uint32_t kByteRows = 10;  // heavy rows 0..9 are GF(256) multiples
// Serves as the largest accepted coefficient period and as the switch to folding. Above this many
// columns, at least two share a residue, so folding has something to merge.
constexpr uint32_t kFoldAbove = 244;

// Four lanes fit in a word, lowest first: lane 10 is in word 10 / 4 = 2, shifted down by 16 * 2 =
// 32 bits.
uint16_t Lane(const PackedLanes& lanes, uint32_t lane) {
  return static_cast<uint16_t>(lanes[lane / 4] >> (16 * (lane % 4)));
}

bool BitSet(const uint64_t* row, uint32_t bit) { return (row[bit / 64] >> (bit % 64)) & 1; }

// Later code indexes the spans by these sizes without further checks. The products are taken in 64
// bits so that large counts cannot wrap round and match a small span.
bool ArgumentsAreConsistent(const PrecodeSystem& system, uint32_t L, uint32_t k, uint32_t W,
                            uint32_t bb, std::span<const uint32_t> inactiveIndex,
                            std::span<const uint32_t> inactiveColumns,
                            std::span<const uint64_t> projectionRows,
                            std::span<const uint64_t> packedMatrix,
                            std::span<const uint8_t> residualRhs,
                            std::span<const uint8_t> pivotPresent, uint32_t e,
                            std::span<uint8_t> blocks) {
  if (system.params.coefficientFamily != 1) return false;
  if (system.params.heavyCount != ActiveMixedGF256Rows() + ActiveMixedGF16Rows()) return false;
  // k = 0 never reaches here from the solver; refusing it keeps W >= 1 below.
  if (k == 0 || e > k || bb == 0 || bb % 2 != 0) return false;
  if (W != (k + 63) / 64) return false;
  if (inactiveIndex.size() != L || inactiveColumns.size() != k) return false;
  if (packedMatrix.size() != uint64_t{k} * W || residualRhs.size() != uint64_t{k} * bb) return false;
  if (pivotPresent.size() != k || projectionRows.size() != uint64_t{L} * W) return false;
  if (blocks.size() != uint64_t{L} * bb) return false;
  // Confirms that the two maps are inverse on the inactivated columns, which also makes the k
  // column numbers distinct. SubstitutedHeavyCoefficients range-checks the other entries later.
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t column = inactiveColumns[i];
    if (column >= L || inactiveIndex[column] != i) return false;
  }
  return true;
}

// One call's working state. Heavy right-hand sides live in planar form (low
// plane, then high plane, each bb / 2 bytes): rows 10 and 11 from the start,
// rows 0..9 once MakeByteRowsPlanar has run. Until then rows 0..9 are gathered
// byte-wise, where a GF(256) multiple of a block is the same GF(2^16) multiple
// of its words.
class MixedCompletion {
 public:
  MixedCompletion(uint32_t L, uint32_t k, uint32_t W, uint32_t bb,
                  std::span<const uint32_t> inactiveIndex,
                  std::span<const uint32_t> inactiveColumns,
                  std::span<const uint64_t> projectionRows,
                  std::span<const uint64_t> packedMatrix, std::span<const uint8_t> residualRhs,
                  std::span<const uint8_t> pivotPresent, uint32_t e, std::span<uint8_t> blocks,
                  PrecodeSolveStats& stats)
      : L_(L), k_(k), W_(W), bb_(bb), half_(bb / 2), e_(e), inactiveIndex_(inactiveIndex),
        inactiveColumns_(inactiveColumns), projectionRows_(projectionRows),
        packedMatrix_(packedMatrix), residualRhs_(residualRhs), pivotPresent_(pivotPresent),
        blocks_(blocks), stats_(stats) {}

  // The order matters: entries_ feeds both GatherPivotColumns and BuildQuotient, and the
  // right-hand sides must be complete before elimination combines them. Block writes wait until
  // full rank is established.
  TesseraResult_t Run() {
    stats_.residualRank = e_;
    stats_.binaryRank = e_;
    // Twelve equations fix at most twelve unknowns, so more free columns cannot be solved whatever
    // the data. The argument check ensured e <= k, so the difference does not wrap.
    if (k_ - e_ > kHeavyRows) return Tessera_NeedMore;
    if (!ListFreeColumns()) return Tessera_Error;
    rows_ = GetMixedCoefficientRows();
    if (rows_ == nullptr || GetMixedPackedCoefficients() == nullptr) return Tessera_Error;
    if (ActiveMixedPackedCoefficientWords() != 3) return Tessera_Error;
    const uint32_t period = ActiveMixedCoefficientPeriod();
    // The lower bound also rules out a zero period, which would make c % period divide by zero.
    if (period < kHeavyRows || period > kFoldAbove || W_ == 0) return Tessera_Error;
    if (!mixed_detail::SubstitutedHeavyCoefficients(L_, k_, W_, inactiveIndex_, projectionRows_,
                                                     L_ > kFoldAbove, entries_)) {
      return Tessera_Error;
    }
    AllocateRightHandSides();
    if (!GatherPeeledColumns()) return Tessera_Error;
    if (!GatherPivotColumns()) return Tessera_Error;
    if (!MakeByteRowsPlanar()) return Tessera_Error;
    // f <= 12 here, so the quotient and pivot store are fixed 12 x 12 arrays
    // and no size can overflow.
    BuildQuotient();
    const TesseraResult_t eliminated = EliminateHeavyRows();
    if (eliminated != Tessera_Success) return eliminated;
    stats_.residualRank = e_ + rankFound_;
    if (rankFound_ < free_.size()) return Tessera_NeedMore;
    if (!WriteFreeColumns()) return Tessera_Error;
    WritePivotColumns();
    return Tessera_Success;
  }

 private:
  // Position i in the resulting ascending list is unknown number i of the small system. Fails when
  // pivotPresent_ and e_ disagree, and before a thirteenth entry could overrun the fixed arrays.
  bool ListFreeColumns() {
    for (uint32_t t = 0; t < k_; ++t) {
      if (pivotPresent_[t] != 0) continue;
      if (free_.size() == kHeavyRows) return false;
      free_.push_back(t);
    }
    return free_.size() == k_ - e_;
  }

  // The zero fill is needed because the gather steps add into these rows. With bb = 8, the byte
  // rows take bytes 0 to 79, the planar rows 80 to 175, the scratch planes 176 to 183 and the
  // scratch block 184 to 191.
  void AllocateRightHandSides() {
    // Ten byte rows, twelve planar rows, two scratch planes, a scratch block.
    work_.assign(size_t{kByteRows} * bb_ + size_t{kHeavyRows} * bb_ + bb_ + bb_, 0);
    for (uint32_t h = 0; h < kByteRows; ++h) byteRows_[h] = work_.data() + size_t{h} * bb_;
    planar_ = work_.data() + size_t{kByteRows} * bb_;
    scratchLow_ = planar_ + size_t{kHeavyRows} * bb_;
    scratchHigh_ = scratchLow_ + half_;
    // Kept apart from the scratch planes because AddToGF16Rows splits its source into those
    // planes, and GatherPeeledColumns passes this block as the source.
    scratchBlock_ = scratchLow_ + bb_;
  }

  uint8_t* Low(uint32_t h) { return planar_ + size_t{h} * bb_; }
  uint8_t* High(uint32_t h) { return Low(h) + half_; }
  uint8_t* Block(uint32_t column) { return blocks_.data() + size_t{column} * bb_; }
  const uint8_t* ResidualRhs(uint32_t t) const { return residualRhs_.data() + size_t{t} * bb_; }
  const uint64_t* ResidualRow(uint32_t t) const { return packedMatrix_.data() + size_t{t} * W_; }

  // Adds `gf16a` and `gf16b` times the interleaved block `source` to planar
  // heavy rows 10 and 11.
  bool AddToGF16Rows(const uint8_t* source, uint16_t gf16a, uint16_t gf16b) {
    if (!GF16Deinterleave(source, scratchLow_, scratchHigh_, bb_)) return false;
    return GF16MulAddPlanar2(Low(10), High(10), gf16a, Low(11), High(11), gf16b, scratchLow_,
                             scratchHigh_, half_);
  }

  // Heavy row h += coefficient(h, c) * b_c over the peeled columns, one
  // scaled addition per residue and row on the XOR of that residue's blocks.
  bool GatherPeeledColumns() {
    const uint32_t period = ActiveMixedCoefficientPeriod();
    const uint32_t residues = std::min(L_, period);
    for (uint32_t r = 0; r < residues; ++r) {
      BatchedBlockXorInitializer sum{scratchBlock_, bb_, 0, {}, 0, kMaxBatchSources, 0};
      for (uint32_t c = r; c < L_; c += period) {
        // An inactivated column's block does not hold its value yet; its share enters through
        // entries_ instead.
        if (inactiveIndex_[c] != kPeeled) continue;
        sum.Add(Block(c));
        ++stats_.blockXorCount;
      }
      sum.Flush();
      uint8_t coefficients[kByteRows];
      for (uint32_t h = 0; h < kByteRows; ++h) coefficients[h] = rows_->byteRows[h][r];
      AddScaledBlocks(byteRows_, coefficients, kByteRows, scratchBlock_, bb_, stats_);
      if (!AddToGF16Rows(scratchBlock_, rows_->wordRows[0][r], rows_->wordRows[1][r])) {
        return false;
      }
      // AddToGF16Rows does not count its own work, so the multiplications for rows 10 and 11 are
      // added here, zero coefficients included.
      stats_.blockMulCount += 2;
    }
    return true;
  }

  // Each pivot column's value carries R_t; move entry_t * R_t to the
  // right-hand sides (its free-column part goes into the quotient).
  bool GatherPivotColumns() {
    for (uint32_t t = 0; t < k_; ++t) {
      // A free column has no known part to move, so it is left to BuildQuotient.
      if (pivotPresent_[t] == 0) continue;
      const PackedLanes& lanes = entries_[t];
      uint8_t coefficients[kByteRows];
      bool anyByteRow = false;
      for (uint32_t h = 0; h < kByteRows; ++h) {
        coefficients[h] = static_cast<uint8_t>(Lane(lanes, h));
        anyByteRow |= coefficients[h] != 0;
      }
      if (anyByteRow) {
        AddScaledBlocks(byteRows_, coefficients, kByteRows, ResidualRhs(t), bb_, stats_);
      }
      const uint16_t a10 = Lane(lanes, 10), a11 = Lane(lanes, 11);
      if (a10 != 0 || a11 != 0) {
        if (!AddToGF16Rows(ResidualRhs(t), a10, a11)) return false;
        stats_.blockMulCount += (a10 != 0) + (a11 != 0);
      }
    }
    return true;
  }

  // Has to run after both gather steps: anything added to byteRows_ later would not reach the
  // planes that elimination works on.
  bool MakeByteRowsPlanar() {
    for (uint32_t h = 0; h < kByteRows; ++h) {
      if (!GF16Deinterleave(byteRows_[h], Low(h), High(h), bb_)) return false;
    }
    return true;
  }

  // Heavy row h becomes: sum over free positions i of Q[h][i] * Y(free[i])
  // equals right-hand side h.
  void BuildQuotient() {
    for (size_t i = 0; i < free_.size(); ++i) {
      const uint32_t u = free_[i];
      PackedLanes v = entries_[u];
      // Pivot column t equals R_t plus the free columns set in its row, so entry t is added to the
      // coefficient of each of those. If lane h is 5 in entry u and 3 in entry t, and row t has
      // bit u set, Q[h][i] becomes 5 ^ 3 = 6.
      for (uint32_t t = 0; t < k_; ++t) {
        if (pivotPresent_[t] != 0 && BitSet(ResidualRow(t), u)) {
          const PackedLanes& add = entries_[t];
          v[0] ^= add[0];
          v[1] ^= add[1];
          v[2] ^= add[2];
        }
      }
      for (uint32_t h = 0; h < kHeavyRows; ++h) quotient_[h][i] = Lane(v, h);
    }
  }

  // rhs(target) += v * rhs(source), v != 0.
  bool AddScaledRhs(uint32_t target, uint16_t v, uint32_t source) {
    // Multiplying by 1 changes nothing, so XORing both planes is enough, and the work is counted
    // as an XOR.
    if (v == 1) {
      gf256_add_mem(Low(target), Low(source), static_cast<int>(half_));
      gf256_add_mem(High(target), High(source), static_cast<int>(half_));
      ++stats_.blockXorCount;
      return true;
    }
    ++stats_.blockMulCount;
    return GF16MulAddPlanar(Low(target), High(target), v, Low(source), High(source), half_);
  }

  // Counts paired updates by the same split as AddScaledRhs, so the totals do not depend on how
  // targets were paired.
  void CountCoefficient(uint16_t v) {
    if (v == 1) {
      ++stats_.blockXorCount;
    } else {
      ++stats_.blockMulCount;
    }
  }

  // Takes in one heavy row at a time and keeps the stored pivot rows fully reduced, applying the
  // same operations to the planes. The loop continues after full rank so that leftover rows still
  // check the data; with f = 0, all twelve are such checks.
  TesseraResult_t EliminateHeavyRows() {
    const uint32_t f = static_cast<uint32_t>(free_.size());
    for (uint32_t h = 0; h < kHeavyRows; ++h) {
      ++stats_.residualRowCount;
      uint16_t* q = quotient_[h];
      for (uint32_t i = 0; i < f; ++i) {
        const uint16_t v = q[i];
        if (v == 0 || !hasPivot_[i]) continue;
        const uint16_t* pivotRow = pivotRows_[i];
        // Pivot row i has its leading 1 at position i, so q[i] becomes v ^ v * 1 = 0 and earlier
        // positions stay as they are. The copy in v is needed because q[i] changes in the first
        // step.
        for (uint32_t j = i; j < f; ++j) q[j] ^= GF16MultiplyInitialized(v, pivotRow[j]);
        if (!AddScaledRhs(h, v, pivotRhs_[i])) return Tessera_Error;
      }

      uint32_t p = 0;
      while (p < f && q[p] == 0) ++p;
      if (p == f) {
        // Redundant heavy row: it must agree with the data.
        if (!IsZeroBlock(Low(h), half_) || !IsZeroBlock(High(h), half_)) return Tessera_Error;
        continue;
      }

      // Coefficients and planes are scaled by the same inverse, which makes the pivot 1 and keeps
      // the equation equivalent.
      if (q[p] != 1) {
        const uint16_t inverse = GF16InverseInitialized(q[p]);
        if (inverse == 0) return Tessera_Error;
        for (uint32_t j = p; j < f; ++j) q[j] = GF16MultiplyInitialized(inverse, q[j]);
        if (!GF16ScalePlanar(Low(h), High(h), inverse, scratchBlock_, half_)) return Tessera_Error;
        ++stats_.blockMulCount;
      }

      if (!EliminateUpwards(h, p)) return Tessera_Error;

      // Stored after the upward pass so that the new row takes no part in it; its own 1 at p would
      // otherwise make it cancel itself. The right-hand side stays in the planes of row h, and
      // just the row number is recorded.
      std::copy(q, q + f, pivotRows_[p]);
      pivotRhs_[p] = h;
      hasPivot_[p] = true;
      ++rankFound_;
    }
    return Tessera_Success;
  }

  // Clears position p from every earlier pivot row; the block updates go in
  // pairs so that one pass over heavy row h serves two targets.
  bool EliminateUpwards(uint32_t h, uint32_t p) {
    const uint32_t f = static_cast<uint32_t>(free_.size());
    const uint16_t* q = quotient_[h];
    bool waiting = false;
    uint32_t waitingTarget = 0;
    uint16_t waitingCoefficient = 0;
    for (uint32_t i = 0; i < f; ++i) {
      if (!hasPivot_[i]) continue;
      uint16_t* pivotRow = pivotRows_[i];
      const uint16_t w = pivotRow[p];
      if (w == 0) continue;
      // If an earlier pivot row is (1, 3) and the new one is (0, 1), then w = 3 and the earlier
      // row becomes (1, 3 ^ 3 * 1) = (1, 0), with 3 times the new right-hand side added to its
      // own. Starting at p is enough because q is zero before it.
      for (uint32_t j = p; j < f; ++j) pivotRow[j] ^= GF16MultiplyInitialized(w, q[j]);
      if (!waiting) {
        waiting = true;
        waitingTarget = pivotRhs_[i];
        waitingCoefficient = w;
        continue;
      }
      // The two targets are different earlier heavy rows and neither is h, so source and target
      // planes do not overlap.
      const uint32_t target = pivotRhs_[i];
      if (!GF16MulAddPlanar2(Low(waitingTarget), High(waitingTarget), waitingCoefficient,
                             Low(target), High(target), w, Low(h), High(h), half_)) {
        return false;
      }
      CountCoefficient(waitingCoefficient);
      CountCoefficient(w);
      waiting = false;
    }
    return !waiting || AddScaledRhs(waitingTarget, waitingCoefficient, h);
  }

  // At full rank, pivot row i is reduced to a single 1 at i, so the right-hand side named by
  // pivotRhs_[i] is the value of free column i.
  bool WriteFreeColumns() {
    for (size_t i = 0; i < free_.size(); ++i) {
      const uint32_t h = pivotRhs_[i];
      if (!GF16Interleave(Low(h), High(h), Block(inactiveColumns_[free_[i]]), bb_)) return false;
    }
    return true;
  }

  // Reads the blocks written by WriteFreeColumns. A fully reduced binary row has no bits in other
  // pivot columns, so R_t plus the free columns it names is the complete value.
  void WritePivotColumns() {
    for (uint32_t t = 0; t < k_; ++t) {
      if (pivotPresent_[t] == 0) continue;
      uint8_t* block = Block(inactiveColumns_[t]);
      std::memcpy(block, ResidualRhs(t), bb_);
      BatchedBlockXorAccumulator sum{block, bb_, {}, 0};
      for (uint32_t u : free_) {
        if (!BitSet(ResidualRow(t), u)) continue;
        sum.Add(Block(inactiveColumns_[u]));
        ++stats_.blockXorCount;
      }
      sum.Flush();
    }
  }

  const uint32_t L_, k_, W_, bb_, half_, e_;
  std::span<const uint32_t> inactiveIndex_;
  std::span<const uint32_t> inactiveColumns_;
  std::span<const uint64_t> projectionRows_;
  std::span<const uint64_t> packedMatrix_;
  std::span<const uint8_t> residualRhs_;
  std::span<const uint8_t> pivotPresent_;
  std::span<uint8_t> blocks_;
  PrecodeSolveStats& stats_;

  const MixedCoefficientRows* rows_ = nullptr;
  std::vector<uint32_t> free_;
  std::vector<PackedLanes> entries_;
  // Owns the memory behind the pointers below; resizing it after AllocateRightHandSides could
  // leave them dangling.
  std::vector<uint8_t> work_;
  void* byteRows_[kByteRows] = {};
  uint8_t* planar_ = nullptr;
  uint8_t* scratchLow_ = nullptr;
  uint8_t* scratchHigh_ = nullptr;
  uint8_t* scratchBlock_ = nullptr;
  uint16_t quotient_[kHeavyRows][kHeavyRows] = {};
  uint16_t pivotRows_[kHeavyRows][kHeavyRows] = {};
  uint32_t pivotRhs_[kHeavyRows] = {};  // heavy row whose planes hold pivot i's side
  bool hasPivot_[kHeavyRows] = {};
  uint32_t rankFound_ = 0;
};

}  // namespace

TesseraResult_t SolveMixedCompletionQuotient(
    const PrecodeSystem& system, uint32_t L, uint32_t k, uint32_t W, uint32_t bb,
    std::span<const uint32_t> inactiveIndex, std::span<const uint32_t> inactiveColumns,
    std::span<const uint64_t> projectionRows, std::span<const uint64_t> packedMatrix,
    std::span<const uint8_t> residualRhs, std::span<const uint8_t> pivotPresent, uint32_t e,
    std::span<uint8_t> blocks, PrecodeSolveStats& stats) {
  // Rejecting bad arguments before MixedCompletion runs also leaves stats unchanged for invalid
  // input.
  if (!ArgumentsAreConsistent(system, L, k, W, bb, inactiveIndex, inactiveColumns,
                              projectionRows, packedMatrix, residualRhs, pivotPresent, e,
                              blocks)) {
    return Tessera_InvalidInput;
  }
  return MixedCompletion(L, k, W, bb, inactiveIndex, inactiveColumns, projectionRows,
                         packedMatrix, residualRhs, pivotPresent, e, blocks, stats)
      .Run();
}

}  // namespace tessera_v2
