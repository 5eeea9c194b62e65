// Column-split identity: the equations act on every byte position (every
// 16-bit word for the mixed family) alike, so solving packets of b1 + b2
// bytes gives, block by block, the solution of their first b1 bytes next to
// the solution of their last b2 bytes. Each pair below puts the halves on
// one side of a block-size threshold of the solver and the whole on the
// other, so every strategy is checked against the same oracle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "codec/solve/TesseraV2Solve.h"
#include "solve_fixture.h"

namespace {

using namespace solve_test;

struct Case {
    const char* threshold;
    uint32_t family;
    uint32_t blockCount;
    uint32_t firstBytes, secondBytes;
};

const Case kCases[] = {
    {"projection route from 64 bytes", 0, 300, 40, 24},
    {"small heavy system from 2048 bytes", 0, 300, 1000, 1048},
    {"small heavy system, odd halves", 0, 120, 2047, 1},
    {"single-write rows from N 10000 and 1280 bytes", 0, 10000, 1200, 90},
    {"projection route, mixed", 1, 300, 32, 32},
    {"wide projection from 512 bytes", 1, 300, 256, 256},
    {"batched packed rows from 4096 bytes", 1, 300, 2048, 2048},
    {"single-write rows, mixed", 1, 10000, 640, 640},
};

// Concatenates the two halves' blocks, one pair of blocks per entry.
Bytes SideBySide(const Bytes& first, uint32_t firstBytes, const Bytes& second,
                 uint32_t secondBytes) {
    const size_t count = first.size() / firstBytes;
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        out.insert(out.end(), first.begin() + i * firstBytes, first.begin() + (i + 1) * firstBytes);
        out.insert(out.end(), second.begin() + i * secondBytes,
                   second.begin() + (i + 1) * secondBytes);
    }
    return out;
}

PacketSet Join(const PacketSet& first, const PacketSet& second) {
    PacketSet joined;
    joined.ids = first.ids;
    joined.blockBytes = first.blockBytes + second.blockBytes;
    joined.store = SideBySide(first.store, first.blockBytes, second.store, second.blockBytes);
    return joined;
}

TesseraResult_t Solve(const SolvableSystem& s, const PacketSet& packets, Bytes& out) {
    return tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
        s.system, s.config, s.runtime, packets.Packets(), packets.blockBytes, out, nullptr,
        nullptr);
}

void ExpectSplitIdentity(const SolvableSystem& s, const PacketSet& first, const PacketSet& second) {
    Bytes a, b, whole;
    const TesseraResult_t ra = Solve(s, first, a);
    const TesseraResult_t rb = Solve(s, second, b);
    const TesseraResult_t rw = Solve(s, Join(first, second), whole);
    ASSERT_EQ(ra, rb);
    ASSERT_EQ(ra, rw);
    if (ra != Tessera_Success) return;
    ASSERT_EQ(whole, SideBySide(a, first.blockBytes, b, second.blockBytes));
}

TEST(PrecodeSolverColumnSplit, HalvesSolveSideBySide) {
    const bool sanitized = std::getenv("DULO_SANITIZED") != nullptr;
    for (const Case& c : kCases) {
        if (sanitized && c.blockCount > 1000) continue;
        SCOPED_TRACE(c.threshold);
        const SolvableSystem s = MakeSolvableSystem(c.blockCount, c.family, c.blockCount + 1);
        // The encoder's packets: the source ids.
        ExpectSplitIdentity(s, RandomSourcePackets(s, c.firstBytes, 1),
                            RandomSourcePackets(s, c.secondBytes, 2));
        // A decoder's: some source ids, many recovery ids, a few repeats.
        std::mt19937 random(c.blockCount);
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < s.N() + 24; ++i) {
            ids.push_back(i % 9 == 0 && i > 0 ? ids[random() % i] : random() % (3 * s.N()));
        }
        ExpectSplitIdentity(
            s, EvaluatePackets(s, EncodeRandomMessage(s, c.firstBytes, 3), c.firstBytes, ids),
            EvaluatePackets(s, EncodeRandomMessage(s, c.secondBytes, 4), c.secondBytes, ids));
    }
}

}  // namespace
