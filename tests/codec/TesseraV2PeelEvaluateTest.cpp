// Peeling evaluation against a slow reference peeler that recomputes every
// count from the rows at each step.

#include "codec/peeling/TesseraV2PeelEvaluate.h"

#include "codec/peeling/TesseraV2PeelSolverState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tessera_v2 {
namespace {

// Runs the same generated or hand-written rows through the evaluator and through ReferencePeeler,
// then compares every field of the result. ReferencePeeler::Run alternates Peel, which resolves
// columns until no row has a single active column left, with Choose, which names one column to
// inactivate. Both routes end in Deactivate, the one place that changes active and weight2 after
// construction. Choose relies on a finished Peel, because its rules look at rows with two or more
// active columns. A further test drives these steps by hand beside PeelSolverState, so a
// difference shows at the step where it arises.
constexpr uint16_t kNone = 0xFFFF;

// Peeling from scratch: a row is peeled when exactly one of its columns is
// still active, lowest row first (the order changes which row resolves a
// column, never which columns peeling reaches); counts are recounted from the
// rows whenever a rule needs them. weight2 follows its definition: one per
// row that starts with two columns or comes down from three to two.
class ReferencePeeler {
public:
    // Keeps references to codec and rows, so both must outlive the object. Every column starts
    // active and every row unused.
    ReferencePeeler(const PeelingCodec& codec, uint32_t n, const std::vector<PeelRow>& rows)
        : codec(codec), n(n), rows(rows), active(n, 1), used(rows.size(), 0), weight2(n, 0) {
        // Seeds weight2 with the rows that start at two columns. The rows that shrink to two later
        // are added by Deactivate, so no row is counted twice.
        for (const PeelRow& row : rows) {
            if (row.size() == 2) {
                ++weight2[row[0]];
                ++weight2[row[1]];
            }
        }
    }

    // Each column ends either resolved by a row of its own or inactivated, so the number of
    // inactivated columns is at least the column count minus the row count.
    PeelEvaluation Run() {
        uint32_t inactivated = 0;
        while (true) {
            Peel();
            // Leaving before Choose guarantees that at least one column is active, so BestActive
            // can always supply a fallback and Deactivate never receives kNone.
            if (std::count(active.begin(), active.end(), 1) == 0) break;
            Deactivate(Choose());
            ++inactivated;
        }
        // Rows never used to resolve a column are redundant. That covers rows empty from the start
        // as well as rows whose columns were all settled through other rows.
        const uint32_t redundant =
            static_cast<uint32_t>(rows.size() - std::count(used.begin(), used.end(), 1));
        PeelEvaluation e;
        e.rows = static_cast<uint32_t>(rows.size());
        e.columns = n;
        e.redundantRows = redundant;
        e.inactivatedColumns = inactivated;
        for (const PeelRow& row : rows) {
            e.nonzeros += row.size();
            // Combining k columns takes k - 1 additions. An empty row is skipped because size() -
            // 1 would wrap around to a huge unsigned value.
            if (!row.empty()) e.rowXorCost += row.size() - 1;
        }
        // With 2 inactivated columns, 5 redundant rows cost 2 x 5 = 10, while a single redundant
        // row still costs 2 x 2 = 4. Widening the first factor keeps the product in 64 bits.
        e.denseCost = uint64_t{inactivated} * std::max(redundant, inactivated);
        e.totalCost = uint64_t{inactivated} * n + e.denseCost + e.rowXorCost;
        return e;
    }

    // The figures KsBetter ranks by, for one column. Describe fills them by position, so a change
    // in the field order must be made there too.
    struct Candidate {
        uint16_t column;
        uint32_t users, active, degree2, weight2;
        uint64_t partner, excess;
    };

    // Keeps the order the columns have in the row. Component depends on it, since the first column
    // of a pair is met first and wins a tie between roots.
    std::vector<uint16_t> ActiveOf(size_t r) const {
        std::vector<uint16_t> out;
        for (const uint16_t c : rows[r]) {
            if (active[c]) out.push_back(c);
        }
        return out;
    }
    // Counts over all rows, including used ones, so the number stays the same throughout peeling.
    uint32_t Users(uint16_t c) const {
        uint32_t count = 0;
        for (const PeelRow& row : rows) count += std::count(row.begin(), row.end(), c);
        return count;
    }

    // Takes a column out of play, whether a row resolved it or it was inactivated, so both cases
    // update weight2 alike.
    void Deactivate(uint16_t c) {
        ASSERT_NE(c, kNone);
        // The rows must be collected while c is still active, because afterwards a row that just
        // came down from three can't be told from one that already had two.
        std::vector<size_t> wasThree;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (!used[r] && ActiveOf(r).size() == 3 &&
                std::count(rows[r].begin(), rows[r].end(), c) != 0) {
                wasThree.push_back(r);
            }
        }
        active[c] = 0;
        // Both columns left in such a row gain one. Deactivating 1 in a row {0, 1, 2} raises
        // weight2 of 0 and of 2.
        for (const size_t r : wasThree) {
            for (const uint16_t other : ActiveOf(r)) ++weight2[other];
        }
    }

    // Every step starts the scan again from row 0, since settling one column can leave a lower row
    // with a single active column. The loop ends after a full scan that finds nothing.
    void Peel() {
        for (bool progress = true; progress;) {
            progress = false;
            for (size_t r = 0; r < rows.size() && !progress; ++r) {
                const std::vector<uint16_t> left = ActiveOf(r);
                if (used[r] || left.size() != 1) continue;
                // Run counts these marks to find the redundant rows. A second row with the same
                // single column becomes empty in Deactivate and is never marked.
                used[r] = 1;
                Deactivate(left[0]);
                progress = true;
            }
        }
    }

    // Fewer users win, then the larger weight2, then the higher index. Distinct columns never tie,
    // so BestOf gives the same answer in whatever order it receives them.
    bool LowRefBetter(uint16_t a, uint16_t b) const {
        if (Users(a) != Users(b)) return Users(a) < Users(b);
        if (weight2[a] != weight2[b]) return weight2[a] > weight2[b];
        return a > b;
    }
    // Inactive columns are passed over, and kNone comes back when nothing active is left in the
    // list, which tells Choose to fall back.
    uint16_t BestOf(const std::vector<uint16_t>& columns) const {
        uint16_t best = kNone;
        for (const uint16_t c : columns) {
            if (active[c] && (best == kNone || LowRefBetter(c, best))) best = c;
        }
        return best;
    }
    uint16_t BestActive() const {
        std::vector<uint16_t> all;
        for (uint32_t c = 0; c < n; ++c) all.push_back(static_cast<uint16_t>(c));
        return BestOf(all);
    }

    // Union by size, the second root under the first on a tie; the largest
    // component's root is the first root met among the largest.
    std::vector<uint16_t> Component() const {
        // Each unused row with two active columns is an edge between them. Edges stay in row
        // order, which decides both the roots and the order of the result.
        std::vector<std::pair<uint16_t, uint16_t>> edges;
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::vector<uint16_t> left = ActiveOf(r);
            if (!used[r] && left.size() == 2) edges.emplace_back(left[0], left[1]);
        }
        // A parent of -1 marks a column that is on no edge, and a column that is its own parent is
        // a root. Only the size stored at a root is current.
        std::vector<int> parent(n, -1), size(n, 0);
        std::vector<uint16_t> met;
        auto root = [&](int c) {
            while (parent[c] != c) c = parent[c];
            return c;
        };
        for (const auto& [a, b] : edges) {
            // A column becomes its own component of size one the first time an edge names it, and
            // met records that order for the search below.
            for (const uint16_t c : {a, b}) {
                if (parent[c] < 0) {
                    parent[c] = c;
                    size[c] = 1;
                    met.push_back(c);
                }
            }
            const int ra = root(a), rb = root(b);
            if (ra == rb) continue;
            if (size[ra] < size[rb]) {
                parent[ra] = rb;
                size[rb] += size[ra];
            } else {
                parent[rb] = ra;
                size[ra] += size[rb];
            }
        }
        int best = -1;
        for (const uint16_t c : met) {
            // The strict comparison keeps the earlier root on equal sizes. Edges {0, 1}, {2, 3},
            // {3, 4} give root 0 with size 2 and root 2 with size 3, so the result is 2, 3, 4.
            // Without the last edge it is 0, 1.
            if (parent[c] == c && (best < 0 || size[c] > size[best])) best = c;
        }
        std::vector<uint16_t> out;
        // Lists the columns in the order the edges first mention them, not sorted. The
        // step-by-step test compares this order as well. With no edges the list stays empty.
        for (const auto& [a, b] : edges) {
            if (root(a) != best) continue;
            for (const uint16_t c : {a, b}) {
                if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
            }
        }
        return out;
    }

    // Gathers the figures from the rows that still count. A column in rows with 2, 2 and 4 active
    // columns gets active 3, degree2 2 and excess 1 + 1 + 3 = 5.
    Candidate Describe(uint16_t c) const {
        Candidate k{c, Users(c), 0, 0, weight2[c], 0, 0};
        for (size_t r = 0; r < rows.size(); ++r) {
            const size_t mentions = std::count(rows[r].begin(), rows[r].end(), c);
            const std::vector<uint16_t> left = ActiveOf(r);
            if (mentions == 0 || used[r] || left.empty()) continue;
            k.active += 1;
            k.excess += left.size() - 1;
            if (left.size() == 2) {
                k.degree2 += 1;
                // Adds the weight2 of the other column in the pair, whichever position c has in
                // the row.
                k.partner += weight2[left[0] == c ? left[1] : left[0]];
            }
        }
        return k;
    }

    // A column that also sits in rows wider than two beats one that doesn't, and more such rows
    // beat fewer. Active 5 with degree2 2 leaves 3 wide rows and wins over active 4 with degree2
    // 3, which leaves 1. Only then do degree2, partner, the smaller excess and the higher index
    // decide.
    static bool KsBetter(const Candidate& a, const Candidate& b) {
        const bool ab = a.degree2 < a.active, bb = b.degree2 < b.active;
        if (ab != bb) return ab;
        if (ab && a.active - a.degree2 != b.active - b.degree2) {
            return a.active - a.degree2 > b.active - b.degree2;
        }
        if (a.degree2 != b.degree2) return a.degree2 > b.degree2;
        if (a.partner != b.partner) return a.partner > b.partner;
        if (a.excess != b.excess) return a.excess < b.excess;
        return a.column > b.column;
    }

    // Picks the column to inactivate without changing any state, so a test may call it and apply
    // the choice separately.
    uint16_t Choose() const {
        const std::vector<uint16_t> component = Component();
        if (codec.solver == PeelSolver::rqcc_lowref) {
            const uint16_t best = BestOf(component);
            return best != kNone ? best : BestActive();
        }
        if (component.empty()) {
            // No pairs exist here, so the narrowest row with more than one active column supplies
            // the candidates. The value rows.size() means none found yet, and the strict
            // comparison keeps the first of equally narrow rows.
            size_t narrowest = rows.size();
            for (size_t r = 0; r < rows.size(); ++r) {
                const size_t left = ActiveOf(r).size();
                if (!used[r] && left > 1 &&
                    (narrowest == rows.size() || left < ActiveOf(narrowest).size())) {
                    narrowest = r;
                }
            }
            const uint16_t best = narrowest < rows.size() ? BestOf(ActiveOf(narrowest)) : kNone;
            return best != kNone ? best : BestActive();
        }
        std::vector<Candidate> all;
        for (const uint16_t c : component) all.push_back(Describe(c));
        // The cut ranks by weight2, then users, then index, which is not the KsBetter order, so it
        // can drop the column KsBetter would have picked. A topK of 0 turns the cut off.
        if (codec.topK != 0 && all.size() > codec.topK) {
            std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
                if (a.weight2 != b.weight2) return a.weight2 > b.weight2;
                if (a.users != b.users) return a.users > b.users;
                return a.column > b.column;
            });
            all.resize(codec.topK);
        }
        // The component is not empty here and a cut leaves at least one entry, so all[0] exists.
        // KsBetter never ties two distinct columns, so the order of the list doesn't affect the
        // winner.
        Candidate best = all[0];
        for (const Candidate& k : all) {
            if (KsBetter(k, best)) best = k;
        }
        return best.column;
    }

private:
    const PeelingCodec& codec;
    uint32_t n;
    const std::vector<PeelRow>& rows;

public:
    // Public so that the step-by-step test can compare them with the solver state after each pass.
    // Entries of active and used are 0 or 1, which the counts in Run depend on.
    std::vector<uint8_t> active, used;
    std::vector<uint32_t> weight2;
};

void ExpectSame(const PeelEvaluation& got, const PeelEvaluation& want) {
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_EQ(got.redundantRows, want.redundantRows);
    EXPECT_EQ(got.inactivatedColumns, want.inactivatedColumns);
    EXPECT_EQ(got.nonzeros, want.nonzeros);
    EXPECT_EQ(got.rowXorCost, want.rowXorCost);
    EXPECT_EQ(got.denseCost, want.denseCost);
    EXPECT_EQ(got.totalCost, want.totalCost);
}

TEST(EvaluatePeeling, AgreesWithTheReferencePeeler) {
    const PeelStructure structures[] = {PeelStructure::lt_m1_c16, PeelStructure::lt_m2_c96,
                                        PeelStructure::robust_d1_001_d2_012,
                                        PeelStructure::rs_c003_d10_c128};
    struct Solver {
        PeelSolver solver;
        uint16_t topK;  // 0: every candidate takes part
    };
    // The same solver runs with its candidate list cut at 16, not cut and cut at 3, so both the
    // cut and the full ranking are compared.
    const Solver solvers[] = {{PeelSolver::rqcc_lowref, 0},
                              {PeelSolver::ks_bmax_top16, 16},
                              {PeelSolver::ks_bmax_top16, 0},
                              {PeelSolver::ks_bmax_top16, 3}};
    // With n - n / 4 rows, the sizes 6, 40 and 150 must inactivate at least 1 + 10 + 37 = 48
    // columns per seed. Over 2 seeds and 16 codecs that is 1536, well above the limit checked at
    // the end.
    uint64_t inactivatedSeen = 0;
    for (const PeelStructure structure : structures) {
        for (const Solver& solver : solvers) {
            PeelingCodec codec = MakePeelingCodec(structure, solver.solver);
            codec.topK = solver.topK;
            for (const uint32_t n : {6u, 40u, 150u}) {
                // Fewer rows than columns, as many, and a few more.
                for (const uint32_t rowCount : {n - n / 4, n, n + 5}) {
                    for (const uint64_t seed : {1ULL, 0xFEEDULL}) {
                        SCOPED_TRACE(std::string(ToString(structure)) + " solver " +
                                     ToString(solver.solver) + " topK " +
                                     std::to_string(solver.topK) + " N " + std::to_string(n) +
                                     " rows " + std::to_string(rowCount) + " seed " +
                                     std::to_string(seed));
                        const std::vector<PeelRow> rows =
                            GeneratePeelMatrixRows(codec, n, rowCount, seed);
                        const PeelEvaluation got = EvaluatePeelingRows(codec, n, rows);
                        ExpectSame(got, ReferencePeeler(codec, n, rows).Run());
                        inactivatedSeen += got.inactivatedColumns;
                        // Evaluating by seed must equal generating N rows for N columns and
                        // evaluating those, hence only the square case is compared.
                        if (rowCount == n) ExpectSame(EvaluatePeeling(codec, n, seed), got);
                    }
                }
            }
        }
    }
    // The inactivation rules were really exercised.
    EXPECT_GT(inactivatedSeen, 500u);
}

// Step by step: after every peeling pass both hold the same active columns
// and their weight2 counts, and every choice (the component, then the column) is
// the same, so each tie rule is checked where it decides.
TEST(EvaluatePeeling, EveryChoiceMatchesTheReference) {
    // Rows of degree 3 to 8 only: no row starts with one or two columns, so
    // the rules for a state without degree-2 rows decide too.
    PeelingCodec wide = MakePeelingCodec(PeelStructure::lt_m1_c16, PeelSolver::rqcc_lowref);
    wide.m = 3;
    wide.c = 8;
    const std::pair<const char*, PeelingCodec> presets[] = {
        {"lt_m1_c32", MakePeelingCodec(PeelStructure::lt_m1_c32, PeelSolver::rqcc_lowref)},
        {"robust_d1_001_d2_012",
         MakePeelingCodec(PeelStructure::robust_d1_001_d2_012, PeelSolver::rqcc_lowref)},
        {"rs_c001_d50_c128",
         MakePeelingCodec(PeelStructure::rs_c001_d50_c128, PeelSolver::rqcc_lowref)},
        {"degrees 3 to 8", wide},
    };
    uint32_t choices = 0;
    for (const auto& [name, preset] : presets) {
        for (const PeelSolver solver : {PeelSolver::rqcc_lowref, PeelSolver::ks_bmax_top16}) {
            PeelingCodec codec = preset;
            codec.solver = solver;
            codec.topK = solver == PeelSolver::ks_bmax_top16 ? 16 : 0;
            for (const uint32_t n : {12u, 60u, 200u}) {
                for (const uint64_t seed : {3ULL, 77ULL, 0xC0FFEEULL}) {
                    SCOPED_TRACE(std::string(name) + " " + ToString(solver) + " N " +
                                 std::to_string(n) + " seed " + std::to_string(seed));
                    // Having n / 8 fewer rows than columns forces choices: at least 1, 7 and 25
                    // for the three sizes. Over 3 seeds, 4 presets and 2 solvers that makes at
                    // least 792.
                    const std::vector<PeelRow> rows =
                        GeneratePeelMatrixRows(codec, n, n - n / 8, seed);
                    // Both sides start from the same rows and receive the same column in each
                    // round, so they stay in step as long as every assertion holds.
                    PeelSolverState state(codec, n, rows);
                    ReferencePeeler reference(codec, n, rows);
                    while (true) {
                        state.DrainQueue();
                        reference.Peel();
                        for (uint16_t c = 0; c < n; ++c) {
                            ASSERT_EQ(state.Active(c), reference.active[c] != 0) << c;
                            // Which resolved column of a row took its count
                            // depends on the peeling order; active ones do not.
                            if (state.Active(c)) {
                                ASSERT_EQ(state.Weight2(c), reference.weight2[c]) << c;
                            }
                        }
                        // Must come before the selection, because with no active column there is
                        // nothing valid to choose.
                        if (state.Unresolved() == 0) break;
                        ASSERT_EQ(state.CollectLargestDegree2ComponentColumns(),
                                  reference.Component());
                        const uint16_t column = solver == PeelSolver::rqcc_lowref
                                                    ? state.SelectLowReferenceColumn()
                                                    : state.SelectKsBoundaryTopKColumn(codec.topK);
                        // Compared before either side applies the column, since Choose reads the
                        // state as it stands. A fatal assertion stops here, as later rounds would
                        // only repeat the first difference.
                        ASSERT_EQ(column, reference.Choose());
                        state.Settle(column);
                        reference.Deactivate(column);
                        ++choices;
                    }
                }
            }
        }
    }
    EXPECT_GT(choices, 300u);
}

// The expected numbers are worked out by hand, so they also catch a mistake that the evaluator and
// the reference have in common.
TEST(EvaluatePeeling, HandMadeRows) {
    const PeelingCodec codec =
        MakePeelingCodec(PeelStructure::lt_m1_c16, PeelSolver::ks_bmax_top16);
    struct Case {
        const char* name;
        uint32_t n;
        std::vector<PeelRow> rows;
        uint32_t redundant, inactivated;
        // The total is inactivated x n + inactivated x max(redundant, inactivated) + rowXorCost.
        // The chain inactivates nothing, so only its three two-column rows count: 0 + 0 + 3.
        uint64_t rowXorCost, totalCost;
    };
    const Case kCases[] = {
        {"one distinct column each", 4, {{2}, {0}, {3}, {1}}, 0, 0, 0, 0},
        {"a repeated single", 1, {{0}, {0}}, 1, 0, 0, 0},
        {"a chain peels from its end", 4, {{0}, {0, 1}, {1, 2}, {2, 3}}, 0, 0, 3, 3},
        {"empty rows are redundant", 2, {{}, {0}, {}, {1}}, 2, 0, 0, 0},
        // No row at all: every column is inactivated, 3 x 3 + 3 x 3.
        {"no rows", 3, {}, 0, 3, 0, 18},
        // A cycle of two-column rows: one inactivation opens it, the last row
        // is then redundant; 1 x 3 + 1 x 1 + 3.
        {"a cycle", 3, {{0, 1}, {1, 2}, {2, 0}}, 1, 1, 3, 7},
        // Only rows of three: the first of the narrowest rows gives the
        // first column (1: as few users as 0, the higher index). Then 2, the
        // candidate of the most degree-2 rows; 0 and 3 peel and the last row
        // is redundant. 2 x 4 + 2 x 2 + 6.
        {"rows of three", 4, {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}}, 1, 2, 6, 18},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const PeelEvaluation e = EvaluatePeelingRows(codec, c.n, c.rows);
        EXPECT_EQ(e.rows, c.rows.size());
        EXPECT_EQ(e.columns, c.n);
        EXPECT_EQ(e.redundantRows, c.redundant);
        EXPECT_EQ(e.inactivatedColumns, c.inactivated);
        EXPECT_EQ(e.rowXorCost, c.rowXorCost);
        EXPECT_EQ(e.totalCost, c.totalCost);
        ExpectSame(e, ReferencePeeler(codec, c.n, c.rows).Run());
    }
}

// Refused input still reports its row and column counts, but treats every row as redundant and
// every column as inactivated.
TEST(EvaluatePeeling, RefusedInput) {
    const PeelingCodec codec = MakePeelingCodec(PeelStructure::lt_m1_c16, PeelSolver::rqcc_lowref);
    struct Case {
        const char* name;
        uint32_t n;
        std::vector<PeelRow> rows;
    };
    const Case kCases[] = {
        {"a column equal to N", 5, {{0, 1}, {4, 5}}},
        {"no columns", 0, {{}}},
        {"too many columns", 65536, {{1}}},
        {"too many rows", 10, std::vector<PeelRow>(65537, PeelRow{1})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const PeelEvaluation e = EvaluatePeelingRows(codec, c.n, c.rows);
        EXPECT_EQ(e.rows, c.rows.size());
        EXPECT_EQ(e.columns, c.n);
        EXPECT_EQ(e.redundantRows, c.rows.size());
        EXPECT_EQ(e.inactivatedColumns, c.n);
        EXPECT_EQ(e.nonzeros, 0u);
        EXPECT_EQ(e.rowXorCost, 0u);
        // The largest value marks a refusal, and it can't compare as cheaper than the cost of an
        // evaluated matrix.
        EXPECT_EQ(e.denseCost, UINT64_MAX);
        EXPECT_EQ(e.totalCost, UINT64_MAX);
    }
    // The entry point that generates its own rows refuses zero columns in the same way.
    EXPECT_EQ(EvaluatePeeling(codec, 0, 1).totalCost, UINT64_MAX);
    EXPECT_EQ(EvaluatePeelingRows(codec, 10, std::vector<PeelRow>(65536, PeelRow{1})).rows, 65536u);
}

}  // namespace
}  // namespace tessera_v2
