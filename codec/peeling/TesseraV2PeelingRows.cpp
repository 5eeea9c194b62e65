/*
 * Draws the columns of matrix rows from seeded streams. Each row has its own stream, made from
 * seed, row number and tag, so it comes out the same alone or in a batch. The degree is drawn
 * first and the columns follow from the same stream. Recovery rows take extra columns, numbered
 * from N on, from a second stream, which leaves their peeling part equal to the peeling row of the
 * same seed and number.
 */
#include "codec/peeling/TesseraV2PeelingRows.h"

#include <algorithm>
#include <numeric>

namespace tessera_v2 {
namespace {

constexpr uint32_t kMaxPeelColumns = 65535;
constexpr uint32_t kMaxRowCount = 65536;
// Up to this many picks a linear look-up decides whether a draw repeats; more
// picks keep a mark per column so a row stays linear in its degree.
constexpr uint32_t kLinearLookupPicks = 64;

// `picks` distinct values first..first+range-1 from `stream`, appended to
// `out` in draw order (picks <= range).
template <typename Value>
void DrawDistinct(uint32_t first, uint32_t range, uint32_t picks, Rng& stream,
                  std::vector<Value>& out) {
    const size_t start = out.size();
    // Sparse picks retry on a repeat, with fewer than a quarter of the values taken at any time;
    // denser ones shuffle. Of 1000 values, 100 picks retry and 300 shuffle. The two ways use the
    // stream differently, so moving this limit changes the rows a seed gives.
    if (uint64_t{picks} * 4 < range) {
        std::vector<bool> taken;
        if (picks > kLinearLookupPicks) taken.assign(range, false);
        while (out.size() - start < picks) {
            const uint32_t v = stream.Below(range);
            bool repeat;
            // Both look-ups give the same answer; an empty taken stands for the linear one. Marks
            // are indexed from 0, while stored values start at first.
            if (taken.empty()) {
                repeat = std::find(out.begin() + start, out.end(), static_cast<Value>(first + v)) !=
                         out.end();
            } else {
                repeat = taken[v];
                taken[v] = true;
            }
            if (!repeat) out.push_back(static_cast<Value>(first + v));
        }
        return;
    }
    std::vector<uint32_t> deck(range);
    std::iota(deck.begin(), deck.end(), first);
    for (uint32_t i = 0; i < picks; ++i) {
        // Drawing j from i on keeps earlier picks out of reach. Deck 10, 11, 12 with draws 2 and 0
        // becomes 12, 11, 10 and then stays, giving 12 and 11.
        const uint32_t j = i + stream.Below(range - i);
        std::swap(deck[i], deck[j]);
        out.push_back(static_cast<Value>(deck[i]));
    }
}

PeelRow PeelRowFromStream(const DegreeSampler& sampler, uint32_t blockCount, Rng stream) {
    const uint32_t degree = DrawDegree(sampler, stream);
    return RandomRowColumns(blockCount, degree, stream);
}

bool TakesRecoveryRows(uint32_t blockCount, uint32_t extraCount) {
    // Written as a subtraction so that no sum can wrap; the bounds on blockCount come first to
    // keep it from going below zero. 60000 columns leave room for 5535 extra ones.
    return blockCount >= 1 && blockCount <= kMaxPeelColumns &&
           extraCount <= kMaxPeelColumns - blockCount;
}

}  // namespace

PeelRow RandomRowColumns(uint32_t blockCount, uint32_t degree, Rng& stream) {
    // Degree 0 still gives one column and a degree above N gives all N; with N at 0 the row is
    // empty.
    const uint32_t picks = std::min(blockCount, std::max<uint32_t>(degree, 1));
    PeelRow row;
    row.reserve(picks);
    DrawDistinct(0, blockCount, picks, stream, row);
    return row;
}

PeelRow GeneratePeelMatrixRow(const PeelingCodec& codec, uint32_t blockCount, uint32_t row,
                              uint64_t seed) {
    if (blockCount < 1 || blockCount > kMaxPeelColumns) return {};
    // The degree table is built anew on each call; GeneratePeelMatrixRows builds it once for all
    // its rows.
    return PeelRowFromStream(MakeDegreeSampler(codec, blockCount), blockCount,
                             RowStream(seed, row, kPeelRowStreamTag));
}

std::vector<PeelRow> GeneratePeelMatrixRows(const PeelingCodec& codec, uint32_t blockCount,
                                            uint32_t count, uint64_t seed) {
    if (blockCount < 1 || blockCount > kMaxPeelColumns || count > kMaxRowCount) return {};
    const DegreeSampler sampler = MakeDegreeSampler(codec, blockCount);
    std::vector<PeelRow> rows;
    rows.reserve(count);
    for (uint32_t r = 0; r < count; ++r) {
        rows.push_back(
            PeelRowFromStream(sampler, blockCount, RowStream(seed, r, kPeelRowStreamTag)));
    }
    return rows;
}

RecoveryRow DrawRecoveryRow(const DegreeSampler& sampler, uint32_t blockCount, uint32_t extraCount,
                            uint32_t extraDegree, Rng& peel, Rng& extra) {
    const uint32_t degree = DrawDegree(sampler, peel);
    const PeelRow peelPart = RandomRowColumns(blockCount, degree, peel);
    const uint32_t extraPicks = std::min(extraDegree, extraCount);
    RecoveryRow row;
    row.reserve(peelPart.size() + extraPicks);
    row.assign(peelPart.begin(), peelPart.end());
    // With 100 columns, 12 extra ones and an extra degree of 3, this appends three distinct values
    // from 100 to 111.
    if (extraPicks > 0) DrawDistinct(blockCount, extraCount, extraPicks, extra, row);
    return row;
}

RecoveryRow GenerateRecoveryMatrixRow(const PeelingCodec& codec, uint32_t blockCount,
                                      uint32_t extraCount, uint32_t row, uint32_t extraDegree,
                                      uint64_t seed, RecoveryRowGenerationStats* stats) {
    RecoveryRowGenerationStats local;
    RecoveryRowGenerationStats& counts = stats != nullptr ? *stats : local;
    // Cleared before the check, so refused input reports zeros and not the counts of an earlier
    // call.
    counts = RecoveryRowGenerationStats{};
    if (!TakesRecoveryRows(blockCount, extraCount)) return {};
    counts.streamCount = 2;
    Rng peel = RowStream(seed, row, kPeelRowStreamTag, &counts.peelDraws);
    Rng extra = RowStream(seed, row, kExtraRowStreamTag, &counts.extraDraws);
    return DrawRecoveryRow(MakeDegreeSampler(codec, blockCount), blockCount, extraCount,
                           extraDegree, peel, extra);
}

std::vector<RecoveryRow> GenerateRecoveryMatrixRows(const PeelingCodec& codec, uint32_t blockCount,
                                                    uint32_t extraCount, uint32_t count,
                                                    uint32_t extraDegree, uint64_t seed) {
    if (!TakesRecoveryRows(blockCount, extraCount) || count > kMaxRowCount) return {};
    const DegreeSampler sampler = MakeDegreeSampler(codec, blockCount);
    std::vector<RecoveryRow> rows;
    rows.reserve(count);
    for (uint32_t r = 0; r < count; ++r) {
        Rng peel = RowStream(seed, r, kPeelRowStreamTag);
        Rng extra = RowStream(seed, r, kExtraRowStreamTag);
        rows.push_back(DrawRecoveryRow(sampler, blockCount, extraCount, extraDegree, peel, extra));
    }
    return rows;
}

}  // namespace tessera_v2
