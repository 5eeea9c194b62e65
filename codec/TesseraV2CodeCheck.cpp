#include "codec/TesseraV2CodeCheck.h"

#include <algorithm>
#include <unordered_set>

#include "codec/TesseraV2OutOfMemory.h"
#include "codec/TesseraV2Solve.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

uint8_t Multiply(uint8_t a, uint8_t b) { return GF256Ctx.MulTable[b * 256u + a]; }

// A small dense matrix over GF(256), at most kLossCheckMaxBlocks rows of
// kLossCheckMaxRecovery columns, kept on the stack.
struct SmallMatrix {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint8_t at[kLossCheckMaxBlocks][kLossCheckMaxRecovery] = {};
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

// Whether every w rows of `p` (w >= 2), restricted to any w + surplus of its
// columns, stay independent. Rows of weight at least columns - surplus cover
// w = 1, which the caller has checked.
bool EverySubmatrixHasFullRowRank(const SmallMatrix& p, uint32_t surplus) {
    uint32_t pivots[kLossCheckMaxBlocks];
    for (uint32_t w = 2; w <= p.rows && w + surplus <= p.columns; ++w) {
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

// Whether losing the source blocks of `lost` (a of them) together with any
// recovery blocks, `losses` blocks in all, leaves recovery blocks that
// rebuild them: every a + surplus of the R recovery blocks must span the a
// lost coordinates, surplus = R - losses. In reduced form [I | P] (pivot
// columns in the identity) a column set keeps full rank exactly when the
// rows whose pivot it misses stay independent on the non-pivot columns it
// takes, which is the same question asked of P.
bool SurvivesLossOf(const uint8_t* recoveryRows, uint32_t blockCount, uint32_t recoveryCount,
                    uint32_t surplus, uint32_t lost) {
    SmallMatrix m;
    m.columns = recoveryCount;
    for (uint32_t u = 0; u < blockCount; ++u) {
        if ((lost >> u & 1) == 0) continue;
        for (uint32_t i = 0; i < recoveryCount; ++i) {
            m.at[m.rows][i] = recoveryRows[static_cast<size_t>(i) * blockCount + u];
        }
        ++m.rows;
    }
    uint32_t pivots[kLossCheckMaxBlocks];
    if (Reduce(m, pivots) < m.rows) return false;
    SmallMatrix p;
    p.rows = m.rows;
    for (uint32_t c = 0, next = 0; c < recoveryCount; ++c) {
        if (next < m.rows && pivots[next] == c) {
            ++next;
            continue;
        }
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
    const uint32_t surplus = recoveryCount - losses;
    // Losing recovery blocks alone leaves every source block.
    for (uint32_t lost = 1; lost < (1u << blockCount); ++lost) {
        if (static_cast<uint32_t>(__builtin_popcount(lost)) > losses) continue;
        if (!SurvivesLossOf(recoveryRows, blockCount, recoveryCount, surplus, lost)) return false;
    }
    return true;
}

}  // namespace tessera_v2
