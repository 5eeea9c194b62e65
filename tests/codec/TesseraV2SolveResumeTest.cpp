// Resumed solving: a certified-family solve short of rank saves its state,
// later packets are committed one at a time, and the solve finishes at the
// same packet, with the same bytes, as a full solve over every packet; a
// check-only repeat never changes the state. Also the state record itself
// and the calls it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "codec/solve/TesseraV2Solve.h"
#include "solve_fixture.h"

namespace {

using namespace solve_test;
using tessera_v2::PrecodeSolveResumeState;
using tessera_v2::PrecodeSolveStats;

// Everything the record holds, for before/after comparisons.
struct StateImage {
    // Later tests read this list by position: entry 6 is the rank and entry 9 the packet count. A
    // new scalar belongs at the end, or those indices must change with it.
    std::vector<uint32_t> counts;
    std::vector<uint32_t> inactiveIndex, inactiveColumns;
    std::vector<uint64_t> projectionRows;
    Bytes blocks, matrix, matrixRhs, pivotPresent;
    uint8_t valid;

    // Copies the vectors, so the image keeps the old contents when the state is later changed in
    // place.
    explicit StateImage(const PrecodeSolveResumeState& s)
        : counts{s.blockCount,
                 s.extraCount,
                 s.columnCount,
                 s.blockBytes,
                 s.inactiveCount,
                 s.wordsPerRow,
                 s.rank,
                 s.packetConfig.packetPeelSeed,
                 s.packetConfig.packetRowKind,
                 s.stats.packetCount,
                 s.stats.residualRowCount},
          inactiveIndex(s.inactiveIndex),
          inactiveColumns(s.inactiveColumns),
          projectionRows(s.projectionRows),
          blocks(s.blocks),
          matrix(s.matrix),
          matrixRhs(s.matrixRhs),
          pivotPresent(s.pivotPresent),
          valid(s.valid) {}
    // Compares member by member, so a field added to the image takes part without further code.
    bool operator==(const StateImage&) const = default;
};

// A packet sequence whose first N entries repeat `repeats` ids, so the
// first solve over them is short of rank by at least that much, followed by
// `extra` further recovery ids.
std::vector<uint32_t> SequenceWithRepeats(uint32_t blockCount, uint32_t repeats, uint32_t extra) {
    std::vector<uint32_t> ids;
    // Uses odd ids 1, 3, 5 and so on. With 40 blocks and 6 repeats these are 34 distinct ids up to
    // 67.
    for (uint32_t i = 0; i + repeats < blockCount; ++i) ids.push_back(i * 2 + 1);
    // Steps through the list by sevens, modulo a size that grows with each repeat. For 40 blocks
    // and 6 repeats the positions are 0, 7, 14, 21, 28 and 35; position 35 is itself a repeat, so
    // id 15 occurs three times.
    for (uint32_t r = 0; r < repeats; ++r) ids.push_back(ids[(r * 7) % ids.size()]);
    // The highest id above is below 2 * blockCount, so ids from 5 * blockCount on cannot collide
    // with it.
    for (uint32_t i = 0; i < extra; ++i) ids.push_back(5 * blockCount + i);
    return ids;
}

// Copies the first count packets. The store packs the blocks back to back in the order of ids, so
// both must be cut at the same packet; count may not exceed the number of packets.
PacketSet Prefix(const PacketSet& all, size_t count) {
    PacketSet prefix;
    prefix.blockBytes = all.blockBytes;
    prefix.ids.assign(all.ids.begin(), all.ids.begin() + count);
    prefix.store.assign(all.store.begin(), all.store.begin() + count * all.blockBytes);
    return prefix;
}

// The same block count is run with narrow and wide blocks, so that both ways of handling the heavy
// rows are resumed.
struct Case {
    uint32_t blockCount;
    uint32_t blockBytes;  // both sides of the small heavy-system threshold
};
const Case kCases[] = {{40, 16}, {40, 2048}, {300, 100}, {300, 4096}, {1000, 64}};

TEST(PrecodeSolverResume, CommittingOneAtATimeMatchesFullSolves) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "N " << c.blockCount << " bb " << c.blockBytes);
        const SolvableSystem s = MakeSolvableSystem(c.blockCount, 0, c.blockCount);
        const Bytes encoded = EncodeRandomMessage(s, c.blockBytes, 3);
        // Six repeats leave the first N packets at least six short of full rank, and 40 further
        // ids give room to finish.
        const PacketSet all =
            EvaluatePackets(s, encoded, c.blockBytes, SequenceWithRepeats(s.N(), 6, 40));

        // The first prefix at which a full solve succeeds.
        size_t firstSolved = 0;
        Bytes fullSolution;
        // Each round solves a longer prefix from scratch with no resume state, which gives an
        // independent answer to when the packets first suffice. It starts at N because fewer
        // packets cannot solve.
        for (size_t count = s.N(); count <= all.ids.size() && firstSolved == 0; ++count) {
            const PacketSet prefix = Prefix(all, count);
            const TesseraResult_t result = tessera_v2::SolvePrecodeSystem(
                s.system, s.config, prefix.Packets(), c.blockBytes, fullSolution, nullptr, nullptr);
            // While the prefix is too short only Tessera_NeedMore is acceptable, as all the
            // packets agree with one message.
            if (result == Tessera_Success)
                firstSolved = count;
            else
                ASSERT_EQ(result, Tessera_NeedMore) << count;
        }
        // At least one packet per repeated id had to come in.
        ASSERT_GE(firstSolved, s.N() + 6);
        EXPECT_EQ(fullSolution, encoded);

        // From here on the same sequence is solved the resumed way: one solve over N packets that
        // saves its state, then single packets.
        PrecodeSolveResumeState state;
        Bytes output;
        const PacketSet first = Prefix(all, s.N());
        ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, first.Packets(), c.blockBytes,
                                                 output, nullptr, &state),
                  Tessera_NeedMore);
        ASSERT_EQ(state.valid, 1);
        EXPECT_GT(state.PersistentBytes(), 0u);
        // An unfinished solve hands out no partial blocks.
        EXPECT_TRUE(output.empty());

        const std::vector<SolvePacket> packets = all.Packets();
        // Starts at the first packet the saved solve has not seen. At the top of each round the
        // state holds packets 0 to i - 1.
        for (size_t i = s.N(); i < all.ids.size(); ++i) {
            // A packet already fed, tested again with its own bytes and with
            // one byte changed: the state must not move.
            const StateImage before(state);
            // Packet i - 1 is the newest one in the state: the last of the first N, or the one
            // committed in the round before. Its row therefore already follows from the basis.
            const SolvePacket& old = packets[i - 1];
            Bytes scratch;
            // With its own bytes the packet brings nothing new, so the answer is still
            // Tessera_NeedMore and not success.
            EXPECT_EQ(tessera_v2::ResumePrecodeSystem(s.system, s.config, old.id, old.data,
                                                      c.blockBytes, state, scratch, nullptr, false),
                      Tessera_NeedMore);
            // Changed in a copy, since the original bytes are still used by the packet list.
            Bytes altered(old.data, old.data + c.blockBytes);
            altered[c.blockBytes / 2] ^= 1;
            // The same row with a different block cannot be satisfied, so even a call that commits
            // nothing has to report the conflict.
            EXPECT_EQ(tessera_v2::ResumePrecodeSystem(s.system, s.config, old.id, altered.data(),
                                                      c.blockBytes, state, scratch, nullptr, false),
                      Tessera_Error);
            // Taken over both calls, so a change made by either the agreeing or the conflicting
            // check would show.
            EXPECT_TRUE(StateImage(state) == before);
            EXPECT_TRUE(scratch.empty());

            PrecodeSolveStats stats;
            const TesseraResult_t result =
                tessera_v2::ResumePrecodeSystem(s.system, s.config, packets[i].id, packets[i].data,
                                                c.blockBytes, state, output, &stats, true);
            // After this commit i + 1 packets are in. If full solves first succeed with 46
            // packets, i = 40 to 44 must still ask for more and i = 45 must finish.
            if (i + 1 < firstSolved) {
                ASSERT_EQ(result, Tessera_NeedMore) << i;
                EXPECT_EQ(stats.residualRank, state.rank);
                continue;
            }
            ASSERT_EQ(result, Tessera_Success) << i;
            EXPECT_EQ(output, fullSolution);
            // Success uses the state up: it is marked invalid and holds no memory, so it cannot be
            // resumed again.
            EXPECT_EQ(state.valid, 0);
            EXPECT_EQ(state.PersistentBytes(), 0u);
            break;
        }
        // Output holds all L intermediate blocks, not just the N message blocks. The check also
        // fails if the loop runs out of packets without success, as output is then still empty.
        EXPECT_EQ(output.size(), static_cast<size_t>(s.L()) * c.blockBytes);
    }
}

TEST(PrecodeSolverResume, HeavyRowsAreInTheSavedBasisForEveryBlockSize) {
    // Small blocks put the heavy rows into the basis at once, large blocks
    // only when a state is saved; the saved bases are the same.
    const SolvableSystem s = MakeSolvableSystem(200, 0, 77);
    // One repeat and no extra ids give N packets that are at least one short of full rank, so both
    // solves save a state.
    const std::vector<uint32_t> ids = SequenceWithRepeats(s.N(), 1, 0);
    PrecodeSolveResumeState small, large;
    PrecodeSolveStats smallStats, largeStats;
    // The tuples carry pointers, so the loop fills the states and statistics declared outside it
    // although the tuples themselves are copied.
    for (auto [bb, state, stats] :
         {std::tuple{16u, &small, &smallStats}, std::tuple{4096u, &large, &largeStats}}) {
        const PacketSet packets = EvaluatePackets(s, EncodeRandomMessage(s, bb, 5), bb, ids);
        Bytes output;
        ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, packets.Packets(), bb, output,
                                                 stats, state),
                  Tessera_NeedMore);
        ASSERT_EQ(state->valid, 1);
    }
    EXPECT_EQ(small.rank, large.rank);
    // The reported rank must match the saved one for both widths, also where the heavy rows enter
    // only while the state is being saved.
    EXPECT_EQ(small.rank, smallStats.residualRank);
    EXPECT_EQ(large.rank, largeStats.residualRank);
    EXPECT_GT(small.rank, smallStats.binaryRank);  // the heavy rows added rank
    // Only data that does not depend on the block width is compared. The right-hand sides differ
    // in size and content, because the two messages do.
    EXPECT_EQ(small.matrix, large.matrix);
    EXPECT_EQ(small.pivotPresent, large.pivotPresent);
    EXPECT_EQ(small.inactiveColumns, large.inactiveColumns);
    EXPECT_EQ(small.projectionRows, large.projectionRows);
}

TEST(PrecodeSolverResume, ContradictingPacketIsRefusedAndTheStateKept) {
    const uint32_t bb = 32;
    const SolvableSystem s = MakeSolvableSystem(60, 0, 8);
    const Bytes encoded = EncodeRandomMessage(s, bb, 9);
    // Six repeats leave a gap of several ranks, so that there are packets to commit before the bad
    // one arrives.
    std::vector<uint32_t> ids = SequenceWithRepeats(s.N(), 6, 60);
    PacketSet all = EvaluatePackets(s, encoded, bb, ids);
    PrecodeSolveResumeState state;
    Bytes output;
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, Prefix(all, s.N()).Packets(), bb,
                                             output, nullptr, &state),
              Tessera_NeedMore);
    // Commit packets until the rank is one short, then feed a packet that
    // follows from the others but carries wrong bytes.
    const std::vector<SolvePacket> packets = all.Packets();
    size_t next = s.N();
    Bytes block;
    // Written with rank + 1 to avoid subtracting from an unsigned count. It stops one short of
    // full rank because the commit that completes the rank would finish the solve and empty the
    // state.
    for (; state.rank + 1 < state.inactiveCount; ++next) {
        ASSERT_EQ(
            tessera_v2::ResumePrecodeSystem(s.system, s.config, packets[next].id,
                                            packets[next].data, bb, state, output, nullptr, true),
            Tessera_NeedMore);
    }
    // Already part of the state, so its row reduces to zero and the changed byte shows as a
    // contradiction. A new packet might add rank instead, and its wrong bytes would go unnoticed.
    const SolvePacket repeated = packets[next - 1];
    Bytes wrong(repeated.data, repeated.data + bb);
    wrong[0] ^= 0x80;
    // Taken after the loop, so it shows just what the refused commit changes.
    const StateImage before(state);
    PrecodeSolveStats stats;
    EXPECT_EQ(tessera_v2::ResumePrecodeSystem(s.system, s.config, repeated.id, wrong.data(), bb,
                                              state, output, &stats, true),
              Tessera_Error);
    EXPECT_EQ(stats.packetCount, state.stats.packetCount);
    // Entry 9 is the packet count. A refused commit is still counted, so the whole image would not
    // compare equal and the parts that must stay are checked one by one.
    EXPECT_EQ(state.stats.packetCount, before.counts[9] + 1);  // statistics advanced
    // Entry 6 is the rank.
    EXPECT_EQ(state.rank, before.counts[6]);
    EXPECT_EQ(state.matrix, before.matrix);
    EXPECT_EQ(state.matrixRhs, before.matrixRhs);
    EXPECT_TRUE(output.empty());
}

TEST(PrecodeSolverResume, RefusesCallsThatDoNotFitTheState) {
    const uint32_t bb = 16;
    const SolvableSystem s = MakeSolvableSystem(50, 0, 21);
    const PacketSet packets =
        EvaluatePackets(s, EncodeRandomMessage(s, bb, 2), bb, SequenceWithRepeats(s.N(), 1, 0));
    PrecodeSolveResumeState state;
    Bytes output;
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, packets.Packets(), bb, output,
                                             nullptr, &state),
              Tessera_NeedMore);
    // The refusals below are compared with this image in one go, so not even the statistics may
    // move.
    const StateImage before(state);
    // The bytes do not belong to packet 9999, which does not matter here: the expected verdict is
    // Tessera_InvalidInput for a call that does not fit, not Tessera_Error for a contradiction.
    const Bytes data(bb, 7);

    // Built for the same block count and seed as the solved system, so that the family is what
    // sets it apart.
    tessera_v2::PrecodeSystem mixed;
    ASSERT_TRUE(tessera_v2::BuildPrecodeSystem(tessera_v2::MakeMixedParams(50, 21), mixed));
    // Differs from the accepted configuration in the seed alone; the same packet id would then
    // stand for a different row.
    PacketRowConfig otherSeed = s.config;
    ++otherSeed.packetPeelSeed;
    // Each entry departs from a fitting call in one argument, so a wrong verdict points to the
    // check that failed.
    struct Refusal {
        const char* what;
        const tessera_v2::PrecodeSystem* system;
        PacketRowConfig config;
        const uint8_t* bytes;
        uint32_t blockBytes;
    };
    // The entry with bb + 2 passes a buffer of only bb bytes, so the size has to be refused before
    // the packet is read.
    const Refusal kRefusals[] = {
        {"mixed family", &mixed, s.config, data.data(), bb},
        {"null bytes", &s.system, s.config, nullptr, bb},
        {"other block size", &s.system, s.config, data.data(), bb + 2},
        {"other packet seed", &s.system, otherSeed, data.data(), bb},
        {"other row kind", &s.system, {s.config.packetPeelSeed, 2}, data.data(), bb},
    };
    for (const Refusal& r : kRefusals) {
        // Testing without committing must refuse the same calls as committing does.
        for (const bool commit : {false, true}) {
            EXPECT_EQ(tessera_v2::ResumePrecodeSystem(*r.system, r.config, 9999, r.bytes,
                                                      r.blockBytes, state, output, nullptr, commit),
                      Tessera_InvalidInput)
                << r.what;
        }
    }
    EXPECT_TRUE(StateImage(state) == before);

    // A state whose basis is already full, or empty of inactive columns.
    PrecodeSolveResumeState full;
    // Moves the saved contents into full and leaves state empty, which provides both kinds of
    // unusable state from one solve.
    full.Swap(state);
    const uint32_t rank = full.rank;
    // Pretends that each inactive column already has its pivot. Such a state has no room for
    // another row, so a resume must be refused rather than finish.
    full.rank = full.inactiveCount;
    EXPECT_EQ(tessera_v2::ResumePrecodeSystem(s.system, s.config, 9999, data.data(), bb, full,
                                              output, nullptr, true),
              Tessera_InvalidInput);
    full.rank = rank;
    // The emptied state is the second case: invalid, with nothing to resume from.
    EXPECT_EQ(state.valid, 0);
    EXPECT_EQ(tessera_v2::ResumePrecodeSystem(s.system, s.config, 9999, data.data(), bb, state,
                                              output, nullptr, true),
              Tessera_InvalidInput);
    full.Clear();
    EXPECT_EQ(full.PersistentBytes(), 0u);
    // Clear brings back a row kind of 3 and not 0, so a cleared record is not the same as a zeroed
    // one.
    EXPECT_EQ(full.packetConfig.packetRowKind, 3u);
}

TEST(PrecodeSolverResume, NothingIsSavedWithoutAPointerOrAtFullRank) {
    const uint32_t bb = 16;
    const SolvableSystem s = MakeSolvableSystem(50, 0, 31);
    const Bytes encoded = EncodeRandomMessage(s, bb, 2);
    PrecodeSolveResumeState state;
    Bytes output;
    // Full rank: the state stays empty.
    std::vector<uint32_t> ids;
    // Ten more distinct ids than N, so that the solve reaches full rank although single packets
    // may add nothing.
    for (uint32_t i = 0; i < s.N() + 10; ++i) ids.push_back(i);
    const PacketSet good = EvaluatePackets(s, encoded, bb, ids);
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, good.Packets(), bb, output,
                                             nullptr, &state),
              Tessera_Success);
    // The pointer was given, yet a finished solve has nothing to resume and must not mark the
    // state as valid.
    EXPECT_EQ(state.valid, 0);
    // Fewer than N packets: nothing at all happens.
    const PacketSet few = Prefix(good, s.N() - 1);
    PrecodeSolveStats stats;
    // Marker values: 77 here and the single byte 9 below show whether the call wrote to its
    // statistics or its output before it returned.
    stats.attempt = 77;
    Bytes untouched = {9};
    EXPECT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, few.Packets(), bb, untouched,
                                             &stats, &state),
              Tessera_NeedMore);
    EXPECT_EQ(untouched, Bytes{9});
    EXPECT_EQ(stats.attempt, 77u);
    EXPECT_EQ(state.valid, 0);
}

}  // namespace
