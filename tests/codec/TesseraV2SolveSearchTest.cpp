// The systematic attempt search: the first attempt in order whose matrix
// solves, its seeds, what it refuses, and a sweep over block counts with the
// seed tables and the encoder's default configuration, which must always
// find an attempt.
//
// The sweep's short form runs in CI; DULO_SOLVER_SWEEP=1 runs every block
// count from 2 to 3000 and a sample up to 64000 and prints the histogram of
// attempts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "codec/precode/TesseraV2Seeds.h"
#include "codec/solve/TesseraV2Solve.h"
#include "solve_fixture.h"

namespace {

using namespace solve_test;
using tessera_v2::PrecodeParams;

bool EnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// Params and packet config of attempt 0 as the message encoder derives them
// with its default options (certified family, row kind 3, standard tags).
struct EncoderDefaults {
    PrecodeParams params;
    PacketRowConfig config;
};

EncoderDefaults DefaultsFor(uint32_t blockCount, uint32_t blockBytes) {
    const tessera_v2::SeedProfile profile = tessera_v2::SelectSeedProfile(blockCount, blockBytes);
    EncoderDefaults d;
    d.params = tessera_v2::MakeCertifiedParams(
        blockCount, tessera_v2::MatrixSeedFromProfile(profile, 0, tessera_v2::kMatrixTag));
    d.params.denseCount = profile.denseCount;
    d.config = {tessera_v2::PacketPeelSeedFromProfile(profile, tessera_v2::kPacketTag), 3};
    return d;
}

TesseraResult_t ProbeAttempt(const PrecodeParams& params, const PacketRowConfig& config,
                             uint32_t attempt) {
    PrecodeSystem system;
    EXPECT_TRUE(tessera_v2::BuildPrecodeSystem(tessera_v2::PrecodeParamsForAttempt(params, attempt),
                                               system));
    const Bytes zero(2);
    std::vector<SolvePacket> probes;
    for (uint32_t i = 0; i < params.blockCount; ++i) probes.push_back({i, zero.data()});
    Bytes blocks;
    return tessera_v2::SolvePrecodeSystem(
        system, tessera_v2::PacketConfigForAttempt(config, attempt), probes,
        params.coefficientFamily == 1 ? 2 : 1, blocks, nullptr, nullptr);
}

TEST(SystematicSearch, FirstSolvableAttemptWithItsSeeds) {
    ASSERT_EQ(gf256_init_(2), 0);
    // Small block counts often need a later attempt; check every one found
    // against the attempts before it, for both families.
    int laterAttempts = 0;
    int exhausted = 0;
    for (const uint32_t family : {0u, 1u}) {
        for (uint32_t N = 2; N <= 24; ++N) {
            SCOPED_TRACE(::testing::Message() << "family " << family << " N " << N);
            const PrecodeParams params = family == 1 ? tessera_v2::MakeMixedParams(N, N * 977)
                                                     : tessera_v2::MakeCertifiedParams(N, N * 977);
            const PacketRowConfig config{N * 31337u, family == 1 ? 2u : 3u};
            PrecodeSystem system;
            PacketRowConfig chosen;
            uint32_t attempt = 999;
            ASSERT_EQ(
                tessera_v2::SelectSystematicConfiguration(params, config, system, chosen, &attempt),
                Tessera_Success);
            ASSERT_LT(attempt, 256u);
            laterAttempts += attempt > 0;
            for (uint32_t k = 0; k < attempt; ++k) {
                EXPECT_EQ(ProbeAttempt(params, config, k), Tessera_NeedMore) << k;
            }
            // The decoder, given the attempt number, rebuilds the same
            // system and rows.
            EXPECT_EQ(system.params.matrixSeed,
                      params.matrixSeed + uint64_t{attempt} * 0x9E3779B97F4A7C15ULL);
            EXPECT_EQ(chosen.packetPeelSeed, config.packetPeelSeed + attempt * 0x9E3779B9u);
            EXPECT_EQ(chosen.packetRowKind, config.packetRowKind);
            PrecodeSystem rebuilt;
            ASSERT_TRUE(tessera_v2::BuildPrecodeSystem(
                tessera_v2::PrecodeParamsForAttempt(params, attempt), rebuilt));
            EXPECT_EQ(rebuilt.denseRows, system.denseRows);
            EXPECT_EQ(rebuilt.binaryRows, system.binaryRows);

            // The packet-seed-only search over the attempt-0 system: its
            // attempt or, when no packet seed makes that system solvable
            // (it happens for the tiniest ones), BadPeelSeed with the
            // outputs untouched.
            PrecodeSystem base;
            ASSERT_TRUE(tessera_v2::BuildPrecodeSystem(params, base));
            PacketRowConfig packetChosen{1, 1};
            uint32_t packetAttempt = 999;
            const TesseraResult_t packetResult = tessera_v2::SelectSystematicPacketConfig(
                base, config, packetChosen, &packetAttempt);
            if (packetResult == Tessera_BadPeelSeed) {
                ++exhausted;
                EXPECT_EQ(packetChosen.packetPeelSeed, 1u);
                EXPECT_EQ(packetAttempt, 999u);
                continue;
            }
            ASSERT_EQ(packetResult, Tessera_Success);
            EXPECT_EQ(packetChosen.packetPeelSeed,
                      config.packetPeelSeed + packetAttempt * 0x9E3779B9u);
            for (uint32_t k = 0; k < packetAttempt; ++k) {
                Bytes blocks;
                const Bytes zero(2);
                std::vector<SolvePacket> probes;
                for (uint32_t i = 0; i < N; ++i) probes.push_back({i, zero.data()});
                EXPECT_EQ(tessera_v2::SolvePrecodeSystem(
                              base, tessera_v2::PacketConfigForAttempt(config, k), probes,
                              family == 1 ? 2 : 1, blocks, nullptr, nullptr),
                          Tessera_NeedMore);
            }
        }
    }
    EXPECT_GT(laterAttempts, 0) << "no block count needed a later attempt";
    EXPECT_GT(exhausted, 0) << "every packet-seed search succeeded";
}

TEST(SystematicSearch, AttemptZeroKeepsTheSeeds) {
    const EncoderDefaults d = DefaultsFor(1000, 4096);
    PrecodeSystem system;
    PacketRowConfig chosen;
    uint32_t attempt = 999;
    ASSERT_EQ(
        tessera_v2::SelectSystematicConfiguration(d.params, d.config, system, chosen, &attempt),
        Tessera_Success);
    if (attempt != 0) GTEST_SKIP() << "this block count needs attempt " << attempt;
    EXPECT_EQ(system.params.matrixSeed, d.params.matrixSeed);
    EXPECT_EQ(chosen.packetPeelSeed, d.config.packetPeelSeed);
    // Without an attempt pointer the search still fills the rest.
    PrecodeSystem again;
    PacketRowConfig againChosen;
    ASSERT_EQ(
        tessera_v2::SelectSystematicConfiguration(d.params, d.config, again, againChosen, nullptr),
        Tessera_Success);
    EXPECT_EQ(again.denseRows, system.denseRows);
}

TEST(SystematicSearch, RefusesOutOfDomainArguments) {
    struct Case {
        const char* what;
        uint32_t blockCount;
        uint32_t rowKind;
        uint32_t denseCount;  // 0: the standard count
    };
    const Case kCases[] = {
        {"row kind 0", 100, 0, 0},
        {"row kind 4", 100, 4, 0},
        {"N = 1", 1, 3, 0},
        {"N = 64001", 64001, 3, 0},
        {"N + E = 65536", 64000, 3, 1512},
        {"dense count 0 (no system)", 100, 3, 65535},
    };
    for (const Case& c : kCases) {
        PrecodeParams params = tessera_v2::MakeCertifiedParams(c.blockCount, 5);
        if (c.denseCount == 65535) {
            params.denseCount = 0;
        } else if (c.denseCount != 0) {
            params.denseCount = c.denseCount;
        }
        PrecodeSystem system;
        system.params.blockCount = 77;
        PacketRowConfig chosen{123, 2};
        uint32_t attempt = 55;
        EXPECT_EQ(tessera_v2::SelectSystematicConfiguration(params, {9, c.rowKind}, system, chosen,
                                                            &attempt),
                  Tessera_InvalidInput)
            << c.what;
        EXPECT_EQ(system.params.blockCount, 77u) << c.what;
        EXPECT_EQ(chosen.packetPeelSeed, 123u) << c.what;
        EXPECT_EQ(attempt, 55u) << c.what;
    }
    // The packet-seed search wants a valid system.
    PrecodeSystem broken;
    ASSERT_TRUE(tessera_v2::BuildPrecodeSystem(tessera_v2::MakeCertifiedParams(100, 5), broken));
    std::swap(broken.denseRows[0][0], broken.denseRows[0][1]);
    PacketRowConfig chosen{123, 2};
    EXPECT_EQ(tessera_v2::SelectSystematicPacketConfig(broken, {9, 3}, chosen, nullptr),
              Tessera_InvalidInput);
    EXPECT_EQ(chosen.packetPeelSeed, 123u);
}

// Block counts of the sweep: every one up to 3000 in the long form, a
// spread with the seed tables' boundaries in the short one, and a sample up
// to 64000.
std::vector<uint32_t> SweepBlockCounts(bool full, bool sanitized) {
    std::vector<uint32_t> counts;
    const uint32_t step = full ? 1 : (sanitized ? 97 : 11);
    for (uint32_t N = 2; N <= 3000; N += (N < 80 && !sanitized ? 1 : step)) counts.push_back(N);
    for (const uint32_t N : {64u, 65u, 2047u, 2048u, 2049u}) counts.push_back(N);
    const uint32_t largeStep = full ? 1009 : (sanitized ? 0 : 15013);
    if (largeStep != 0) {
        for (uint32_t N = 3001; N < 64000; N += largeStep) counts.push_back(N);
        counts.push_back(64000);
    }
    return counts;
}

TEST(SystematicSearch, EveryBlockCountFindsAnAttempt) {
    ASSERT_EQ(gf256_init_(2), 0);
    const bool full = EnvironmentFlag("DULO_SOLVER_SWEEP");
    const bool sanitized = EnvironmentFlag("DULO_SANITIZED");
    // The block size reaches the seeds through the peel policy's byte
    // class: one size of each class in the long form.
    const std::vector<uint32_t> blockSizes =
        full ? std::vector<uint32_t>{4096, 65536, 1 << 20} : std::vector<uint32_t>{4096};
    for (const uint32_t blockBytes : blockSizes) {
        std::map<uint32_t, uint32_t> histogram;
        uint32_t largest = 0, largestAt = 0;
        for (const uint32_t N : SweepBlockCounts(full, sanitized)) {
            const EncoderDefaults d = DefaultsFor(N, blockBytes);
            PrecodeSystem system;
            PacketRowConfig chosen;
            uint32_t attempt = 0;
            const TesseraResult_t result = tessera_v2::SelectSystematicConfiguration(
                d.params, d.config, system, chosen, &attempt);
            ASSERT_EQ(result, Tessera_Success) << "N " << N << ", " << blockBytes << " bytes";
            ++histogram[attempt];
            if (attempt > largest) largest = attempt, largestAt = N;
        }
        std::ostringstream text;
        for (const auto& [attempt, count] : histogram) text << " " << attempt << ":" << count;
        std::printf(
            "%u-byte blocks, attempt histogram (attempt:block counts):%s; largest %u at N = %u\n",
            blockBytes, text.str().c_str(), largest, largestAt);
        ::testing::Test::RecordProperty("attempt_histogram_" + std::to_string(blockBytes),
                                        text.str());
    }
}

}  // namespace
