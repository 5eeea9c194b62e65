/*
 * Peels a row matrix to the end by alternating two steps: draining a queue of rows with one
 * unresolved column, and inactivating one chosen column when the queue runs dry. Both steps go
 * through Settle, which lowers the counts of the column's users and so refills the queue and the
 * list of degree-2 edges. The column choices read those shared counts and expect a drained queue.
 * A row's count only falls, so a row enters the queue and the edge list at most once each.
 */
#include "codec/peeling/TesseraV2PeelSolverState.h"

#include <algorithm>

namespace tessera_v2 {
namespace {

constexpr uint32_t kNotMet = 0xFFFFFFFF;

// Union-find over the columns of one component search, with path halving.
class ColumnUnion {
public:
    explicit ColumnUnion(uint32_t columns) : parent(columns, kNotMet), size(columns, 0) {}

    // Adds a column on its first meeting, remembering the meeting order.
    void Meet(uint16_t column) {
        if (parent[column] != kNotMet) return;
        parent[column] = column;
        size[column] = 1;
        met.push_back(column);
    }

    uint32_t Find(uint32_t column) {
        while (parent[column] != column) {
            parent[column] = parent[parent[column]];
            column = parent[column];
        }
        return column;
    }

    // The smaller component goes under the larger; on equal sizes the second
    // root goes under the first.
    void Join(uint16_t first, uint16_t second) {
        const uint32_t a = Find(first);
        const uint32_t b = Find(second);
        if (a == b) return;
        if (size[a] < size[b]) {
            parent[a] = b;
            size[b] += size[a];
        } else {
            parent[b] = a;
            size[a] += size[b];
        }
    }

    // The root of the largest component; the first met wins ties.
    uint32_t LargestRoot() const {
        uint32_t best = kNotMet;
        for (const uint16_t column : met) {
            // Sizes stay current only at roots. A tie goes to the root that was met earlier, so it
            // depends on the order of the edges.
            if (parent[column] != column) continue;
            if (best == kNotMet || size[column] > size[best]) best = column;
        }
        return best;
    }

private:
    std::vector<uint32_t> parent;
    std::vector<uint32_t> size;
    std::vector<uint16_t> met;
};

// The ks_bmax_top16 order of the final choice: true when a beats b.
bool KsBetter(const ColumnCandidate& a, const ColumnCandidate& b) {
    // A boundary column has a live row that is not down to two columns. Being one comes first,
    // then the number of such rows: 5 live rows with 2 at degree 2 (3 outside) beat 6 with 5 (1
    // outside).
    const bool aBoundary = a.degree2Rows < a.activeRows;
    const bool bBoundary = b.degree2Rows < b.activeRows;
    if (aBoundary != bBoundary) return aBoundary;
    if (aBoundary) {
        const uint32_t aOutside = a.activeRows - a.degree2Rows;
        const uint32_t bOutside = b.activeRows - b.degree2Rows;
        if (aOutside != bOutside) return aOutside > bOutside;
    }
    if (a.degree2Rows != b.degree2Rows) return a.degree2Rows > b.degree2Rows;
    if (a.partnerWeight2 != b.partnerWeight2) return a.partnerWeight2 > b.partnerWeight2;
    if (a.excessDegree != b.excessDegree) return a.excessDegree < b.excessDegree;
    // Candidates have different columns, so this last test leaves no ties and the winner does not
    // depend on the order of comparison.
    return a.column > b.column;
}

// The order that decides which candidates are kept when there are more than
// topK: larger weight2, then more users, then higher index.
bool KeptFirst(const ColumnCandidate& a, const ColumnCandidate& b) {
    if (a.weight2 != b.weight2) return a.weight2 > b.weight2;
    if (a.users != b.users) return a.users > b.users;
    return a.column > b.column;
}

}  // namespace

PeelSolverState::PeelSolverState(const PeelingCodec& codec, uint32_t blockCount,
                                 const std::vector<PeelRow>& rows)
    : codec(codec), rows(rows), blockCount(blockCount), remaining(rows.size()),
      used(rows.size(), 0), redundant(rows.size(), 0), userStart(size_t{blockCount} + 1, 0),
      weight2(blockCount, 0), active(blockCount, 1), unresolved(blockCount) {
    for (const PeelRow& row : rows) {
        // Counts go one slot up so that the running sum below turns them into start offsets. Rows
        // {0,2} and {2} over three columns count to 0, 1, 0, 2 and sum to 0, 1, 1, 3; userRows
        // becomes 0, 0, 1 and column 1 has an empty range.
        for (const uint16_t column : row) ++userStart[column + 1];
    }
    for (uint32_t c = 0; c < blockCount; ++c) {
        // Tested before the sum is added, while the slot still holds the column's own count.
        if (userStart[c + 1] == 0) unusedColumns.push_back(static_cast<uint16_t>(c));
        userStart[c + 1] += userStart[c];
    }
    userRows.resize(userStart[blockCount]);
    std::vector<uint32_t> fill(userStart.begin(), userStart.end() - 1);
    queue.reserve(rows.size());
    for (uint32_t r = 0; r < rows.size(); ++r) {
        const PeelRow& row = rows[r];
        for (const uint16_t column : row) userRows[fill[column]++] = r;
        remaining[r] = static_cast<uint32_t>(row.size());
        nonzeros += row.size();
        if (!row.empty()) rowXorCost += row.size() - 1;
        if (row.size() == 1) queue.push_back(r);
        if (row.size() >= 2) ++wideRows;
        if (row.size() == 2) {
            ++weight2[row[0]];
            ++weight2[row[1]];
            pairRows.push_back(r);
        }
        if (row.empty()) {
            redundant[r] = 1;
            ++redundantCount;
        }
    }
}

void PeelSolverState::MarkRedundant(uint32_t row) {
    redundant[row] = 1;
    remaining[row] = 0;
    ++redundantCount;
}

bool PeelSolverState::TwoActiveColumns(uint32_t row, uint16_t& first, uint16_t& second) const {
    uint32_t found = 0;
    for (const uint16_t column : rows[row]) {
        if (active[column] == 0) continue;
        if (found == 0) first = column;
        if (found == 1) second = column;
        // A third active column ends the search. Both outputs are already written by then, so they
        // mean something only when the result is true.
        if (++found > 2) return false;
    }
    return found == 2;
}

void PeelSolverState::Settle(uint16_t column) {
    // Cleared before the users are visited, so that TwoActiveColumns below sees only the columns a
    // row has left.
    active[column] = 0;
    --unresolved;
    for (uint32_t i = userStart[column]; i < userStart[column + 1]; ++i) {
        const uint32_t u = userRows[i];
        if (!Live(u)) continue;
        const uint32_t before = remaining[u]--;
        if (before == 2) {
            queue.push_back(u);
            --wideRows;
        } else if (before == 3) {
            uint16_t a = 0, b = 0;
            if (TwoActiveColumns(u, a, b)) {
                // Not lowered later: once one column of the pair settles, the row is queued and
                // the drain settles the other. With distinct columns per row, the counts of
                // columns still active after a drain are therefore exact.
                ++weight2[a];
                ++weight2[b];
            }
            pairRows.push_back(u);
        } else if (before == 1 && used[u] == 0) {
            // The row's last column was settled by another row or inactivated, so it has nothing
            // left to resolve. The row that resolves the column itself has used set and is passed
            // over.
            MarkRedundant(u);
        }
    }
}

void PeelSolverState::DrainQueue() {
    while (queueHead < queue.size()) {
        const uint32_t r = queue[queueHead++];
        // A queued row can lose its last column while it waits. With rows {0}, {0,1}, {1}, the
        // first settles column 0 and queues the second; the third then settles column 1, which
        // makes the second redundant before its turn.
        if (remaining[r] != 1 || used[r] != 0 || redundant[r] != 0) continue;
        const PeelRow& row = rows[r];
        const auto it = std::find_if(row.begin(), row.end(),
                                     [&](uint16_t column) { return active[column] != 0; });
        if (it == row.end()) {
            MarkRedundant(r);
            continue;
        }
        // Set before Settle, which would otherwise count this row as redundant when its own count
        // drops to zero.
        used[r] = 1;
        Settle(*it);
    }
}

bool PeelSolverState::LowReferenceBetter(uint16_t a, uint16_t b) const {
    if (UserCount(a) != UserCount(b)) return UserCount(a) < UserCount(b);
    if (weight2[a] != weight2[b]) return weight2[a] > weight2[b];
    return a > b;
}

uint16_t PeelSolverState::BestActiveColumn() const {
    // Only inactive columns are popped, and a column never becomes active again, so nothing
    // dropped is needed later. The full scan runs once this list is empty.
    while (!unusedColumns.empty()) {
        if (active[unusedColumns.back()] != 0) return unusedColumns.back();
        unusedColumns.pop_back();
    }
    uint16_t best = kNoPeelColumn;
    for (uint32_t c = 0; c < blockCount; ++c) {
        if (active[c] == 0) continue;
        const uint16_t column = static_cast<uint16_t>(c);
        if (best == kNoPeelColumn || LowReferenceBetter(column, best)) best = column;
    }
    return best;
}

uint16_t PeelSolverState::BestOfRow(uint32_t row) const {
    uint16_t best = kNoPeelColumn;
    for (const uint16_t column : rows[row]) {
        if (active[column] == 0) continue;
        if (best == kNoPeelColumn || LowReferenceBetter(column, best)) best = column;
    }
    return best;
}

std::vector<uint16_t> PeelSolverState::CollectLargestDegree2ComponentColumns() const {
    // The edges in row order. A row reaches two unresolved columns once, so
    // the list holds no row twice.
    pairRows.erase(
        std::remove_if(pairRows.begin(), pairRows.end(),
                       [&](uint32_t r) { return remaining[r] != 2 || redundant[r] != 0; }),
        pairRows.end());
    // Rows join the list in the order peeling narrows them. Sorting makes the component search,
    // its ties and the order of the result follow row numbers instead.
    std::sort(pairRows.begin(), pairRows.end());
    std::vector<Edge> edges;
    for (const uint32_t r : pairRows) {
        Edge edge{};
        if (TwoActiveColumns(r, edge.first, edge.second)) edges.push_back(edge);
    }
    std::vector<uint16_t> columns;
    if (edges.empty()) return columns;
    ColumnUnion components(blockCount);
    for (const Edge& edge : edges) {
        components.Meet(edge.first);
        components.Meet(edge.second);
        components.Join(edge.first, edge.second);
    }
    const uint32_t largest = components.LargestRoot();
    std::vector<uint8_t> listed(blockCount, 0);
    auto list = [&](uint16_t column) {
        if (listed[column] != 0 || active[column] == 0) return;
        listed[column] = 1;
        columns.push_back(column);
    };
    for (const Edge& edge : edges) {
        // Both ends of an edge lie in one component, so testing the first is enough. For edges
        // (1,2), (2,3), (5,6) the largest root is 1 and the result is 1, 2, 3.
        if (components.Find(edge.first) != largest) continue;
        list(edge.first);
        list(edge.second);
    }
    return columns;
}

uint16_t PeelSolverState::SelectLowReferenceColumn() const {
    uint16_t best = kNoPeelColumn;
    for (const uint16_t column : CollectLargestDegree2ComponentColumns()) {
        if (active[column] == 0) continue;
        if (best == kNoPeelColumn || LowReferenceBetter(column, best)) best = column;
    }
    return best != kNoPeelColumn ? best : BestActiveColumn();
}

ColumnCandidate PeelSolverState::Candidate(uint16_t column) const {
    ColumnCandidate candidate;
    candidate.column = column;
    candidate.users = UserCount(column);
    candidate.weight2 = weight2[column];
    for (uint32_t i = userStart[column]; i < userStart[column + 1]; ++i) {
        const uint32_t u = userRows[i];
        if (!Live(u)) continue;
        ++candidate.activeRows;
        // Users with 2, 2 and 5 unresolved columns give 3 active rows, 2 degree-2 rows and an
        // excess of 1 + 1 + 4 = 6.
        if (remaining[u] >= 2) candidate.excessDegree += remaining[u] - 1;
        uint16_t a = 0, b = 0;
        if (remaining[u] == 2 && TwoActiveColumns(u, a, b) && (a == column || b == column)) {
            ++candidate.degree2Rows;
            candidate.partnerWeight2 += weight2[a == column ? b : a];
        }
    }
    return candidate;
}

uint16_t PeelSolverState::SelectKsBoundaryTopKColumn(uint16_t topK) const {
    const std::vector<uint16_t> columns = CollectLargestDegree2ComponentColumns();
    if (columns.empty()) {
        // No degree-2 structure: the narrowest live row (the first of them)
        // gives its best column.
        uint32_t narrowest = kNotMet;
        // With wideRows at 0 no row can pass the test below, so the scan is skipped. Otherwise the
        // narrowest row has at least three unresolved columns, since no degree-2 edge was found.
        for (uint32_t r = 0; wideRows > 0 && r < rows.size(); ++r) {
            if (redundant[r] != 0 || remaining[r] <= 1) continue;
            if (narrowest == kNotMet || remaining[r] < remaining[narrowest]) narrowest = r;
        }
        const uint16_t best = narrowest != kNotMet ? BestOfRow(narrowest) : kNoPeelColumn;
        return best != kNoPeelColumn ? best : BestActiveColumn();
    }
    std::vector<ColumnCandidate> candidates;
    candidates.reserve(columns.size());
    for (const uint16_t column : columns) candidates.push_back(Candidate(column));
    if (topK != 0 && topK < candidates.size()) {
        // This only partitions, and the order inside the kept part is unspecified. KeptFirst
        // leaves no ties, so the kept set is fixed all the same.
        std::nth_element(candidates.begin(), candidates.begin() + topK, candidates.end(),
                         KeptFirst);
        candidates.resize(topK);
    }
    const ColumnCandidate* best = &candidates.front();
    for (const ColumnCandidate& candidate : candidates) {
        if (KsBetter(candidate, *best)) best = &candidate;
    }
    return best->column;
}

PeelEvaluation PeelSolverState::Run() {
    while (true) {
        // Must come before the choice: a row at one column resolves it without an inactivation,
        // and weight2 is exact only after a drain.
        DrainQueue();
        if (unresolved == 0) break;
        const uint16_t column = codec.solver == PeelSolver::rqcc_lowref
                                    ? SelectLowReferenceColumn()
                                    : SelectKsBoundaryTopKColumn(codec.topK);
        // The marker is tested first because 0xFFFF lies outside active, whose highest index is at
        // most 65534.
        if (column == kNoPeelColumn || active[column] == 0) break;
        ++inactivated;
        Settle(column);
        if (unresolved == 0) break;
    }
    PeelEvaluation result;
    result.rows = static_cast<uint32_t>(rows.size());
    result.columns = blockCount;
    result.redundantRows = redundantCount;
    result.inactivatedColumns = inactivated;
    result.nonzeros = nonzeros;
    result.rowXorCost = rowXorCost;
    // With every column settled, rows - redundant equals columns - inactivated, as both count the
    // rows that resolved a column. So 102 rows over 100 columns with 4 inactivated leave 6
    // redundant: the dense cost is 4 x 6 = 24 and the total 400 + 24 + rowXorCost.
    result.denseCost = uint64_t{inactivated} * std::max(redundantCount, inactivated);
    result.totalCost = uint64_t{inactivated} * blockCount + result.denseCost + rowXorCost;
    return result;
}

}  // namespace tessera_v2
