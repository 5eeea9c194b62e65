// The recorded schedule of a solve: replaying it over packets of any width
// gives the ordinary solve's result and blocks byte for byte, contradicting
// packets included, and it refuses packets it was not recorded for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/solve/TesseraV2SolveSchedule.h"
#include "solve_fixture.h"

namespace {

using solve_test::Bytes;
using solve_test::PacketSet;
using solve_test::SolvableSystem;
using tessera_v2::SolveSchedule;

// One system to record. The same id list serves all widths, so the width is not part of the case.
struct ScheduleCase {
    uint32_t family;
    uint32_t blockCount;
    uint64_t seed;
    bool lossy;  // every third source id replaced by recovery ids
};

// Covers both families with and without lost ids, and goes down to N = 2.
const ScheduleCase kCases[] = {
    {0, 300, 5, false}, {0, 300, 5, true}, {0, 1100, 9, true},
    {1, 240, 7, false}, {1, 500, 3, true}, {0, 2, 1, false},
};

const uint32_t kWidths[] = {2, 64, 650, 2050};

// Source ids, or a decoder's mix of the kept source ids and enough
// recovery ids to make up for the lost ones (and a few more).
std::vector<uint32_t> CaseIds(const SolvableSystem& s, bool lossy) {
    std::vector<uint32_t> ids;
    uint32_t lost = 0;
    for (uint32_t id = 0; id < s.N(); ++id) {
        // Drops ids 1, 4, 7 and so on. For N = 300 that loses 100 ids and keeps 200.
        if (lossy && id % 3 == 1) {
            ++lost;
        } else {
            ids.push_back(id);
        }
    }
    // Adds four more ids than were lost, so for N = 300 there are 304 packets. Without loss none
    // are added and the list is exactly the N source ids.
    for (uint32_t i = 0; i < (lost == 0 ? 0 : lost + 4); ++i) ids.push_back(s.N() + i * 7);
    return ids;
}

std::string Label(const ScheduleCase& c, uint32_t width) {
    return "family " + std::to_string(c.family) + ", N " + std::to_string(c.blockCount) +
           (c.lossy ? ", with recovery ids" : ", source ids") + ", width " + std::to_string(width);
}

TEST(SolveSchedule, ReplayGivesTheOrdinarySolveByteForByte) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    for (const ScheduleCase& c : kCases) {
        const SolvableSystem s = solve_test::MakeSolvableSystem(c.blockCount, c.family, c.seed);
        // The helper returns its system by value, so a failure recorded while building it has to
        // be picked up here before the system is used.
        ASSERT_FALSE(testing::Test::HasFailure());
        const std::vector<uint32_t> ids = CaseIds(s, c.lossy);
        SolveSchedule schedule;
        // Recording takes only the ids, no packet bytes and no width. That is why it is done once,
        // outside the loop over the widths.
        ASSERT_EQ(
            tessera_v2::RecordPrecodeSolveSchedule(s.system, s.config, s.runtime, ids, schedule),
            Tessera_Success);
        for (const uint32_t width : kWidths) {
            const std::string what = Label(c, width);
            // The seed includes the width, so each width is replayed over different content and
            // nothing from an earlier replay could pass as the result.
            const Bytes message = solve_test::EncodeRandomMessage(s, width, c.seed * 31 + width);
            const PacketSet set = solve_test::EvaluatePackets(s, message, width, ids);
            const auto packets = set.Packets();
            Bytes ordinary, replayed;
            ASSERT_EQ(
                tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
                    s.system, s.config, s.runtime, packets, width, ordinary, nullptr, nullptr),
                Tessera_Success)
                << what;
            ASSERT_EQ(tessera_v2::SolvePrecodeSystemWithSchedule(
                          s.system, s.config, s.runtime, schedule, packets, width, replayed),
                      Tessera_Success)
                << what;
            EXPECT_EQ(replayed, ordinary) << what;
            // Checked against the message as well, so the two solves cannot agree on the same
            // wrong blocks.
            EXPECT_EQ(replayed, message) << what;
        }
    }
}

TEST(SolveSchedule, ContradictingPacketsFailAsInTheOrdinarySolve) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    for (const uint32_t family : {0u, 1u}) {
        const SolvableSystem s = solve_test::MakeSolvableSystem(300, family, 11);
        ASSERT_FALSE(testing::Test::HasFailure());
        // The lossy list has four packets more than N. These surplus packets are what makes a
        // contradiction detectable; with exactly enough packets, wrong bytes would just give
        // another solution.
        const std::vector<uint32_t> ids = CaseIds(s, true);
        SolveSchedule schedule;
        // Recorded from the ids before a packet is altered, so the schedule itself knows nothing
        // of the conflict and the replay has to find it in the bytes.
        ASSERT_EQ(
            tessera_v2::RecordPrecodeSolveSchedule(s.system, s.config, s.runtime, ids, schedule),
            Tessera_Success);
        const Bytes message = solve_test::EncodeRandomMessage(s, 128, 4);
        PacketSet set = solve_test::EvaluatePackets(s, message, 128, ids);
        // Changes one bit of the last packet, a recovery packet. Byte 77 lies within the 128 byte
        // block.
        set.Block(set.ids.size() - 1)[77] ^= 0x10;  // a redundant packet disagrees
        const auto packets = set.Packets();
        Bytes ordinary, replayed;
        // The ordinary solve sets the verdict, and the replay must return the same one.
        const TesseraResult_t expected =
            tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
                s.system, s.config, s.runtime, packets, 128, ordinary, nullptr, nullptr);
        EXPECT_EQ(expected, Tessera_Error) << "family " << family;
        EXPECT_EQ(tessera_v2::SolvePrecodeSystemWithSchedule(s.system, s.config, s.runtime,
                                                             schedule, packets, 128, replayed),
                  expected)
            << "family " << family;
        // A failed replay must not hand out the blocks it had computed by then.
        EXPECT_TRUE(replayed.empty());
    }
}

TEST(SolveSchedule, TooFewPacketsRecordNeedMoreAndSolveOrdinarily) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const SolvableSystem s = solve_test::MakeSolvableSystem(200, 0, 2);
    ASSERT_FALSE(HasFailure());
    std::vector<uint32_t> ids = CaseIds(s, false);
    // Leaves N - 1 source ids, one too few for any solve.
    ids.pop_back();
    SolveSchedule schedule;
    EXPECT_EQ(tessera_v2::RecordPrecodeSolveSchedule(s.system, s.config, s.runtime, ids, schedule),
              Tessera_NeedMore);
    // The verdict is stored in the schedule too. A recording that fell short still counts as
    // recorded, which sets it apart from an empty schedule.
    EXPECT_EQ(schedule.outcome, Tessera_NeedMore);
    const Bytes message = solve_test::EncodeRandomMessage(s, 64, 8);
    const PacketSet set = solve_test::EvaluatePackets(s, message, 64, ids);
    Bytes replayed;
    // The ids match the recording, so the replay answers with Tessera_NeedMore and not with
    // Tessera_InvalidInput.
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemWithSchedule(s.system, s.config, s.runtime, schedule,
                                                         set.Packets(), 64, replayed),
              Tessera_NeedMore);
}

TEST(SolveSchedule, RefusesPacketsItWasNotRecordedFor) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const SolvableSystem s = solve_test::MakeSolvableSystem(200, 0, 6);
    ASSERT_FALSE(HasFailure());
    const std::vector<uint32_t> ids = CaseIds(s, true);
    const Bytes message = solve_test::EncodeRandomMessage(s, 64, 1);
    PacketSet set = solve_test::EvaluatePackets(s, message, 64, ids);
    Bytes out;
    // Never passed to the recorder, so it describes no packets and must be refused even though the
    // packets are good.
    SolveSchedule unrecorded;
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemWithSchedule(s.system, s.config, s.runtime, unrecorded,
                                                         set.Packets(), 64, out),
              Tessera_InvalidInput);
    SolveSchedule schedule;
    ASSERT_EQ(tessera_v2::RecordPrecodeSolveSchedule(s.system, s.config, s.runtime, ids, schedule),
              Tessera_Success);
    // A copy of the packet list, so the exchange leaves set and its ids as they were.
    std::vector<tessera_v2::SolvePacket> swapped = set.Packets();
    // Exchanges ids 0 and 2, as id 1 was dropped. The set of packets is the same, but a schedule
    // is bound to their positions.
    std::swap(swapped[0], swapped[1]);
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemWithSchedule(s.system, s.config, s.runtime, schedule,
                                                         swapped, 64, out),
              Tessera_InvalidInput)
        << "another order";
    std::vector<tessera_v2::SolvePacket> fewer = set.Packets();
    // For N = 200 the list has 204 packets, so 203 would still be more than N. The refusal comes
    // from the mismatch with the recording, not from a lack of packets.
    fewer.pop_back();
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemWithSchedule(s.system, s.config, s.runtime, schedule,
                                                         fewer, 64, out),
              Tessera_InvalidInput)
        << "a packet less";
    // One output served all three refused calls, and none of them may have written to it.
    EXPECT_TRUE(out.empty());
    // The schedule keeps the ids in the order they were recorded, which is the order a replay has
    // to bring.
    EXPECT_EQ(set.ids, schedule.packetIds);
}

}  // namespace
