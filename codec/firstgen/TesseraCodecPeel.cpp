// Part of TesseraCodec.h.
// Peeling: rows with one unsolved peel column solve it, solving a column can
// leave other rows with one (the avalanche, on an explicit stack), and when
// nothing peels any more the greedy step defers the most promising column to
// the matrix solver. Nothing here allocates.

#include "codec/firstgen/TesseraCodec.h"

namespace tessera {

// Links a row at the head of the deferred list through nextRow, so the latest deferral comes
// first. The solved list uses the same field, which means a row can sit on one of the two lists
// but not both.
void Codec::PushDeferredRow(uint16_t rowIndex) noexcept {
    peelRows[rowIndex].nextRow = deferredRowHead;
    deferredRowHead = rowIndex;
}

// Marks the column and appends its row at the tail of the solved list, so the list keeps the order
// of solving. Substitute walks it from the head and relies on that order: the row's other columns
// were marked earlier, hence they are either deferred or nearer the head.
void Codec::BeginPeelSolution(PeelRow& row, uint16_t rowIndex, uint16_t column) noexcept {
    peelColumns[column].mark = kSolved;
    row.peelColumn = column;
    row.isCopied = 0;
    row.nextRow = kNoIndex;
    if (solvedRowTail == nullptr) {
        solvedRowHead = rowIndex;
    } else {
        solvedRowTail->nextRow = rowIndex;
    }
    solvedRowTail = &row;
}

bool Codec::SolveWithPeel(PeelRow& row, uint16_t rowIndex, uint16_t column) noexcept {
    BeginPeelSolution(row, rowIndex, column);
    return PeelAvalancheOnSolve(column, rowIndex);
}

// Undoes a partly entered row by walking its columns in the same order and stopping at the full
// one, which never took it. With columns 4, 9, 2 and 2 full, the counts of 4 and 9 drop by one.
// This has to run before anything else is appended.
void Codec::FixPeelFailure(PeelRow& row, uint16_t column) noexcept {
    // The refused row was appended last to every column it reached.
    ForEachPeelColumn(row.params, [&](uint16_t c) {
        if (c == column) return false;
        --columnRefs[c].count;
        return true;
    });
}

// Enters a row into its columns' user lists and sorts it by how many of those columns are still
// unmarked: one solves at once, two add weight, none defers the row, and more just wait. False
// means that a column was full or the avalanche ran out of stack.
bool Codec::OpportunisticPeeling(uint16_t rowIndex, uint32_t packetId) noexcept {
    PeelRow& row = peelRows[rowIndex];
    row.id = packetId;
    row.params.Initialize(packetId, peelSeed, blockCount, mixCount);
    row.peelColumn = kNoIndex;
    row.isCopied = 0;
    row.nextRow = kNoIndex;

    uint16_t found[2] = {kNoIndex, kNoIndex};
    uint32_t unmarked = 0;
    bool refused = false;
    ForEachPeelColumn(row.params, [&](uint16_t c) {
        PeelRefs& refs = columnRefs[c];
        if (refs.count >= kMaxColumnUsers) {
            FixPeelFailure(row, c);
            refused = true;
            return false;
        }
        refs.rows[refs.count++] = rowIndex;
        if (peelColumns[c].mark == kUnmarked) {
            // Counting goes on past two, but just the first two are remembered; a row with three
            // or more has its pair looked up later, when the avalanche brings it down to two.
            if (unmarked < 2) found[unmarked] = c;
            ++unmarked;
        }
        return true;
    });
    if (refused) {
        return false;
    }
    row.unmarkedCount = static_cast<uint16_t>(unmarked);
    if (unmarked == 1) {
        return SolveWithPeel(row, rowIndex, found[0]);
    }
    if (unmarked == 2) {
        row.unmarked[0] = found[0];
        row.unmarked[1] = found[1];
        // weight2 counts the rows that would peel as soon as this column is marked, which is what
        // the greedy step ranks by.
        ++peelColumns[found[0]].weight2;
        ++peelColumns[found[1]].weight2;
        return true;
    }
    if (unmarked == 0) {
        PushDeferredRow(rowIndex);
    }
    return true;
}

// Visits the users of a newly marked column depth first. Marks are set when a column is pushed,
// while its users' counts drop only as its frame reaches them, so marks can run ahead of
// unmarkedCount and both branches below have to recheck them.
bool Codec::PeelAvalancheOnSolve(uint16_t column, uint16_t rowIndex) noexcept {
    uint32_t depth = 0;
    auto push = [&](uint16_t c, uint16_t r) {
        avalancheStack[depth++] = {c, r, 0, columnRefs[c].count};
    };
    push(column, rowIndex);
    while (depth != 0) {
        PeelAvalancheFrame& frame = avalancheStack[depth - 1];
        const uint16_t b = frame.column;
        if (frame.nextUser >= frame.userCount) {
            if (frame.row != kNoIndex) {
                // Once a column is solved its weight is no longer needed, and the field holds the
                // solving row instead. A column deferred by the greedy step comes with kNoIndex
                // and keeps its weight.
                peelColumns[b].weight2 = frame.row;
            }
            --depth;
            continue;
        }
        const uint16_t s = columnRefs[b].rows[frame.nextUser++];
        PeelRow& user = peelRows[s];
        const uint16_t before = user.unmarkedCount;
        if (before != 0) {
            user.unmarkedCount = static_cast<uint16_t>(before - 1);
        }
        if (before == 2) {
            const uint16_t e = user.unmarked[0] == b ? user.unmarked[1] : user.unmarked[0];
            // The partner may already be marked with its own frame still pending. The row then has
            // nothing left to solve and is deferred here; the pending frame later finds a count of
            // 1 and does nothing, so the row is not linked twice.
            if (peelColumns[e].mark != kUnmarked) {
                PushDeferredRow(s);
            } else {
                if (depth >= blockCount) return false;
                BeginPeelSolution(user, s, e);
                push(e, s);
            }
        } else if (before == 3) {
            uint16_t found[2] = {kNoIndex, kNoIndex};
            uint32_t count = 0;
            ForEachPeelColumn(user.params, [&](uint16_t c) {
                if (peelColumns[c].mark == kUnmarked) {
                    if (count < 2) {
                        found[count] = c;
                        ++peelColumns[c].weight2;
                    }
                    ++count;
                }
            });
            user.unmarked[0] = found[0];
            user.unmarked[1] = found[1];
            if (count < 2) {
                // Zeroing the count keeps frames still pending for this row's other columns from
                // handling it again.
                user.unmarkedCount = 0;
                if (count == 0) {
                    PushDeferredRow(s);
                } else {
                    if (depth >= blockCount) return false;
                    BeginPeelSolution(user, s, found[0]);
                    push(found[0], s);
                }
            }
        }
    }
    return true;
}

// Each round marks at least one column, so the loop ends after at most blockCount rounds. With
// weights 3, 5, 5 and users 9, 4, 4 the third column is taken.
bool Codec::GreedyPeeling() noexcept {
    deferredColumnHead = kNoIndex;
    deferCount = 0;
    for (;;) {
        uint32_t best = kNoIndex;
        uint32_t bestWeight = 0;
        uint32_t bestUsers = 0;
        for (uint32_t c = 0; c < blockCount; ++c) {
            const PeelColumn& column = peelColumns[c];
            if (column.mark != kUnmarked) continue;
            const uint32_t users = columnRefs[c].count;
            // >= keeps the highest index among equal candidates.
            if (best == kNoIndex || column.weight2 > bestWeight ||
                (column.weight2 == bestWeight && users >= bestUsers)) {
                best = c;
                bestWeight = column.weight2;
                bestUsers = users;
            }
        }
        if (best == kNoIndex) {
            return true;
        }
        PeelColumn& chosen = peelColumns[best];
        chosen.mark = kDeferred;
        chosen.nextColumn = deferredColumnHead;
        deferredColumnHead = static_cast<uint16_t>(best);
        ++deferCount;
        if (!PeelAvalancheOnSolve(static_cast<uint16_t>(best), kNoIndex)) {
            return false;
        }
    }
}

}  // namespace tessera
