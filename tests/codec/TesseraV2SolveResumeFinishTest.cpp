// The final pass of a resumed solve takes its peeled columns' solving rows
// from the state's finish plan where they are cheaper than the projection
// rows. The plan is only a hint: whatever it holds (intact, missing, or
// damaged in any way), the resumed solve must reach the same verdicts, the
// same intermediate blocks and the same statistics as the full solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/solve/TesseraV2Solve.h"
#include "solve_fixture.h"

namespace {

using namespace solve_test;
using tessera_v2::PrecodeSolveResumeState;
using tessera_v2::PrecodeSolveStats;
using tessera_v2::ResumeFinishPlan;

// N ids of which `repeats` repeat earlier ones (so the first solve is short
// of rank), then `extra` recovery ids.
std::vector<uint32_t> ShortThenRecovery(uint32_t blockCount, uint32_t repeats, uint32_t extra,
                                        uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint32_t> ids;
    // Written as i + repeats < blockCount so that nothing is subtracted from an unsigned value.
    // With 40 blocks and 1 repeat it lists ids 0 to 38, and the repeat below brings the count back
    // to 40.
    for (uint32_t i = 0; i + repeats < blockCount; ++i) ids.push_back(i);
    std::shuffle(ids.begin(), ids.end(), random);
    // The list grows while repeats are added, so a repeat may copy an earlier repeat; the number
    // of distinct ids stays blockCount - repeats either way.
    for (uint32_t r = 0; r < repeats; ++r) ids.push_back(ids[random() % ids.size()]);
    // Recovery ids start at blockCount, above the ids listed so far, and go up in steps of 3: 40,
    // 43, 46 for 40 blocks.
    for (uint32_t i = 0; i < extra; ++i) ids.push_back(blockCount + static_cast<uint32_t>(i * 3));
    return ids;
}

// Equality also covers the length of the verdict list, so two equal outcomes needed the same
// number of packets. The XOR count is the one of the last resumed call.
struct Outcome {
    std::vector<TesseraResult_t> verdicts;
    Bytes output;
    uint64_t blockXorCount = 0;
    bool operator==(const Outcome&) const = default;
};

// Solves the first N packets into a resume state, lets `tamper` change its
// plan, then commits the other packets one at a time until success.
Outcome ResumeWithPlan(const SolvableSystem& s, const PacketSet& set,
                       const std::function<void(ResumeFinishPlan&)>& tamper) {
    const uint32_t bb = set.blockBytes;
    const std::vector<SolvePacket> packets = set.Packets();
    PrecodeSolveResumeState state;
    Outcome outcome;
    // Only the first N packets go in here. They contain the repeats, so the solve falls short of
    // full rank and saves a state with its finish plan.
    outcome.verdicts.push_back(tessera_v2::SolvePrecodeSystem(
        s.system, s.config, std::span(packets).first(s.N()), bb, outcome.output, nullptr, &state));
    EXPECT_EQ(state.valid, 1);
    // A function that returns a value cannot use ASSERT, so an unsaved state is reported above and
    // left here before its plan is touched.
    if (state.valid != 1) return outcome;
    tamper(state.finishPlan);
    for (size_t i = s.N(); i < packets.size(); ++i) {
        PrecodeSolveStats stats;
        const TesseraResult_t result = tessera_v2::ResumePrecodeSystem(
            s.system, s.config, packets[i].id, packets[i].data, bb, state, outcome.output, &stats,
            true);
        outcome.verdicts.push_back(result);
        outcome.blockXorCount = stats.blockXorCount;
        // Success and errors both end the feeding; the last verdict tells the caller which it was.
        if (result != Tessera_NeedMore) break;
    }
    return outcome;
}

struct Damage {
    const char* what;
    std::function<void(ResumeFinishPlan&, std::mt19937_64&)> apply;
};

// The max avoids a remainder by zero. For an empty list the result is 0, which is no valid index,
// so each damage checks the size before it uses the pick.
uint32_t Pick(std::mt19937_64& random, size_t size) {
    return static_cast<uint32_t>(random() % std::max<size_t>(size, 1));
}

// Each entry breaks one relation between order, rowEnds and rowColumns, and guards against lists
// that are empty or too short. The intact entry changes nothing and checks that a repeated run is
// reproducible.
const Damage kDamages[] = {
    {"intact", [](ResumeFinishPlan&, std::mt19937_64&) {}},
    {"missing", [](ResumeFinishPlan& p, std::mt19937_64&) { p = ResumeFinishPlan{}; }},
    {"random row columns",
     [](ResumeFinishPlan& p, std::mt19937_64& r) {
         for (int i = 0; i < 20 && !p.rowColumns.empty(); ++i) {
             // Values reach 69999 while the largest case has 1000 blocks, so the written columns
             // can lie far outside the system.
             p.rowColumns[Pick(r, p.rowColumns.size())] = static_cast<uint32_t>(r() % 70000);
         }
     }},
    {"rows of other columns",
     [](ResumeFinishPlan& p, std::mt19937_64& r) {
         for (int i = 0; i < 20 && p.order.size() > 1; ++i) {
             // Only order is changed. The row ranges stay in place, so a moved column is now
             // paired with a row meant for another one.
             std::swap(p.order[Pick(r, p.order.size())], p.order[Pick(r, p.order.size())]);
         }
     }},
    {"reversed order",
     [](ResumeFinishPlan& p, std::mt19937_64&) {
         std::reverse(p.order.begin(), p.order.end());
     }},
    {"columns missing and repeated",
     [](ResumeFinishPlan& p, std::mt19937_64& r) {
         for (int i = 0; i < 20 && p.order.size() > 1; ++i) {
             // Copying one entry over another drops a column from the plan and lists a second one
             // twice, while the length stays right.
             p.order[Pick(r, p.order.size())] = p.order[Pick(r, p.order.size())];
         }
     }},
    {"inactivated and unknown columns listed",
     [](ResumeFinishPlan& p, std::mt19937_64& r) {
         if (p.order.empty()) return;
         // The first value is far beyond any column. The second may name a column that exists,
         // including an inactivated one, and it wins if both writes hit the last entry.
         p.order[Pick(r, p.order.size())] = 0xFFFFFFF0u;
         p.order.back() = static_cast<uint32_t>(r() % 70000);
     }},
    {"row ranges out of order",
     [](ResumeFinishPlan& p, std::mt19937_64& r) {
         // The last entry is left out because the next damage covers it. A huge end in the middle
         // makes its range overrun rowColumns and the following range end before it starts.
         if (p.rowEnds.size() > 1) p.rowEnds[Pick(r, p.rowEnds.size() - 1)] = 0xFFFFFFFFu;
     }},
    {"last range past the columns",
     [](ResumeFinishPlan& p, std::mt19937_64&) {
         // In an intact plan the last end equals the size of rowColumns, so the final range now
         // claims five entries that do not exist.
         if (!p.rowEnds.empty()) p.rowEnds.back() += 5;
     }},
    {"plan shorter than its ranges",
     [](ResumeFinishPlan& p, std::mt19937_64&) {
         // rowEnds keeps its length, so it now describes one row more than there are columns in
         // order.
         if (!p.order.empty()) p.order.pop_back();
     }},
};

struct Case {
    uint32_t blockCount;
    uint32_t blockBytes;
    uint32_t repeats;  // rank deficit of the first solve, at least
};
const Case kCases[] = {{40, 16, 1}, {120, 64, 3}, {300, 100, 2}, {300, 4096, 1}, {1000, 33, 4}};

TEST(PrecodeSolverResumeFinish, EveryPlanGivesTheFullSolvesBlocksAndVerdicts) {
    for (const Case& c : kCases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(::testing::Message() << "N " << c.blockCount << " bb " << c.blockBytes
                                              << " seed " << seed);
            const SolvableSystem s = MakeSolvableSystem(c.blockCount, 0, seed * 11 + c.blockCount);
            const Bytes encoded = EncodeRandomMessage(s, c.blockBytes, seed);
            const PacketSet set = EvaluatePackets(
                s, encoded, c.blockBytes, ShortThenRecovery(s.N(), c.repeats, 40, seed));

            const Outcome intact = ResumeWithPlan(s, set, [](ResumeFinishPlan&) {});
            ASSERT_EQ(intact.verdicts.back(), Tessera_Success);
            // Comparing with the encoded blocks keeps the later comparisons meaningful: damaged
            // runs are measured against a correct result, not just a repeatable one.
            EXPECT_EQ(intact.output, encoded);
            for (const Damage& damage : kDamages) {
                SCOPED_TRACE(damage.what);
                // Reseeded for each damage, so a failing entry can be reproduced without running
                // those before it.
                std::mt19937_64 random(seed);
                const Outcome damaged = ResumeWithPlan(
                    s, set, [&](ResumeFinishPlan& plan) { damage.apply(plan, random); });
                EXPECT_TRUE(damaged == intact);
            }
        }
    }
}

TEST(PrecodeSolverResumeFinish, PlanListsEveryPeeledColumnOnce) {
    const SolvableSystem s = MakeSolvableSystem(500, 0, 5);
    const uint32_t bb = 8;
    // Two repeats and no recovery ids give N packets with at most N - 2 distinct ids, so the solve
    // must save a state.
    const PacketSet set =
        EvaluatePackets(s, EncodeRandomMessage(s, bb, 5), bb, ShortThenRecovery(s.N(), 2, 0, 5));
    PrecodeSolveResumeState state;
    Bytes output;
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, set.Packets(), bb, output, nullptr,
                                             &state),
              Tessera_NeedMore);
    const ResumeFinishPlan& plan = state.finishPlan;
    // Columns are either peeled or inactive, so the plan holds L minus inactiveCount of them, with
    // one range end for each.
    ASSERT_EQ(plan.order.size(), s.L() - state.inactiveCount);
    ASSERT_EQ(plan.rowEnds.size(), plan.order.size());
    EXPECT_EQ(plan.rowEnds.back(), plan.rowColumns.size());
    EXPECT_FALSE(plan.rowColumns.empty());
    // Sorting a copy brings duplicates next to each other. No duplicates, the right count and only
    // peeled columns together mean that each peeled column is listed exactly once.
    std::vector<uint32_t> sorted = plan.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const uint32_t c : plan.order) EXPECT_EQ(state.inactiveIndex[c], tessera_v2::kPeeledColumn);

    // The plan goes with the state's contents and leaves with Clear.
    PrecodeSolveResumeState other;
    // The other state is empty, so the swap must leave an empty plan behind.
    other.Swap(state);
    EXPECT_TRUE(state.finishPlan.order.empty());
    EXPECT_EQ(other.finishPlan.order.size(), sorted.size());
    other.Clear();
    EXPECT_TRUE(other.finishPlan.order.empty());
    // Capacity and not just size is checked: Clear has to give the memory back.
    EXPECT_EQ(other.finishPlan.rowColumns.capacity(), 0u);
}

}  // namespace
