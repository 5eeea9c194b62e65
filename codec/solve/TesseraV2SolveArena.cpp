/*
 * Turns a solve's equations into flat row storage, divides the columns into peeled and inactivated
 * ones, and allocates the areas the later phases write to. A solve that starts from packets goes
 * through BuildEquationArena and then PeelEquationArena, while one that replays a schedule calls
 * AdoptSchedule in their place. Both routes leave the same view in SolveWork: the row, offset and
 * projection pointers, which refer either to the work's own vectors or to the schedule's. Those
 * vectors must therefore neither grow nor be freed while the solve runs. KeepSchedule comes last,
 * because it takes the storage behind that view away.
 */
#include "codec/solve/TesseraV2SolveArena.h"

#include <utility>

#include "codec/blocks/TesseraV2SolveMemory.h"
#include "codec/solve/TesseraV2SolveSchedule.h"

namespace tessera_v2 {
namespace {

// Room reserved per packet row beyond its mix columns: an estimate only,
// the column array grows for longer rows.
constexpr uint64_t kReservedPeelColumnsPerPacket = 7;

// Feeds only the reservation in BuildEquationArena. Heavy rows are left out because they never
// enter the 0/1 arena.
uint64_t PrecodeEntryCount(const PrecodeSystem& system) {
    uint64_t total = 0;
    for (const auto& row : system.denseRows) total += row.size();
    for (const auto& row : system.binaryRows) total += row.size();
    return total;
}

// Counts capacity rather than size, so the statistics show the memory held, including slack from
// growth.
template <typename T>
uint64_t CapacityBytes(const std::vector<T>& v) {
    return static_cast<uint64_t>(v.capacity()) * sizeof(T);
}

// `row` and `entries` are running cursors shared by successive calls, so each call continues where
// the last one stopped. Starting from an empty arena, the lists {2, 5} and {1} give the offsets 0,
// 2, 3.
void AppendPrecodeRows(SolveWork& work, const std::vector<std::vector<uint32_t>>& rows, size_t& row,
                       uint64_t& entries) {
    BinaryEquationArena& arena = work.arena;
    for (const auto& list : rows) {
        arena.columns.insert(arena.columns.end(), list.begin(), list.end());
        entries += list.size();
        // A null data pointer stands for the zero right-hand side.
        arena.rowData[row] = nullptr;
        // The end of this row is also the start of the next, so one write serves both.
        arena.rowOffsets[++row] = arena.columns.size();
    }
}

// The scratch row and block area every solve needs after peeling. A solve
// that replays a schedule is one byte range of a block set, solved beside
// the other ranges on threads of their own: its area is a range's and takes
// none of the whole area's advice (see AllocateRangeBlockArea).
void AllocateWorkAreas(SolveWork& work) {
    const uint64_t bytes = static_cast<uint64_t>(work.columnCount) * work.blockBytes;
    if (work.replay != nullptr) {
        AllocateRangeBlockArea(work.blocks, bytes);
    } else {
        // A block count of 0 asks for no pre-faulting.
        AllocateBlockArea(work.blocks, bytes, work.prefault ? work.blockCount : 0);
    }
    work.scratchRow.assign(work.words, 0);
}

}  // namespace

TesseraResult_t BuildEquationArena(SolveWork& work) {
    const PrecodeSystem& system = work.system;
    const size_t precodeRows = system.denseRows.size() + system.binaryRows.size();
    const size_t rowCount = precodeRows + work.packets.size();
    BinaryEquationArena& arena = work.arena;
    // One offset more than there are rows, so that row r always spans offsets r to r + 1; the
    // initial 0 is the start of the first row.
    arena.rowOffsets.assign(rowCount + 1, 0);
    arena.rowData.assign(rowCount, nullptr);
    // The caller checked that this estimate cannot overflow.
    arena.columns.reserve(static_cast<size_t>(
        PrecodeEntryCount(system) +
        work.packets.size() * (work.config.packetRowKind + kReservedPeelColumnsPerPacket)));

    size_t row = 0;
    uint64_t entries = 0;
    AppendPrecodeRows(work, system.denseRows, row, entries);
    AppendPrecodeRows(work, system.binaryRows, row, entries);

    uint32_t columns[kMaxPacketRowColumns];
    for (const SolvePacket& packet : work.packets) {
        const uint32_t length = ListPacketRowColumns(work.blockCount, work.extraCount, packet.id,
                                                     work.config, work.runtime, columns);
        if (length == 0) return Tessera_InvalidInput;
        // Tested before the addition, since a wrapped count could no longer be recognised
        // afterwards.
        if (entries > UINT64_MAX - length) return Tessera_OOM;
        arena.columns.insert(arena.columns.end(), columns, columns + length);
        entries += length;
        arena.rowData[row] = packet.data;
        arena.rowOffsets[++row] = arena.columns.size();
    }

    // `entries` was counted apart from the column array, so a disagreement shows that rows and
    // offsets have drifted apart before peeling indexes through them.
    if (arena.RowCount() != rowCount || row != rowCount || arena.columns.size() != entries ||
        arena.rowOffsets.back() != entries) {
        return Tessera_Error;
    }
    PrecodeSolveStats& stats = work.stats;
    stats.packetCount = static_cast<uint32_t>(work.packets.size());
    stats.arenaEntryCount = entries;
    stats.arenaBytes = CapacityBytes(arena.rowOffsets) + CapacityBytes(arena.columns) +
                       CapacityBytes(arena.rowData);
    stats.arenaArrayCount = (arena.rowOffsets.capacity() > 0) + (arena.columns.capacity() > 0) +
                            (arena.rowData.capacity() > 0);
    // Measured from the start of the whole solve, so work done before this function is included.
    stats.arenaNanoseconds = NanosecondsSince(work.start);
    return Tessera_Success;
}

TesseraResult_t PeelEquationArena(SolveWork& work) {
    const SolveClock::time_point started = SolveClock::now();
    // Set before peeling so that the early returns below still report their figures.
    work.statsReportable = true;
    work.peel = PeelBinaryRowsImplementation<true>(work.columnCount, work.arena);
    PeelResult& peel = work.peel;
    PrecodeSolveStats& stats = work.stats;
    stats.peelIndexBytes = peel.indexBytes;
    stats.peelIndexAllocations = peel.indexAllocations;
    if (static_cast<uint64_t>(peel.peelOrder.size()) + peel.inactiveColumns.size() !=
        work.columnCount) {
        return Tessera_Error;
    }
    const uint32_t k = static_cast<uint32_t>(peel.inactiveColumns.size());
    stats.peeledCount = static_cast<uint32_t>(peel.peelOrder.size());
    stats.inactiveCount = k;
    stats.peelNanoseconds = NanosecondsSince(started);
    // Comes after the split is recorded but before the projection rows and block area are
    // allocated, so a refused solve spends no memory on them.
    if (k > kMaxInactivatedColumns) return Tessera_NeedMore;

    const uint32_t L = work.columnCount;
    work.inactiveCount = k;
    // Rounds up to whole 64-bit words: k = 64 gives 1, k = 65 gives 2, and k = 0 gives 0, which
    // leaves the projection and the scratch row empty.
    work.words = (k + 63) / 64;
    work.inactiveIndex.assign(L, kPeeledColumn);
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t column = peel.inactiveColumns[i];
        // A column listed twice, or out of range, would break every later
        // phase's indexing.
        if (column >= L || work.inactiveIndex[column] != kPeeledColumn) return Tessera_Error;
        // Inverse of inactiveColumns: maps a column to its bit position in the projection rows.
        work.inactiveIndex[column] = i;
    }
    work.projection.assign(static_cast<size_t>(L) * work.words, 0);
    // Taken only now that the arena is complete; a later insertion could move the storage and
    // leave these pointers dangling.
    work.rowColumns = work.arena.columns.data();
    work.rowOffsets = work.arena.rowOffsets.data();
    work.projectionRows = work.projection.data();
    AllocateWorkAreas(work);
    return Tessera_Success;
}

TesseraResult_t AdoptSchedule(SolveWork& work) {
    const SolveSchedule& schedule = *work.replay;
    const size_t precodeRows = work.system.denseRows.size() + work.system.binaryRows.size();
    const size_t rowCount = precodeRows + work.packets.size();
    // The sizes are compared up front because later phases index these arrays by row and column
    // without checking again.
    if (!schedule.Fits(work.packets) || schedule.rowOffsets.size() != rowCount + 1 ||
        schedule.inactiveIndex.size() != work.columnCount ||
        schedule.projection.size() != static_cast<size_t>(work.columnCount) * schedule.words) {
        return Tessera_InvalidInput;
    }
    // Only the right-hand sides are filled in; the arena's own columns and offsets stay unused, as
    // rows are read through the pointers set below.
    BinaryEquationArena& arena = work.arena;
    arena.rowData.assign(rowCount, nullptr);
    for (size_t i = 0; i < work.packets.size(); ++i) {
        // Packet rows follow the precode rows, whose null entries keep their zero right-hand
        // sides.
        arena.rowData[precodeRows + i] = work.packets[i].data;
    }
    work.stats.packetCount = static_cast<uint32_t>(work.packets.size());
    work.stats.arenaEntryCount = schedule.columns.size();
    work.statsReportable = true;
    // The peeling and the inactive index are copied, whereas rows and projections are borrowed, so
    // the schedule must outlive this work.
    work.peel = schedule.peel;
    work.stats.peeledCount = static_cast<uint32_t>(work.peel.peelOrder.size());
    work.stats.inactiveCount = schedule.inactiveCount;
    work.inactiveCount = schedule.inactiveCount;
    work.words = schedule.words;
    work.inactiveIndex = schedule.inactiveIndex;
    work.rowColumns = schedule.columns.data();
    work.rowOffsets = schedule.rowOffsets.data();
    work.projectionRows = schedule.projection.data();
    AllocateWorkAreas(work);
    return Tessera_Success;
}

void KeepSchedule(SolveWork& work) {
    SolveSchedule& schedule = *work.record;
    // Swapping hands over the buffers without copying or allocating.
    schedule.rowOffsets.swap(work.arena.rowOffsets);
    schedule.columns.swap(work.arena.columns);
    schedule.peel = std::move(work.peel);
    schedule.inactiveIndex.swap(work.inactiveIndex);
    schedule.projection.swap(work.projection);
    // The storage now belongs to the record, so the work drops its pointers and can no longer read
    // rows or projections.
    work.rowColumns = nullptr;
    work.rowOffsets = nullptr;
    work.projectionRows = nullptr;
    schedule.inactiveCount = work.inactiveCount;
    schedule.words = work.words;
    schedule.outcome = Tessera_Success;
}

}  // namespace tessera_v2
