// The state of one peeling evaluation (TesseraV2PeelEvaluate.h): per row its
// unresolved column count and whether it resolved a column or turned out
// redundant, per column its users and whether it is still unresolved, and the
// first-in first-out queue of rows that are down to one unresolved column.
//
// Internal to the evaluation; its column choices are reachable here so tests
// can set up a state and ask for them. One evaluation, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/peeling/TesseraV2PeelEvaluate.h"

namespace tessera_v2 {

// No column: no candidate left.
inline constexpr uint16_t kNoPeelColumn = 0xFFFF;

// A column considered for inactivation by the ks_bmax_top16 rule.
struct ColumnCandidate {
    uint16_t column = 0;
    uint32_t users = 0;        // length of its user list
    uint32_t activeRows = 0;   // users with unresolved columns, not redundant
    uint32_t degree2Rows = 0;  // active users down to this and one other column
    uint32_t weight2 = 0;
    uint64_t partnerWeight2 = 0;  // weight2 of the other column of each such user
    uint64_t excessDegree = 0;    // sum of (unresolved - 1) over active users
};

class PeelSolverState {
public:
    // `rows` must have passed the evaluation's input check and outlive the
    // state. Sets up users, queue and the counts.
    PeelSolverState(const PeelingCodec& codec, uint32_t blockCount,
                    const std::vector<PeelRow>& rows);

    // Runs peeling with inactivation to the end and gives the figures.
    PeelEvaluation Run();

    // Peels every queued row that still can.
    void DrainQueue();
    // Resolves or inactivates column c and updates its users.
    void Settle(uint16_t column);

    // The active columns of the largest component of the graph whose edges
    // are the rows down to two unresolved columns, in edge order.
    std::vector<uint16_t> CollectLargestDegree2ComponentColumns() const;
    // The rqcc_lowref choice.
    uint16_t SelectLowReferenceColumn() const;
    // The ks_bmax_top16 choice among the first topK candidates (all when 0).
    uint16_t SelectKsBoundaryTopKColumn(uint16_t topK) const;

    uint32_t Weight2(uint16_t column) const { return weight2[column]; }
    bool Active(uint16_t column) const { return active[column] != 0; }
    uint32_t Unresolved() const { return unresolved; }

private:
    struct Edge {
        uint16_t first;
        uint16_t second;
    };

    uint32_t UserCount(uint16_t column) const { return userStart[column + 1] - userStart[column]; }
    // Whether row r is still taking part: unresolved columns left, not redundant.
    bool Live(uint32_t row) const { return remaining[row] > 0 && redundant[row] == 0; }
    // The first two active columns of a row that has exactly two.
    bool TwoActiveColumns(uint32_t row, uint16_t& first, uint16_t& second) const;
    // Low-reference order: fewer users, then larger weight2, then higher index.
    bool LowReferenceBetter(uint16_t a, uint16_t b) const;
    uint16_t BestActiveColumn() const;
    uint16_t BestOfRow(uint32_t row) const;
    ColumnCandidate Candidate(uint16_t column) const;
    void MarkRedundant(uint32_t row);

    const PeelingCodec& codec;
    const std::vector<PeelRow>& rows;
    uint32_t blockCount;

    std::vector<uint32_t> remaining;
    std::vector<uint8_t> used;
    std::vector<uint8_t> redundant;

    // The user lists, rows in order: column c's users are
    // userRows[userStart[c] .. userStart[c + 1]).
    std::vector<uint32_t> userStart;
    std::vector<uint32_t> userRows;
    std::vector<uint32_t> weight2;
    std::vector<uint8_t> active;

    // Rows that came down to two unresolved columns, the edges of the
    // degree-2 graph; rows that have moved on are dropped when the edges are
    // next collected.
    mutable std::vector<uint32_t> pairRows;
    // Columns no row lists, in ascending order: they beat every other column
    // in the low-reference order, the highest first (their weight2 is 0), so
    // they are taken from the back once nothing else decides.
    mutable std::vector<uint16_t> unusedColumns;
    // Rows with two or more unresolved columns that are not redundant.
    uint32_t wideRows = 0;

    std::vector<uint32_t> queue;
    size_t queueHead = 0;
    uint32_t unresolved = 0;
    uint32_t redundantCount = 0;
    uint32_t inactivated = 0;
    uint64_t nonzeros = 0;
    uint64_t rowXorCost = 0;
};

}  // namespace tessera_v2
