// The solve flattened into a program and run over cache-sized slices: its
// outputs are the packet blocks of the ordinary solve byte for byte, for
// block counts from 2 up, odd block sizes, a short last block, every slice
// width and any split into ranges, on every processor path; its gather and
// XOR steps write what the portable steps write at every width; and it is
// built only where it applies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/program/TesseraV2SolveProgram.h"
#include "codec/program/TesseraV2SolveProgramPaths.h"
#include "codec/solve/TesseraV2SolveSchedule.h"
#include "galois/cpu_features.h"
#include "solve_fixture.h"

namespace {

using solve_test::Bytes;
using solve_test::SolvableSystem;
using tessera_v2::ProgramBlocks;
using tessera_v2::ProgramOutputs;
using tessera_v2::SolveProgram;
using tessera_v2::SolveSchedule;

struct ProgramCase {
    uint32_t blockCount;
    uint64_t seed;
    // Each size is run with this block count, once with whole blocks and once with a short last
    // block.
    std::vector<uint32_t> blockBytes;
};

const ProgramCase kCases[] = {
    {2, 1, {1, 64, 130}},     {3, 2, {7, 64, 200}},    {5, 3, {63, 65, 576}},
    {10, 4, {1, 100, 256}},   {37, 5, {64, 130, 333}}, {100, 6, {32, 96, 1000}},
    {300, 7, {64, 200, 640}}, {1000, 8, {65, 576}},    {2500, 9, {128, 330}},
};

// Slice widths a run may take: the cache line and its multiples, and widths
// whose kernels differ (a multiple of 32 only, and none).
const uint32_t kWidths[] = {64, 128, 256, 96, 320, 1024};

// At least 3 for the smallest system, and 203 for 1000 blocks. Build and ReferenceRecovery both
// size their output by it, so the two buffers can be compared whole.
uint32_t RecoveryCountOf(uint32_t blockCount) { return blockCount / 5 + 3; }

struct Built {
    SolveSchedule schedule;
    SolveProgram program;
    ProgramOutputs outputs;
};

// Fills built in a fixed order: the schedule, the program made from it, then the outputs made from
// the program. A failed ASSERT leaves just this function, so callers must check HasFailure()
// before using the result.
void Build(const SolvableSystem& s, Built& built) {
    std::vector<uint32_t> ids(s.N());
    // The packets are the message's own blocks 0 to N - 1 in order; BuildSolveProgram refuses a
    // schedule of other packets, as a later test shows.
    for (uint32_t i = 0; i < s.N(); ++i) ids[i] = i;
    ASSERT_EQ(
        tessera_v2::RecordPrecodeSolveSchedule(s.system, s.config, s.runtime, ids, built.schedule),
        Tessera_Success);
    ASSERT_EQ(tessera_v2::BuildSolveProgram(s.system, built.schedule, built.program),
              Tessera_Success);
    ASSERT_EQ(tessera_v2::BuildProgramOutputs(built.program, s.system, s.config, s.runtime, s.N(),
                                              RecoveryCountOf(s.N()), built.outputs),
              Tessera_Success);
}

// The recovery blocks of the ordinary solve of `message` (zero-padded to
// whole blocks), one after another.
Bytes ReferenceRecovery(const SolvableSystem& s, const Bytes& message, uint32_t bb) {
    // The message may be at most N * bb bytes; what it lacks at the end stays zero.
    Bytes padded(uint64_t{s.N()} * bb, 0);
    std::copy(message.begin(), message.end(), padded.begin());
    std::vector<tessera_v2::SolvePacket> packets;
    // The packets point into padded, which therefore has to outlive the solve. Widening i first
    // keeps the offset from wrapping at 32 bits.
    for (uint32_t i = 0; i < s.N(); ++i) packets.push_back({i, padded.data() + uint64_t{i} * bb});
    Bytes blocks;
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
                  s.system, s.config, s.runtime, packets, bb, blocks, nullptr, nullptr),
              Tessera_Success);
    const uint32_t count = RecoveryCountOf(s.N());
    Bytes recovery(uint64_t{count} * bb);
    // A failed solve is reported by the EXPECT above but does not return, so the loop is skipped
    // when there are no blocks to read.
    for (uint32_t i = 0; i < count && !blocks.empty(); ++i) {
        EXPECT_TRUE(tessera_v2::EvaluatePacketBlockForValidatedSystemWithRuntime(
            s.system, s.config, s.runtime, blocks.data(), bb, s.N() + i,
            recovery.data() + uint64_t{i} * bb));
    }
    return recovery;
}

// Runs the program over [0, bb) in the given ranges (each range boundary a
// multiple of 64) at one slice width.
Bytes RunInRanges(const Built& built, const Bytes& message, uint32_t bb,
                  const std::vector<uint32_t>& cuts, uint32_t width) {
    // The filler makes output bytes that the program fails to write show up as a mismatch, where
    // zeros could pass for real output.
    Bytes recovery(uint64_t{built.outputs.Count()} * bb, 0xA5);
    std::vector<uint8_t> scratch(
        tessera_v2::ProgramScratchBytes(built.outputs.SlotCount(built.program), width));
    // The message goes in with its real length, so the program itself has to deal with a short
    // last block, unlike the reference solve, which gets a padded copy.
    const ProgramBlocks blocks{message.data(), message.size(), bb, recovery.data()};
    uint32_t lo = 0;
    // One range more than there are cuts: no cuts gives [0, bb), and cuts 128, 320, 512 with bb
    // 576 give [0, 128), [128, 320), [320, 512) and [512, 576). The cuts must ascend and stay
    // below bb.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const uint32_t hi = i < cuts.size() ? cuts[i] : bb;
        tessera_v2::RunSolveProgram(built.program, built.outputs, blocks, lo, hi, width,
                                    scratch.data());
        lo = hi;
    }
    return recovery;
}

TEST(SolveProgram, OutputsAreTheSolvedPacketBlocksByteForByte) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    for (const ProgramCase& c : kCases) {
        const SolvableSystem s = solve_test::MakeSolvableSystem(c.blockCount, 0, c.seed);
        ASSERT_FALSE(HasFailure());
        Built built;
        Build(s, built);
        ASSERT_FALSE(HasFailure());
        for (const uint32_t bb : c.blockBytes) {
            // Whole blocks, and a last block short by up to half a block.
            for (const uint64_t shortBy : {uint64_t{0}, uint64_t{bb / 2}}) {
                // With N = 2 and bb = 130, the short message has 260 - 65 = 195 bytes. For bb = 1
                // half a block rounds down to 0, so both rounds use the whole message.
                const Bytes message =
                    codec_test::RandomBytes(uint64_t{s.N()} * bb - shortBy, c.seed * 131 + bb);
                // Computed once, outside the loop over processor paths, so every path and width is
                // held to the same bytes.
                const Bytes expected = ReferenceRecovery(s, message, bb);
                std::vector<uint32_t> cuts;
                // Cuts fall at 128, 320, 512 and so on, all multiples of 64 as the ranges require.
                // The last range takes any odd remainder: 13 bytes for bb 333. Up to bb 128 there
                // is no cut, and the second run repeats the first.
                for (uint32_t at = 128; at < bb; at += 192) cuts.push_back(at);
                codec_test::ForEachProcessorPath([&](const char* path) {
                    for (const uint32_t width : kWidths) {
                        const std::string what = "N " + std::to_string(s.N()) + ", bb " +
                                                 std::to_string(bb) + " short by " +
                                                 std::to_string(shortBy) + ", width " +
                                                 std::to_string(width) + ", " + path;
                        EXPECT_EQ(RunInRanges(built, message, bb, {}, width), expected) << what;
                        EXPECT_EQ(RunInRanges(built, message, bb, cuts, width), expected)
                            << what << ", in ranges";
                    }
                });
            }
        }
    }
}

// Slots of 64 bytes apart from the widths tried; every source and
// destination slot of the steps lies in the first eight.
struct KernelFixture {
    std::vector<tessera_v2::XorStep> steps;
    // The source lists of all steps end to end. A step stores just where its list ends and begins
    // where the previous one ended; the ends here are 0, 1, 4, 15 and 17.
    std::vector<uint32_t> sources;
    std::vector<tessera_v2::GatherStep> gathers;
    // Four blocks of 2000 bytes, matching blockBytes in RunKernels.
    Bytes message;

    KernelFixture() : message(codec_test::RandomBytes(4 * 2000, 17)) {
        // A step of no source (zero), one of one, one reading its own
        // destination, and one of many with repeats (which cancel).
        const std::vector<std::vector<uint32_t>> lists = {
            {}, {3}, {2, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7, 1, 1, 4}, {7, 7}};
        const uint32_t destinations[] = {0, 1, 2, 6, 4};
        for (size_t i = 0; i < lists.size(); ++i) {
            sources.insert(sources.end(), lists[i].begin(), lists[i].end());
            steps.push_back({destinations[i], static_cast<uint32_t>(sources.size())});
        }
        // Pairs of slot and block: block 0 goes to slot 5, for example. Slot 0 is filled from
        // block 1 and then cleared by the first XOR step, which has no source.
        gathers = {{5, 0}, {0, 1}, {7, 2}, {3, 3}};
    }
};

// Returns all nine slots after both kinds of step. The starting bytes depend on the width alone,
// so runs at one width are comparable. No step names the ninth slot, so a write running past slot
// 7 changes bytes that should have stayed as they were.
Bytes RunKernels(const KernelFixture& f, uint32_t width, uint32_t offset, bool padLast) {
    Bytes slots = codec_test::RandomBytes(uint64_t{9} * width, width);
    const uint32_t blockBytes = 2000;
    // Holds one slice, read in place of block 3 when padLast is set. The nonzero filler tells a
    // read of this buffer from a slice that was merely zeroed.
    Bytes padded(width, 0x3C);
    const tessera_v2::SliceView view{slots.data(),  f.message.data(),
                                     blockBytes,    offset,
                                     width,         padLast ? 3u : tessera_v2::kNoMessageBlock,
                                     padded.data(), nullptr};
    // Gathers come first because the XOR steps read the slots they fill: slot 3, loaded from block
    // 3, is the sole source of the second step.
    tessera_v2::RunGatherSteps(f.gathers.data(), static_cast<uint32_t>(f.gathers.size()), view);
    tessera_v2::RunXorSteps(f.steps.data(), static_cast<uint32_t>(f.steps.size()), f.sources.data(),
                            0, view);
    return slots;
}

TEST(SolveProgram, KernelsWriteThePortableBytesAtEveryWidth) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const KernelFixture f;
    for (const uint32_t width :
         {1u, 7u, 8u, 31u, 32u, 33u, 64u, 72u, 96u, 128u, 200u, 256u, 320u, 1024u}) {
        for (const bool padLast : {false, true}) {
            // Keeps the slice inside its block. All widths listed give 640, the widest ending at
            // byte 1664 of 2000; the other bound takes over above width 1360.
            const uint32_t offset = std::min<uint32_t>(2000 - width, 640);
            Bytes portable;
            {
                // Turns the processor paths off within these braces only, so that the later loop
                // can choose its own.
                gf256_testing::ScopedPaths plain({false, false, false});
                portable = RunKernels(f, width, offset, padLast);
            }
            // The portable bytes against a byte-wise reference of the steps.
            Bytes reference = codec_test::RandomBytes(uint64_t{9} * width, width);
            // The reference starts from the same seeded bytes as RunKernels, so slots that no step
            // writes must match too.
            for (const tessera_v2::GatherStep& g : f.gathers) {
                const uint8_t* from = padLast && g.block == 3
                                          ? nullptr
                                          : f.message.data() + uint64_t{g.block} * 2000 + offset;
                for (uint32_t b = 0; b < width; ++b) {
                    reference[uint64_t{g.slot} * width + b] = from != nullptr ? from[b] : 0x3C;
                }
            }
            uint32_t begin = 0;
            for (const tessera_v2::XorStep& step : f.steps) {
                // Summed aside and stored at the end, since a step may read its own destination:
                // the third writes slot 2 from slots 2, 5 and 6. Steps run in order, so later ones
                // see earlier results. In the fourth, slot 1 appears three times and counts once,
                // while slot 4 appears twice and cancels.
                Bytes sum(width, 0);
                for (uint32_t i = begin; i < step.sourcesEnd; ++i) {
                    for (uint32_t b = 0; b < width; ++b) {
                        sum[b] ^= reference[uint64_t{f.sources[i]} * width + b];
                    }
                }
                std::copy(sum.begin(), sum.end(),
                          reference.begin() + uint64_t{step.destination} * width);
                begin = step.sourcesEnd;
            }
            // The portable bytes are checked against the reference first; the other paths are then
            // compared with the portable bytes.
            EXPECT_EQ(portable, reference) << "width " << width;
            codec_test::ForEachProcessorPath([&](const char* path) {
                EXPECT_EQ(RunKernels(f, width, offset, padLast), portable)
                    << "width " << width << ", " << path << (padLast ? ", padded" : "");
            });
        }
    }
}

TEST(SolveProgram, BuiltOnlyForTheEncodersCertifiedSchedule) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    {
        // Recording a schedule for this system succeeds, so the refusal comes from
        // BuildSolveProgram, which also leaves the program unbuilt.
        const SolvableSystem mixed = solve_test::MakeSolvableSystem(200, 1, 3);
        ASSERT_FALSE(HasFailure());
        std::vector<uint32_t> ids(mixed.N());
        for (uint32_t i = 0; i < mixed.N(); ++i) ids[i] = i;
        SolveSchedule schedule;
        ASSERT_EQ(tessera_v2::RecordPrecodeSolveSchedule(mixed.system, mixed.config, mixed.runtime,
                                                         ids, schedule),
                  Tessera_Success);
        SolveProgram program;
        EXPECT_EQ(tessera_v2::BuildSolveProgram(mixed.system, schedule, program),
                  Tessera_InvalidInput);
        EXPECT_FALSE(program.Built());
    }
    const SolvableSystem s = solve_test::MakeSolvableSystem(300, 0, 4);
    ASSERT_FALSE(HasFailure());
    std::vector<uint32_t> ids;
    // Swaps block 7 for packet N + 1. There are still N packets and the solve succeeds, but they
    // are no longer exactly the message's blocks.
    for (uint32_t i = 0; i < s.N(); ++i) ids.push_back(i == 7 ? s.N() + 1 : i);
    SolveSchedule decoderLike;
    ASSERT_EQ(
        tessera_v2::RecordPrecodeSolveSchedule(s.system, s.config, s.runtime, ids, decoderLike),
        Tessera_Success);
    SolveProgram program;
    EXPECT_EQ(tessera_v2::BuildSolveProgram(s.system, decoderLike, program), Tessera_InvalidInput)
        << "a schedule of other packets than the message's blocks";
    // One packet short of N, so recording itself fails; the schedule it leaves behind must be
    // refused as well, like the default one after it.
    ids.resize(s.N() - 1);
    SolveSchedule tooFew;
    EXPECT_EQ(tessera_v2::RecordPrecodeSolveSchedule(s.system, s.config, s.runtime, ids, tooFew),
              Tessera_NeedMore);
    EXPECT_EQ(tessera_v2::BuildSolveProgram(s.system, tooFew, program), Tessera_InvalidInput);
    EXPECT_EQ(tessera_v2::BuildSolveProgram(s.system, SolveSchedule{}, program),
              Tessera_InvalidInput);
}

TEST(SolveProgram, SliceWidthFitsTheCacheInWholeLines) {
    struct WidthCase {
        uint32_t slots;
        uint64_t cache;
        uint32_t range;
        uint32_t width;
    };
    // The expected width is the cache divided by the slots, rounded down to whole 64-byte lines,
    // held between 64 and 1024 and then capped by the range. For 1000 slots, 524 bytes fit, giving
    // 512. The range cap comes last, so 130 stands although it is no multiple of 64. Zero slots
    // must give the maximum rather than divide by zero.
    const WidthCase cases[] = {
        {33000, 512 * 1024, 8192, 64},  // too many slots for the cache: one line
        {33000, 2 << 20, 8192, 64},    {33000, 4 << 20, 8192, 64},
        {2000, 512 * 1024, 8192, 256},                                // 262 bytes fit: four lines
        {1000, 512 * 1024, 8192, 512}, {10, 512 * 1024, 8192, 1024},  // at most 1024
        {2000, 512 * 1024, 576, 256},  {2000, 512 * 1024, 130, 130},  // never past the range
        {0, 512 * 1024, 8192, 1024},
    };
    for (const WidthCase& c : cases) {
        EXPECT_EQ(tessera_v2::SliceWidthFor(c.slots, c.cache, c.range), c.width)
            << c.slots << " slots, " << c.cache << " bytes of cache, range " << c.range;
    }
    // This value depends on the machine running the test, so just a lower bound is checked.
    EXPECT_GE(tessera_v2::SliceCacheBytes(), 64u * 1024);
}

TEST(SolveProgram, SecondLevelCacheSizeFromCpuid) {
    // The first argument is the highest extended CPUID leaf and the second the register with the
    // cache description, whose upper 16 bits give the size in KB: 0x0200 is 512 and 0x0800 is
    // 2048. The size is in leaf 0x80000006, so a highest leaf of 0x80000005 must give 0, as must
    // an upper half of zero whatever the lower bits hold.
    EXPECT_EQ(galois::L2CacheBytesFrom(0x80000008u, 0x02006140u), 512u * 1024);
    EXPECT_EQ(galois::L2CacheBytesFrom(0x80000008u, 0x08007040u), 2048u * 1024);
    EXPECT_EQ(galois::L2CacheBytesFrom(0x80000005u, 0x02006140u), 0u) << "leaf not offered";
    EXPECT_EQ(galois::L2CacheBytesFrom(0x80000008u, 0x0000FFFFu), 0u) << "size not given";
}

}  // namespace
