#include "codec/handle/TesseraV2Footprint.h"

#include <algorithm>

#include "codec/handle/TesseraV2RangedCodec.h"
#include "codec/message/TesseraV2PrecodeDecode.h"
#include "codec/message/TesseraV2Profile.h"
#include "codec/precode/TesseraV2PrecodeContract.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec/solve/TesseraV2SolveResidualSystem.h"

namespace tessera_v2 {
namespace {

// The arena reserves this many columns per packet row beyond its mix
// columns (TesseraV2SolveArena.cpp); rows stay within it on average.
constexpr uint64_t kArenaColumnsPerPacketBeyondMix = 7;
// The planned bound of the inactivated columns per extra column (see the
// header for the measurement behind it).
constexpr uint64_t kPlannedInactivePerExtraColumn = 3;
// The mixed completion's right-hand sides: ten byte rows, twelve planar
// rows and two scratch blocks (TesseraV2SolveMixed.cpp), its folds at most
// 244 residues of W words, its substituted coefficients three words per
// inactivated column.
constexpr uint64_t kMixedCompletionBlocks = 24;
constexpr uint64_t kMixedFoldResidues = 244;
constexpr uint64_t kMixedLaneBytes = 24;
// One node of the ranged decoder's set of named ids (std::unordered_set:
// the node with its hash link, and a bucket pointer).
constexpr uint64_t kIdSetBytes = 48;

// The counts every figure is made of.
struct Counts {
    uint64_t N = 0;  // data blocks
    uint64_t D = 0;  // dense rows
    uint64_t B = 0;  // binary rows
    uint64_t H = 0;  // heavy rows
    uint64_t L = 0;  // columns: N + D + B + H
    uint64_t k = 0;  // inactivated columns, as planned
    uint64_t W = 0;  // words of a projection row
    uint64_t m = 0;  // open columns of the certified small system
    uint64_t precodeEntries = 0;
    uint64_t rowKind = 3;
    bool mixed = false;
};

Counts CountsOf(const FootprintShape& shape) {
    const PrecodeParams& p = shape.params;
    Counts c;
    c.N = p.blockCount;
    c.D = p.denseCount;
    c.B = p.binaryCount;
    c.H = p.heavyCount;
    c.L = c.N + c.D + c.B + c.H;
    const uint64_t extra = c.D + c.B + c.H;
    c.k = std::min({c.L, kPlannedInactivePerExtraColumn * extra, uint64_t{kMaxInactivatedColumns}});
    c.W = (c.k + 63) / 64;
    // A small system of more open columns than heavy rows cannot reach full
    // rank, so the solver never builds one.
    c.m = std::min(c.k, c.H);
    // Dense rows: each peel column in min(degree, D) rows, plus the chain of
    // the dense columns; binary rows: about half of all columns each, a
    // neighbour differing in two.
    const uint64_t width = p.seedVariant != 0 ? c.N + c.D : c.N + c.D + c.B;
    const uint64_t dense = c.N * std::min<uint64_t>(p.denseDegree, c.D) + 2 * c.D;
    const uint64_t binary = c.B * ((width + 1) / 2 + 2 * c.B + 1);
    c.precodeEntries = dense + binary;
    c.rowKind = shape.packetRowKind;
    c.mixed = p.coefficientFamily == 1;
    return c;
}

// The dense and binary rows of a built system. Their vectors reserve ahead,
// which at most doubles what they hold.
uint64_t SystemBytes(const Counts& c) { return 2 * 4 * c.precodeEntries + 24 * (c.D + c.B + 2); }

uint64_t ArenaColumns(const Counts& c, uint64_t packets) {
    return c.precodeEntries + packets * (c.rowKind + kArenaColumnsPerPacketBeyondMix);
}

// What peeling returns: the solving row of every column, the peel order, the
// inactivated columns and the used flag of every row.
uint64_t PeelResultBytes(const Counts& c, uint64_t rows) {
    return 4 * c.L + 4 * c.L + 8 * c.k + rows;
}

// The structural memory of a solve that builds its own arena and peels it,
// beside what follows the peeling (`after`): the arena and the peeling's
// result stay, the peeler's working arrays are gone before the inactive
// index, the projection rows and the block area come.
uint64_t StructureBytes(const Counts& c, uint64_t packets, uint64_t after) {
    const uint64_t rows = c.D + c.B + packets;
    const uint64_t entries = ArenaColumns(c, packets);
    const uint64_t arena = 8 * (rows + 1) + 8 * rows + 4 * entries;
    const uint64_t peeler = 29 * c.L + 36 * rows + 4 * entries + 8 * (c.L + 1) + 16;
    return arena + PeelResultBytes(c, rows) + std::max(peeler, 4 * c.L + 8 * c.L * c.W + after);
}

// The structural memory of a solve that replays a schedule: the row data of
// its own packets, its copies of the peeling and the inactive index.
uint64_t ReplayStructureBytes(const Counts& c, uint64_t packets) {
    const uint64_t rows = c.D + c.B + packets;
    return 8 * rows + PeelResultBytes(c, rows) + 4 * c.L;
}

// A kept schedule: the packet ids, the arena's offsets and columns, the
// peeling, the inactive index and the projection rows.
uint64_t ScheduleBytes(const Counts& c, uint64_t packets) {
    const uint64_t rows = c.D + c.B + packets;
    return 4 * packets + 8 * (rows + 1) + 4 * ArenaColumns(c, packets) + PeelResultBytes(c, rows) +
           4 * c.L + 8 * c.L * c.W;
}

// The elimination of the residual system over blocks of `width` bytes: the
// basis with its right-hand sides, the heavy rows (certified family) or the
// mixed completion, and the small system of the open columns.
uint64_t ResidualBytes(const Counts& c, uint64_t width) {
    const uint64_t k = c.k;
    // The right-hand-side scratch and the arena row projector's base row.
    const uint64_t scratch = 2 * width + 16 * c.W;
    if (c.mixed) {
        return 8 * k * c.W + k * width + k + scratch + kMixedLaneBytes * k +
               8 * kMixedFoldResidues * c.W + kMixedCompletionBlocks * width;
    }
    uint64_t bytes = k * k + 2 * k + k * width + scratch;
    bytes += 8 * k * ((c.H + 7) / 8) + c.H * width;
    if (width >= kSmallHeavySystemMinBlockBytes) bytes += c.m * c.m + c.m * width + 6 * c.m;
    return bytes;
}

// One solve over blocks of `width` bytes: its structure, the block area and
// the residual system, all held at once once the elimination runs (the final
// pass and the checks add a block or two).
uint64_t SolveBytes(const Counts& c, uint64_t packets, uint64_t width, bool replay) {
    const uint64_t blocks = c.L * width + ResidualBytes(c, width) + 2 * width;
    return replay ? ReplayStructureBytes(c, packets) + blocks : StructureBytes(c, packets, blocks);
}

uint64_t RangeWidth(uint32_t blockBytes, uint32_t rangeCount, uint32_t index) {
    uint32_t lo = 0, hi = 0;
    if (!ByteRangeBounds(blockBytes, rangeCount, index, lo, hi)) return blockBytes;
    return hi - lo;
}

}  // namespace

bool DefaultFootprintShape(uint64_t messageBytes, uint32_t blockBytes,
                           FootprintShape& shape) noexcept {
    if (!AreMessageDimensionsValid(messageBytes, static_cast<int32_t>(blockBytes))) return false;
    const uint64_t count = MessageBlockCount(messageBytes, blockBytes);
    return ProfileFootprintShape(SelectSeedProfile(static_cast<uint32_t>(count), blockBytes),
                                 shape);
}

bool ProfileFootprintShape(const SeedProfile& profile, FootprintShape& shape) noexcept {
    MessagePrecodeEncoderOptions options;
    PacketRowConfig config;
    if (!ResolveMessagePrecodeOptions(profile, nullptr, options)) return false;
    if (!ResolveMessagePrecodeConfiguration(profile, options, shape.params, config)) return false;
    shape.packetRowKind = config.packetRowKind;
    return true;
}

uint64_t WholeEncoderFootprint(const FootprintShape& shape, uint32_t blockBytes,
                               bool lastBlockShort) noexcept {
    const Counts c = CountsOf(shape);
    // The code's system, the solver's packets (a short last block through a
    // padded copy) and the solve; the intermediate blocks it keeps are the
    // solve's block area, and a short last id encodes through one block.
    return SystemBytes(c) + 16 * c.N + (lastBlockShort ? blockBytes : 0) +
           SolveBytes(c, c.N, blockBytes, false);
}

uint64_t RangedEncoderFootprint(const FootprintShape& shape, uint32_t blockBytes,
                                uint32_t rangeCount) noexcept {
    const Counts c = CountsOf(shape);
    // The plan: the code's system and the schedule its recording solve
    // leaves (that solve, over two-byte blocks, holds little more).
    uint64_t bytes = SystemBytes(c) + std::max(ScheduleBytes(c, c.N), SolveBytes(c, c.N, 2, false));
    for (uint32_t i = 0; i < rangeCount; ++i) {
        // Each range's packets, its padded copy of a short last block and
        // its solve, whose block area it keeps as its slice.
        const uint64_t width = RangeWidth(blockBytes, rangeCount, i);
        bytes += 16 * c.N + width + SolveBytes(c, c.N, width, true);
    }
    return bytes;
}

uint64_t WholeDecoderFootprint(const FootprintShape& shape, uint32_t blockBytes) noexcept {
    const Counts c = CountsOf(shape);
    const uint64_t packets = ReservedPacketCount(shape.params.blockCount);
    // The received ids, the packet store, the slot table (a power of two at
    // least twice the packets, nine bytes a slot), the solve over every
    // packet and, should it fall short, the plan of a resumed finish.
    uint64_t slots = 1;
    while (slots < 2 * packets) slots *= 2;
    const uint64_t held = 4 * packets + packets * blockBytes + 9 * slots;
    const uint64_t finishPlan = 8 * c.L + 4 * ArenaColumns(c, packets);
    return SystemBytes(c) + held + 16 * packets + SolveBytes(c, packets, blockBytes, false) +
           finishPlan;
}

uint64_t RangedDecoderFootprint(const FootprintShape& shape, uint32_t blockBytes,
                                uint32_t rangeCount) noexcept {
    const Counts c = CountsOf(shape);
    // Planned for as many named packets as the classic decoder reserves.
    const uint64_t packets = ReservedPacketCount(shape.params.blockCount);
    // The code, the named packets with their lengths and ids, and the
    // schedule recorded from them.
    uint64_t bytes = SystemBytes(c) + (16 + 4 + kIdSetBytes) * packets +
                     std::max(ScheduleBytes(c, packets), SolveBytes(c, packets, 2, false));
    for (uint32_t i = 0; i < rangeCount; ++i) {
        const uint64_t width = RangeWidth(blockBytes, rangeCount, i);
        bytes += 16 * packets + width + SolveBytes(c, packets, width, true);
    }
    return bytes;
}

}  // namespace tessera_v2
