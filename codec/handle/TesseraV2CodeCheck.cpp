#include "codec/handle/TesseraV2CodeCheck.h"

#include <algorithm>
#include <unordered_set>

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/solve/TesseraV2Solve.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

uint8_t Multiply(uint8_t a, uint8_t b) { return GF256Ctx.MulTable[b * 256u + a]; }

// A small dense matrix over GF(256), at most kLossCheckMaxBlocks rows of
// kLossCheckMaxRecovery columns, kept on the stack; only the first `rows`
// rows and `columns` columns are ever written or read.
struct SmallMatrix {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint8_t at[kLossCheckMaxBlocks][kLossCheckMaxRecovery];
};

// Brings `m` to reduced row echelon form; returns the rank and the pivot
// column of each of the first `rank` rows.
uint32_t Reduce(SmallMatrix& m, uint32_t* pivotColumns) {
    uint32_t rank = 0;
    for (uint32_t c = 0; c < m.columns && rank < m.rows; ++c) {
        uint32_t p = rank;
        while (p < m.rows && m.at[p][c] == 0) ++p;
        if (p == m.rows) continue;
        if (p != rank) std::swap(m.at[p], m.at[rank]);
        const uint8_t inverse = GF256Ctx.InvTable[m.at[rank][c]];
        for (uint32_t j = 0; j < m.columns; ++j) m.at[rank][j] = Multiply(m.at[rank][j], inverse);
        for (uint32_t r = 0; r < m.rows; ++r) {
            const uint8_t factor = m.at[r][c];
            if (r == rank || factor == 0) continue;
            for (uint32_t j = 0; j < m.columns; ++j) m.at[r][j] ^= Multiply(m.at[rank][j], factor);
        }
        pivotColumns[rank++] = c;
    }
    return rank;
}

// The next larger number with as many set bits (Gosper's hack).
uint32_t NextWithSameBits(uint32_t v) {
    const uint32_t lowest = v & (~v + 1);
    const uint32_t ripple = v + lowest;
    return ripple | (((v ^ ripple) >> 2) / lowest);
}

// Whether two rows, restricted to any `width` of their columns, stay
// independent: they fall together exactly where, on `width` columns or
// more, both are zero or one is the same multiple of the other.
bool PairStaysIndependent(const uint8_t* p, const uint8_t* q, uint32_t columns, uint32_t width) {
    uint32_t bothZero = 0;
    uint8_t ratios[kLossCheckMaxRecovery];
    uint32_t count = 0;
    for (uint32_t c = 0; c < columns; ++c) {
        if (p[c] == 0 && q[c] == 0) {
            ++bothZero;
        } else if (p[c] != 0 && q[c] != 0) {
            ratios[count++] = GF256Ctx.DivTable[q[c] * 256u + p[c]];  // p / q
        }
    }
    uint32_t most = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t same = 0;
        for (uint32_t j = 0; j < count; ++j) same += ratios[j] == ratios[i] ? 1 : 0;
        most = std::max(most, same);
    }
    return bothZero + most < width;
}

// Whether every w rows of `p` (w >= 2), restricted to any w + surplus of its
// columns, stay independent. Rows of weight at least columns - surplus cover
// w = 1, which the caller has checked; pairs are compared column by column,
// larger row sets reduced on every column set.
bool EverySubmatrixHasFullRowRank(const SmallMatrix& p, uint32_t surplus) {
    if (2 + surplus <= p.columns) {
        for (uint32_t r = 0; r < p.rows; ++r) {
            for (uint32_t q = r + 1; q < p.rows; ++q) {
                if (!PairStaysIndependent(p.at[r], p.at[q], p.columns, 2 + surplus)) return false;
            }
        }
    }
    uint32_t pivots[kLossCheckMaxBlocks];
    for (uint32_t w = 3; w <= p.rows && w + surplus <= p.columns; ++w) {
        for (uint32_t rowSet = (1u << w) - 1; rowSet < (1u << p.rows);
             rowSet = NextWithSameBits(rowSet)) {
            const uint32_t width = w + surplus;
            for (uint32_t columnSet = (1u << width) - 1; columnSet < (1u << p.columns);
                 columnSet = NextWithSameBits(columnSet)) {
                SmallMatrix sub;
                sub.columns = width;
                for (uint32_t r = 0; r < p.rows; ++r) {
                    if ((rowSet >> r & 1) == 0) continue;
                    uint32_t j = 0;
                    for (uint32_t c = 0; c < p.columns; ++c) {
                        if (columnSet >> c & 1) sub.at[sub.rows][j++] = p.at[r][c];
                    }
                    ++sub.rows;
                }
                if (Reduce(sub, pivots) < w) return false;
            }
        }
    }
    return true;
}

// The reduced row echelon form of the rows of the lost source blocks so far
// (row u holds block u's coefficient in each recovery block), kept while
// the walk adds one lost block at a time.
struct LostRows {
    SmallMatrix m;
    uint32_t pivots[kLossCheckMaxBlocks];  // pivot column of each row
    uint32_t pivotMask = 0;                // the pivot columns
};

// Adds the row of source block `u` to `rows`, keeping the form reduced;
// false when it depends on the rows there (those blocks cannot all be lost).
bool AddLostBlock(LostRows& rows, const uint8_t* recoveryRows, uint32_t blockCount, uint32_t u) {
    SmallMatrix& m = rows.m;
    uint8_t* v = m.at[m.rows];
    for (uint32_t i = 0; i < m.columns; ++i) v[i] = recoveryRows[size_t{i} * blockCount + u];
    for (uint32_t r = 0; r < m.rows; ++r) {
        const uint8_t factor = v[rows.pivots[r]];
        if (factor == 0) continue;
        for (uint32_t j = 0; j < m.columns; ++j) v[j] ^= Multiply(m.at[r][j], factor);
    }
    uint32_t c = 0;
    while (c < m.columns && v[c] == 0) ++c;
    if (c == m.columns) return false;
    const uint8_t inverse = GF256Ctx.InvTable[v[c]];
    for (uint32_t j = 0; j < m.columns; ++j) v[j] = Multiply(v[j], inverse);
    for (uint32_t r = 0; r < m.rows; ++r) {
        const uint8_t factor = m.at[r][c];
        if (factor == 0) continue;
        for (uint32_t j = 0; j < m.columns; ++j) m.at[r][j] ^= Multiply(v[j], factor);
    }
    rows.pivots[m.rows++] = c;
    rows.pivotMask |= 1u << c;
    return true;
}

// Whether the lost source blocks of `rows` (a of them), lost together with
// any recovery blocks, `losses` blocks in all, leave recovery blocks that
// rebuild them: every a + surplus of the R recovery blocks must span the a
// lost coordinates, surplus = R - losses. In reduced form [I | P] (pivot
// columns in the identity) a column set keeps full rank exactly when the
// rows whose pivot it misses stay independent on the non-pivot columns it
// takes, which is the same question asked of P.
bool LeavesEnough(const LostRows& rows, uint32_t surplus) {
    const SmallMatrix& m = rows.m;
    SmallMatrix p;
    p.rows = m.rows;
    for (uint32_t c = 0; c < m.columns; ++c) {
        if (rows.pivotMask >> c & 1) continue;
        for (uint32_t r = 0; r < m.rows; ++r) p.at[r][p.columns] = m.at[r][c];
        ++p.columns;
    }
    if (1 + surplus > p.columns) return true;
    for (uint32_t r = 0; r < p.rows; ++r) {
        uint32_t zeros = 0;
        for (uint32_t c = 0; c < p.columns; ++c) zeros += p.at[r][c] == 0 ? 1 : 0;
        if (zeros > surplus) return false;
    }
    return EverySubmatrixHasFullRowRank(p, surplus);
}

// Every set of lost source blocks that extends `rows` with blocks from
// `next` on, up to `losses` of them, depth first.
bool SurvivesFrom(const LostRows& rows, uint32_t next, const uint8_t* recoveryRows,
                  uint32_t blockCount, uint32_t losses, uint32_t surplus) {
    for (uint32_t u = next; u < blockCount; ++u) {
        LostRows more = rows;
        if (!AddLostBlock(more, recoveryRows, blockCount, u) || !LeavesEnough(more, surplus)) {
            return false;
        }
        if (more.m.rows < losses &&
            !SurvivesFrom(more, u + 1, recoveryRows, blockCount, losses, surplus)) {
            return false;
        }
    }
    return true;
}

TesseraResult_t SolveOverZeroBlocks(const DecoderCode& code, std::span<const uint32_t> ids) {
    const uint32_t blockCount = code.system.params.blockCount;
    const size_t most = size_t{blockCount} + kDecoderMaxExtraPackets;
    // The smallest block each family takes; the verdict does not depend on it.
    const uint32_t blockBytes = code.system.params.coefficientFamily == 1 ? 2 : 1;
    const uint8_t zero[2] = {0, 0};
    std::vector<SolvePacket> packets;
    packets.reserve(std::min(ids.size(), most));
    std::unordered_set<uint32_t> held;
    held.reserve(std::min(ids.size(), most));
    for (const uint32_t id : ids) {
        if (packets.size() == most) break;
        if (held.insert(id).second) packets.push_back({id, zero});
    }
    if (packets.size() < blockCount) return Tessera_NeedMore;
    std::vector<uint8_t> blocks;
    return SolvePrecodeSystemForValidatedSystemWithRuntime(
        code.system, code.config, code.runtime, packets, blockBytes, blocks, nullptr, nullptr);
}

TesseraResult_t Generator(const DecoderCode& code, uint32_t firstId, uint32_t count,
                          std::vector<uint8_t>& rows) {
    const uint32_t blockCount = code.system.params.blockCount;
    if (code.system.params.coefficientFamily != 0 || blockCount > kLossCheckMaxBlocks ||
        uint64_t{firstId} + count > UINT32_MAX) {
        return Tessera_InvalidInput;
    }
    std::vector<uint32_t> sources(blockCount);
    for (uint32_t i = 0; i < blockCount; ++i) sources[i] = i;
    const TesseraResult_t systematic = SolveOverZeroBlocks(code, sources);
    if (systematic != Tessera_Success) return systematic;

    // Source block i is unit vector i: byte j of any block is then its
    // coefficient of source block j.
    const uint32_t blockBytes = blockCount;
    std::vector<uint8_t> units(size_t{blockCount} * blockBytes, 0);
    std::vector<SolvePacket> packets(blockCount);
    for (uint32_t i = 0; i < blockCount; ++i) {
        units[size_t{i} * blockBytes + i] = 1;
        packets[i] = {i, units.data() + size_t{i} * blockBytes};
    }
    std::vector<uint8_t> blocks;
    const TesseraResult_t solved = SolvePrecodeSystemForValidatedSystemWithRuntime(
        code.system, code.config, code.runtime, packets, blockBytes, blocks, nullptr, nullptr);
    if (solved != Tessera_Success) return solved;
    std::vector<uint8_t> out(size_t{count} * blockBytes);
    for (uint32_t k = 0; k < count; ++k) {
        if (!EvaluatePacketBlockForValidatedSystemWithRuntime(
                code.system, code.config, code.runtime, blocks.data(), blockBytes, firstId + k,
                out.data() + size_t{k} * blockBytes)) {
            return Tessera_InvalidInput;
        }
    }
    rows.swap(out);
    return Tessera_Success;
}

}  // namespace

TesseraResult_t SolvesForIds(const DecoderCode& code, std::span<const uint32_t> ids) noexcept {
    return ReportingOutOfMemory([&] { return SolveOverZeroBlocks(code, ids); });
}

TesseraResult_t GeneratorRows(const DecoderCode& code, uint32_t firstId, uint32_t count,
                              std::vector<uint8_t>& rows) noexcept {
    return ReportingOutOfMemory([&] { return Generator(code, firstId, count, rows); });
}

bool SurvivesEveryLossSet(const uint8_t* recoveryRows, uint32_t blockCount, uint32_t recoveryCount,
                          uint32_t losses) {
    if (blockCount > kLossCheckMaxBlocks || recoveryCount > kLossCheckMaxRecovery ||
        losses > recoveryCount) {
        return false;
    }
    // Losing recovery blocks alone leaves every source block.
    if (losses == 0) return true;
    LostRows none;
    none.m.columns = recoveryCount;
    return SurvivesFrom(none, 0, recoveryRows, blockCount, losses, recoveryCount - losses);
}

}  // namespace tessera_v2
