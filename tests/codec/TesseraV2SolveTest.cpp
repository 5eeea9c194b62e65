// The precode solver's entry points: the arguments they refuse and what
// they leave untouched then, the shape of a successful result, the solve
// without inactivated columns, contradicting packets, the solution check and
// the per-thread switches.
#include <gtest/gtest.h>

#include <vector>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/solve/TesseraV2Solve.h"
#include "solve_fixture.h"

namespace {

using namespace solve_test;
using tessera_v2::PrecodeSolveResumeState;
using tessera_v2::PrecodeSolveStats;

// Everything a refused or failed call must leave as it found it.
struct Outputs {
    Bytes blocks;
    PrecodeSolveStats stats;
    PrecodeSolveResumeState resume;
    // The marker values differ from what a default object holds, so even a call that merely reset
    // its outputs would show: blocks would lose its three 0xA5 bytes and stats.attempt its 42.
    Outputs() : blocks(3, 0xA5) { stats.attempt = 42; }
    void ExpectUntouched(const char* what) const {
        EXPECT_EQ(blocks, Bytes(3, 0xA5)) << what;
        EXPECT_EQ(stats.attempt, 42u) << what;
        EXPECT_EQ(stats.packetCount, 0u) << what;
        EXPECT_EQ(resume.valid, 0) << what;
    }
};

TEST(PrecodeSolver, RefusedArgumentsLeaveTheOutputsAlone) {
    ASSERT_EQ(gf256_init_(2), 0);
    const uint32_t bb = 8;
    const SolvableSystem s = MakeSolvableSystem(30, 0, 4);
    const PacketSet source = RandomSourcePackets(s, bb, 1);
    // Built for the same N of 30 as the certified system, so the packet count fits and the odd
    // block size is what is left to refuse.
    PrecodeSystem mixed;
    ASSERT_TRUE(tessera_v2::BuildPrecodeSystem(tessera_v2::MakeMixedParams(30, 4), mixed));
    // A copy, because the other cases still need s.system intact.
    PrecodeSystem broken = s.system;
    broken.denseRows[1].pop_back();  // breaks the dense chain

    // Packet 0 is appended a second time before packet 5 loses its data. That makes 31 entries
    // with 30 usable ones, still N, so the expected InvalidInput can't be confused with having too
    // few packets.
    std::vector<SolvePacket> withNull = source.Packets();
    withNull.push_back(withNull[0]);
    withNull[5].data = nullptr;
    std::vector<SolvePacket> tooFew = source.Packets();
    tooFew.pop_back();
    // N and E match the system and the row kind is the one thing that differs, so a refusal of
    // this runtime has to come from comparing kinds.
    PacketRowRuntime otherKind;
    ASSERT_TRUE(otherKind.Initialize(s.N(), s.E(), 2));

    // The system and packets are held by pointer, so whatever a case refers to must be a named
    // object that outlives the table.
    struct Case {
        const char* what;
        const PrecodeSystem* system;
        PacketRowConfig config;
        const std::vector<SolvePacket>* packets;
        uint32_t blockBytes;
        TesseraResult_t expected;
    };
    const std::vector<SolvePacket> packets = source.Packets();
    // Each case spoils one argument of a call that is otherwise in order. Too few packets gives
    // NeedMore rather than InvalidInput, since the caller can cure it by collecting more. In the
    // 2^31 case only 8 bytes stand behind each packet, so the size has to be refused before any
    // block data is read.
    const Case kCases[] = {
        {"N - 1 packets", &s.system, s.config, &tooFew, bb, Tessera_NeedMore},
        {"a null packet among enough others", &s.system, s.config, &withNull, bb,
         Tessera_InvalidInput},
        {"block size 0", &s.system, s.config, &packets, 0, Tessera_InvalidInput},
        {"block size 2^31", &s.system, s.config, &packets, 0x80000000u, Tessera_InvalidInput},
        {"mixed family, odd block size", &mixed, s.config, &packets, 3, Tessera_InvalidInput},
        {"row kind 0", &s.system, {s.config.packetPeelSeed, 0}, &packets, bb, Tessera_InvalidInput},
        {"row kind 4", &s.system, {s.config.packetPeelSeed, 4}, &packets, bb, Tessera_InvalidInput},
        {"invalid system", &broken, s.config, &packets, bb, Tessera_InvalidInput},
    };
    for (const Case& c : kCases) {
        // Fresh outputs for each case, so a write is reported under the case that caused it.
        Outputs out;
        EXPECT_EQ(tessera_v2::SolvePrecodeSystem(*c.system, c.config, *c.packets, c.blockBytes,
                                                 out.blocks, &out.stats, &out.resume),
                  c.expected)
            << c.what;
        out.ExpectUntouched(c.what);
    }

    // The runtime entries: a runtime of another row kind, and validation
    // only where asked for.
    Outputs out;
    // This entry relies on the caller having validated the system, so it gets the valid one here;
    // the broken system goes to the validating entry below.
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
                  s.system, s.config, otherKind, packets, bb, out.blocks, &out.stats, &out.resume),
              Tessera_InvalidInput);
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemWithRuntime(s.system, s.config, otherKind, packets, bb,
                                                        out.blocks, &out.stats, &out.resume),
              Tessera_InvalidInput);
    // The runtime matches the configuration this time, which leaves the shortened dense row as the
    // reason for refusal.
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemWithRuntime(broken, s.config, s.runtime, packets, bb,
                                                        out.blocks, &out.stats, &out.resume),
              Tessera_InvalidInput);
    // One check covers the three calls above, because they share the same outputs and a write by
    // an earlier one would still be visible.
    out.ExpectUntouched("runtime entries");
    // A mixed system with an even block size is accepted (it may still need
    // more packets).
    EXPECT_NE(
        tessera_v2::SolvePrecodeSystem(mixed, s.config, packets, 2, out.blocks, nullptr, nullptr),
        Tessera_InvalidInput);
}

TEST(PrecodeSolver, SuccessHandsOverExactlyTheBlocks) {
    const uint32_t bb = 24;
    const SolvableSystem s = MakeSolvableSystem(200, 0, 12);
    const Bytes encoded = EncodeRandomMessage(s, bb, 5);
    std::vector<uint32_t> ids;
    // The ids are 1, 4, 7 up to 688. With N = 200, 67 of them lie in the source range and 163
    // beyond it, so the solve has to combine both kinds of packet, with 30 more than N.
    for (uint32_t i = 0; i < s.N() + 30; ++i) ids.push_back(i * 3 + 1);
    const PacketSet set = EvaluatePackets(s, encoded, bb, ids);
    const std::vector<SolvePacket> packets = set.Packets();

    // 1000 is no multiple of the 24-byte block, so the size check below can't pass on the old
    // contents.
    Bytes withStats(1000, 0xEE);
    const uint8_t* former = withStats.data();
    PrecodeSolveStats stats;
    // A nonzero start, so that the 0 expected afterwards proves the solve wrote the field.
    stats.attempt = 9;
    ASSERT_EQ(
        tessera_v2::SolvePrecodeSystem(s.system, s.config, packets, bb, withStats, &stats, nullptr),
        Tessera_Success);
    // The result holds all L columns, the precode's extra ones included, and not just the N
    // message blocks.
    EXPECT_EQ(withStats.size(), static_cast<size_t>(s.L()) * bb);
    EXPECT_NE(withStats.data(), former);  // the storage was exchanged, not refilled
    // Encoded satisfies the same equations as the packets, so a solve of full rank has no other
    // answer to return.
    EXPECT_EQ(withStats, encoded);
    EXPECT_TRUE(
        tessera_v2::VerifyPrecodeSolution(s.system, s.config, packets, withStats.data(), bb));
    // Every packet's row over the result gives its bytes back.
    Bytes block(bb);
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_TRUE(tessera_v2::EvaluatePacketBlock(s.system, s.config, withStats.data(), bb,
                                                    packets[i].id, block.data()));
        ASSERT_EQ(0, std::memcmp(block.data(), packets[i].data, bb));
    }
    // The statistics: a record of the solve itself, whose attempt is 0.
    EXPECT_EQ(stats.attempt, 0u);
    EXPECT_EQ(stats.packetCount, packets.size());
    // A column is either solved by peeling or set aside as inactive, so the two counts must add up
    // to all L columns.
    EXPECT_EQ(stats.peeledCount + stats.inactiveCount, s.L());
    // Makes sure this test goes through the elimination of inactive columns; the case without them
    // has its own test below.
    EXPECT_GT(stats.inactiveCount, 0u);
    // The rows left after peeling must determine all the inactive columns. A lower rank would
    // leave some of them free, and the solve could not have succeeded.
    EXPECT_EQ(stats.residualRank, stats.inactiveCount);
    EXPECT_GT(stats.arenaEntryCount, 0u);
    EXPECT_GT(stats.blockXorCount, 0u);

    // Starts from an empty vector and passes no statistics, to show that neither the former
    // contents nor the optional output affects the bytes.
    Bytes withoutStats;
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, packets, bb, withoutStats, nullptr,
                                             nullptr),
              Tessera_Success);
    EXPECT_EQ(withoutStats, withStats);
}

TEST(PrecodeSolver, AlteredPacketAmongRedundantOnesIsAnError) {
    // With more packets than needed, changing any one whose removal still
    // leaves full rank must be caught, whether its row became a pivot row or
    // a redundant one.
    const uint32_t bb = 16;
    const SolvableSystem s = MakeSolvableSystem(60, 0, 3);
    const Bytes encoded = EncodeRandomMessage(s, bb, 8);
    std::vector<uint32_t> ids;
    // 68 packets for N = 60, with ids from 1 to 336 in steps of 5, which leaves eight to spare.
    for (uint32_t i = 0; i < s.N() + 8; ++i) ids.push_back(i * 5 + 1);
    const PacketSet good = EvaluatePackets(s, encoded, bb, ids);
    int checked = 0;
    for (size_t victim = 0; victim < ids.size(); ++victim) {
        PacketSet without = good;
        // The ids and the stored bytes run in parallel, so both must lose the same packet: for
        // victim 2, id 11 and bytes 32 to 47.
        without.ids.erase(without.ids.begin() + victim);
        without.store.erase(without.store.begin() + victim * bb,
                            without.store.begin() + (victim + 1) * bb);
        Bytes out;
        // If the rest can't be solved alone, the victim is indispensable. Altering it would then
        // give a different but consistent set of equations, with nothing to contradict it, so such
        // packets are passed over.
        if (tessera_v2::SolvePrecodeSystem(s.system, s.config, without.Packets(), bb, out, nullptr,
                                           nullptr) != Tessera_Success) {
            continue;
        }
        PacketSet altered = good;
        // The position moves with the victim, so different bytes of the block get tested: victim 5
        // changes byte 5, victim 17 byte 1. XOR with a nonzero value is certain to alter the byte.
        altered.Block(victim)[victim % bb] ^= 0x21;
        Bytes kept = {7};
        // The remaining packets already fix all the blocks, so the altered one must disagree with
        // them. The answer is Error and not NeedMore, as further packets could not settle a
        // contradiction.
        EXPECT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, altered.Packets(), bb, kept,
                                                 nullptr, nullptr),
                  Tessera_Error)
            << "packet " << victim;
        EXPECT_EQ(kept, Bytes{7});
        ++checked;
    }
    // Guards against a test that passes because nearly all 68 victims were skipped.
    EXPECT_GT(checked, 50);
}

// A system whose peeling inactivates nothing: no heavy or binary rows and
// many dense rows without peel columns, so peeling starts at once.
SolvableSystem FullyPeelingSystem() {
    tessera_v2::PrecodeParams params = tessera_v2::MakeCertifiedParams(2, 4);
    params.heavyCount = 0;
    params.binaryCount = 0;
    params.denseCount = 40;
    SolvableSystem s;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_EQ(
        tessera_v2::SelectSystematicConfiguration(params, {4, 1}, s.system, s.config, &s.attempt),
        Tessera_Success);
    // Has to follow the search, which fills in the system and the row kind that the runtime is set
    // up from.
    EXPECT_TRUE(s.runtime.Initialize(s.N(), s.E(), s.config.packetRowKind));
    return s;
}

TEST(PrecodeSolver, NothingInactivatedIsCheckedRowByRow) {
    const uint32_t bb = 4;
    const SolvableSystem s = FullyPeelingSystem();
    const Bytes encoded = EncodeRandomMessage(s, bb, 3);
    PrecodeSolveStats stats;
    // Exactly N packets: every row solved a column, only the full check runs.
    Bytes out;
    // N is 2 here, so ids 0 and 1 are exactly the source packets.
    const PacketSet source = EvaluatePackets(s, encoded, bb, {0, 1});
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, source.Packets(), bb, out, &stats,
                                             nullptr),
              Tessera_Success);
    EXPECT_EQ(stats.inactiveCount, 0u);
    EXPECT_EQ(out, encoded);

    // Redundant packets pass when they agree, and one that disagrees fails.
    std::vector<uint32_t> ids;
    // 20 packets more than the two that are needed; their rows have no column left to solve and
    // serve purely as checks.
    for (uint32_t i = 0; i < 22; ++i) ids.push_back(i);
    PacketSet more = EvaluatePackets(s, encoded, bb, ids);
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, more.Packets(), bb, out, &stats,
                                             nullptr),
              Tessera_Success);
    EXPECT_EQ(stats.inactiveCount, 0u);
    // One flipped bit in the last packet, so a check that stopped before the end of the list would
    // miss it.
    more.Block(21)[0] ^= 1;
    Bytes kept = {5, 5};
    EXPECT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, more.Packets(), bb, kept, &stats,
                                             nullptr),
              Tessera_Error);
    EXPECT_EQ(kept, (Bytes{5, 5}));
    EXPECT_EQ(stats.inactiveCount, 0u);  // the statistics still came back
}

TEST(PrecodeSolver, SolutionCheckFindsEveryKindOfMismatch) {
    const uint32_t bb = 12;
    const SolvableSystem s = MakeSolvableSystem(80, 0, 6);
    const Bytes encoded = EncodeRandomMessage(s, bb, 4);
    // Two ids below N = 80 and two above. Four packets are enough because the check evaluates the
    // rows it is given and does not need a solvable set.
    const PacketSet set = EvaluatePackets(s, encoded, bb, {0, 5, 100, 200});
    const std::vector<SolvePacket> packets = set.Packets();
    EXPECT_TRUE(tessera_v2::VerifyPrecodeSolution(s.system, s.config, packets, encoded.data(), bb));

    PacketSet wrongPacket = set;
    // The last byte of the block, to catch a comparison that ends too early.
    wrongPacket.Block(2)[bb - 1] ^= 1;
    EXPECT_FALSE(tessera_v2::VerifyPrecodeSolution(s.system, s.config, wrongPacket.Packets(),
                                                   encoded.data(), bb));
    std::vector<SolvePacket> withNull = packets;
    // Clears the pointer in the copied list; the packet bytes in set stay as they are.
    withNull[1].data = nullptr;
    EXPECT_FALSE(
        tessera_v2::VerifyPrecodeSolution(s.system, s.config, withNull, encoded.data(), bb));
    // A change in a heavy column breaks only the heavy rows; in a peel
    // column the dense rows too.
    for (const uint32_t column : {s.L() - 1, 7u}) {
        Bytes blocks = encoded;
        blocks[static_cast<size_t>(column) * bb] ^= 0x40;
        // With an empty packet list the precode's own rows are all that can object, so this shows
        // that they are checked too.
        EXPECT_FALSE(tessera_v2::VerifyPrecodeSolution(s.system, s.config, {}, blocks.data(), bb))
            << column;
    }
    // The check returns a bool, so unusable arguments (no blocks, block size 0, row kind 0) are
    // reported as false, just like a mismatch.
    EXPECT_FALSE(tessera_v2::VerifyPrecodeSolution(s.system, s.config, packets, nullptr, bb));
    EXPECT_FALSE(tessera_v2::VerifyPrecodeSolution(s.system, s.config, packets, encoded.data(), 0));
    EXPECT_FALSE(tessera_v2::VerifyPrecodeSolution(s.system, {s.config.packetPeelSeed, 0}, packets,
                                                   encoded.data(), bb));
}

TEST(PrecodeSolver, EncoderAndProbeSolvesAgree) {
    // The verdict depends on the matrix only: real data and zero probes of
    // the same attempt both succeed or both do not.
    int needMore = 0;
    for (uint32_t N = 2; N <= 40; ++N) {
        for (uint32_t attempt = 0; attempt < 4; ++attempt) {
            PrecodeSystem system;
            const auto params = tessera_v2::PrecodeParamsForAttempt(
                tessera_v2::MakeCertifiedParams(N, N * 101), attempt);
            ASSERT_TRUE(tessera_v2::BuildPrecodeSystem(params, system));
            const PacketRowConfig config = tessera_v2::PacketConfigForAttempt({N * 7u, 3}, attempt);
            // All probes can share this single zero byte, since they are solved with a block size
            // of 1. The real packets use 64 bytes each, so the comparison also spans two block
            // sizes.
            const Bytes zero(1), data = codec_test::RandomBytes(N * 64, N);
            std::vector<SolvePacket> probes, real;
            for (uint32_t i = 0; i < N; ++i) {
                probes.push_back({i, zero.data()});
                real.push_back({i, data.data() + i * 64});
            }
            Bytes a, b;
            const TesseraResult_t probe =
                tessera_v2::SolvePrecodeSystem(system, config, probes, 1, a, nullptr, nullptr);
            const TesseraResult_t actual =
                tessera_v2::SolvePrecodeSystem(system, config, real, 64, b, nullptr, nullptr);
            // Success is compared, not the exact code. When rows depend on each other, zeros still
            // agree with one another, whereas random data may contradict itself and fail
            // differently.
            ASSERT_EQ(probe == Tessera_Success, actual == Tessera_Success) << N << " " << attempt;
            needMore += probe == Tessera_NeedMore;
        }
    }
    // Without at least one unsolvable matrix the comparison would have covered successes alone.
    EXPECT_GT(needMore, 0);
}

TEST(PrecodeSolver, CertifiedSolvesLeaveTheThreadSwitchesAlone) {
    const uint32_t bb = 1024;
    const SolvableSystem s = MakeSolvableSystem(100, 0, 2);
    const PacketSet source = RandomSourcePackets(s, bb, 1);
    for (const int wide : {0, 1}) {
        // The setter returns the former value, which is kept so the thread can be put back
        // afterwards.
        const int previous = gf256_set_thread_wide_xor(wide);
        Bytes out;
        ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, source.Packets(), bb, out,
                                                 nullptr, nullptr),
                  Tessera_Success);
        EXPECT_FALSE(tessera_v2::TargetWideProjectionXorEnabled());
        // One call does two jobs: it restores the thread's former setting and returns the one in
        // force after the solve, which must still be the value set above.
        EXPECT_EQ(gf256_set_thread_wide_xor(previous), wide);
    }
}

}  // namespace

namespace {

TEST(PrecodeSolver, WideProjectionChangesNoByteAndIsRestored) {
    // Mixed family from 512 bytes on: the wide switches are on during the
    // solve where the processor has AVX2. Every path must give the same
    // bytes and leave the thread's switches as it found them.
    const uint32_t bb = 1024;
    const SolvableSystem s = MakeSolvableSystem(300, 1, 6, 2);
    std::vector<uint32_t> ids;
    // 320 even ids from 0 to 638, of which 150 lie below N = 300.
    for (uint32_t i = 0; i < s.N() + 20; ++i) ids.push_back(i * 2);
    const PacketSet packets = EvaluatePackets(s, EncodeRandomMessage(s, bb, 1), bb, ids);
    // Declared outside the callback so that the first result is carried across all processor paths
    // and both outer settings.
    Bytes reference;
    codec_test::ForEachProcessorPath([&](const char* path) {
        for (const bool outerWide : {false, true}) {
            // Stands for a caller that has already chosen a setting; the solve must return to that
            // setting and not simply switch everything off. The scope ends with each pass of the
            // loop.
            const tessera_v2::ScopedWideProjection outer(outerWide);
            // Read back instead of assumed equal to outerWide, so the later check compares with
            // the state that was really in force.
            const bool projection = tessera_v2::TargetWideProjectionXorEnabled();
            // The current value is learned by setting 0 and looking at what comes back, so the
            // next line must put it back before the solve.
            const int wideXor = gf256_set_thread_wide_xor(0);
            gf256_set_thread_wide_xor(wideXor);
            Bytes out;
            ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, packets.Packets(), bb, out,
                                                     nullptr, nullptr),
                      Tessera_Success)
                << path;
            if (reference.empty()) reference = out;
            EXPECT_EQ(out, reference) << path;
            EXPECT_EQ(tessera_v2::TargetWideProjectionXorEnabled(), projection) << path;
            // Sets the value that should already be there, so the check itself changes nothing
            // when the solve restored it.
            EXPECT_EQ(gf256_set_thread_wide_xor(wideXor), wideXor) << path;
        }
    });
    EXPECT_FALSE(tessera_v2::TargetWideProjectionXorEnabled());
}

}  // namespace
