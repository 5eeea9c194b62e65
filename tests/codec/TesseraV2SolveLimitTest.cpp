// The inactivation limit: a square system of full rank whose peeling leaves
// exactly 4096 columns inactivated is solved; one that leaves 4097 is given
// up before any residual work, with Tessera_NeedMore.
//
// The systems are built by hand (the solver trusts a system handed to its
// validated entry): groups of six dense columns, each constrained by six
// rows "every column of the group but one". Peeling must inactivate four
// columns of every group before any of its rows drops to one unknown, and
// the four residual rows of a group then form the invertible 4 x 4 matrix
// J - I. The heavy columns lie in no 0/1 row, so each adds one more
// inactivated column, settled by the heavy rows (a Cauchy block).
#include <gtest/gtest.h>

#include <vector>

#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec_test_support.h"
#include "galois/gf256.h"

namespace {

using tessera_v2::PacketRowConfig;
using tessera_v2::PacketRowRuntime;
using tessera_v2::PrecodeSolveStats;
using tessera_v2::PrecodeSystem;
using tessera_v2::SolvePacket;

constexpr uint32_t kGroupSize = 6;
constexpr uint32_t kGroups = 1021;  // 4 inactivated columns each: 4084
constexpr uint32_t kBlockCount = 2;
constexpr uint32_t kBlockBytes = 8;

PrecodeSystem GroupSystem(uint32_t heavyCount) {
    PrecodeSystem system;
    tessera_v2::PrecodeParams& p = system.params;
    p.blockCount = kBlockCount;
    p.denseCount = kGroups * kGroupSize;
    p.binaryCount = 0;
    p.heavyCount = heavyCount;
    p.denseDegree = 2;
    p.coefficientFamily = 0;
    for (uint32_t g = 0; g < kGroups; ++g) {
        const uint32_t first = kBlockCount + g * kGroupSize;
        for (uint32_t left_out = 0; left_out < kGroupSize; ++left_out) {
            std::vector<uint32_t> row;
            for (uint32_t i = 0; i < kGroupSize; ++i) {
                if (i != left_out) row.push_back(first + i);
            }
            system.denseRows.push_back(row);
        }
    }
    return system;
}

struct Outcome {
    TesseraResult_t result;
    PrecodeSolveStats stats;
    std::vector<uint8_t> blocks;
    PacketRowConfig config;
    std::vector<uint8_t> data;  // the packets' bytes, ids 0 and 1
};

// A packet seed whose two packet rows {peel column, mix column} use both
// peel columns and mix columns of two different groups: peeling then
// inactivates each mix column (one of its group's four) and solves each
// peel column from its packet, so the count above stays exact.
PacketRowConfig PacketsIntoDistinctGroups(uint32_t extraCount) {
    for (uint32_t seed = 1;; ++seed) {
        const PacketRowConfig config{seed, 1};
        const auto a = tessera_v2::GeneratePacketMatrixRow(kBlockCount, extraCount, 0, config);
        const auto b = tessera_v2::GeneratePacketMatrixRow(kBlockCount, extraCount, 1, config);
        const uint32_t groupColumns = kGroups * kGroupSize;
        if (a[0] == b[0] || a[1] - kBlockCount >= groupColumns ||
            b[1] - kBlockCount >= groupColumns) {
            continue;
        }
        if ((a[1] - kBlockCount) / kGroupSize != (b[1] - kBlockCount) / kGroupSize) return config;
    }
}

Outcome SolveGroupSystem(const PrecodeSystem& system) {
    const uint32_t extra =
        system.params.denseCount + system.params.binaryCount + system.params.heavyCount;
    const PacketRowConfig config = PacketsIntoDistinctGroups(extra);
    PacketRowRuntime runtime;
    EXPECT_TRUE(runtime.Initialize(kBlockCount, extra, config.packetRowKind));
    Outcome out{};
    out.config = config;
    out.data = codec_test::RandomBytes(kBlockCount * kBlockBytes, 9);
    std::vector<SolvePacket> packets;
    for (uint32_t id = 0; id < kBlockCount; ++id) {
        packets.push_back({id, &out.data[id * kBlockBytes]});
    }
    out.result = tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
        system, config, runtime, packets, kBlockBytes, out.blocks, &out.stats, nullptr);
    return out;
}

TEST(PrecodeSolverLimit, ExactlyTheLimitIsSolved) {
    ASSERT_EQ(gf256_init_(2), 0);
    const PrecodeSystem system = GroupSystem(12);
    const Outcome out = SolveGroupSystem(system);
    EXPECT_EQ(out.stats.inactiveCount, tessera_v2::kMaxInactivatedColumns);
    ASSERT_EQ(out.result, Tessera_Success);
    const uint32_t L = kBlockCount + system.params.denseCount + 12;
    ASSERT_EQ(out.blocks.size(), static_cast<size_t>(L) * kBlockBytes);
    auto xorOf = [&](const std::vector<uint32_t>& columns, uint32_t byte) {
        uint8_t sum = 0;
        for (const uint32_t c : columns) sum ^= out.blocks[c * kBlockBytes + byte];
        return sum;
    };
    for (uint32_t b = 0; b < kBlockBytes; ++b) {
        for (const auto& row : system.denseRows) ASSERT_EQ(xorOf(row, b), 0);
        for (uint32_t id = 0; id < kBlockCount; ++id) {
            const auto row =
                tessera_v2::GeneratePacketMatrixRow(kBlockCount, L - kBlockCount, id, out.config);
            ASSERT_EQ(xorOf(row, b), out.data[id * kBlockBytes + b]);
        }
        for (uint32_t h = 0; h < 12; ++h) {
            uint8_t sum = 0;
            for (uint32_t c = 0; c < L; ++c) {
                const uint8_t coefficient =
                    tessera_v2::HeavyCoefficientForParams(system.params, h, c);
                sum ^= GF256Ctx.MulTable[coefficient * 256 + out.blocks[c * kBlockBytes + b]];
            }
            ASSERT_EQ(sum, 0);
        }
    }
}

TEST(PrecodeSolverLimit, OneColumnMoreNeedsMorePackets) {
    ASSERT_EQ(gf256_init_(2), 0);
    // A thirteenth heavy row and column: still square and of full rank.
    const Outcome out = SolveGroupSystem(GroupSystem(13));
    EXPECT_EQ(out.result, Tessera_NeedMore);
    EXPECT_EQ(out.stats.inactiveCount, tessera_v2::kMaxInactivatedColumns + 1);
    // Given up at the limit: no residual row was looked at.
    EXPECT_EQ(out.stats.residualRowCount, 0u);
    EXPECT_TRUE(out.blocks.empty());
}

}  // namespace
