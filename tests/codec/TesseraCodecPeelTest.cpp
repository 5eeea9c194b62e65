// Peeling on hand-made states: the refused 33rd user, a row with nothing
// left to solve, and the greedy step's tie-breaks.

#include "codec/firstgen/TesseraCodec.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessera {

struct CodecTestAccess {
    static PeelRefs* Refs(Codec& c) { return c.columnRefs; }
    static PeelColumn* Columns(Codec& c) { return c.peelColumns; }
    static PeelRow* Rows(Codec& c) { return c.peelRows; }
    static uint16_t DeferredRowHead(Codec& c) { return c.deferredRowHead; }
    static uint16_t DeferredColumnHead(Codec& c) { return c.deferredColumnHead; }
    static bool Peel(Codec& c, uint16_t row, uint32_t id) { return c.OpportunisticPeeling(row, id); }
    static bool Greedy(Codec& c) { return c.GreedyPeeling(); }
    static std::vector<uint16_t> Walk(Codec& c, uint32_t id) {
        PeelRowParameters p;
        p.Initialize(id, c.peelSeed, c.blockCount, c.mixCount);
        std::vector<uint16_t> columns;
        c.ForEachPeelColumn(p, [&](uint16_t col) { columns.push_back(col); });
        return columns;
    }
};

}  // namespace tessera

namespace {

using tessera::Codec;
using Access = tessera::CodecTestAccess;

constexpr uint32_t kBlocks = 500;

class TesseraCodecPeel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tessera_init_(2), Tessera_Success);
        ASSERT_EQ(codec.InitializeDecoder(kBlocks * 4, 4), Tessera_Success);
    }
    // The first packet id at or after `from` whose row has at least `weight` columns.
    uint32_t IdWithWeight(uint32_t weight, uint32_t from = kBlocks) {
        for (uint32_t id = from;; ++id) {
            if (Access::Walk(codec, id).size() >= weight) return id;
        }
    }
    Codec codec;
};

TEST_F(TesseraCodecPeel, The33rdUserIsRefusedAndTheListsStayAsTheyWere) {
    const uint32_t id = IdWithWeight(4);
    const std::vector<uint16_t> walk = Access::Walk(codec, id);
    // Fill the third column of the walk to the limit.
    tessera::PeelRefs* refs = Access::Refs(codec);
    refs[walk[2]].count = tessera::kMaxColumnUsers;
    for (uint32_t k = 0; k < tessera::kMaxColumnUsers; ++k) refs[walk[2]].rows[k] = 7;
    std::vector<uint16_t> before(kBlocks);
    for (uint32_t c = 0; c < kBlocks; ++c) before[c] = refs[c].count;
    EXPECT_FALSE(Access::Peel(codec, 0, id));
    for (uint32_t c = 0; c < kBlocks; ++c) ASSERT_EQ(refs[c].count, before[c]) << c;
    // One user fewer and it is taken.
    refs[walk[2]].count = tessera::kMaxColumnUsers - 1;
    EXPECT_TRUE(Access::Peel(codec, 0, id));
    EXPECT_EQ(refs[walk[2]].count, tessera::kMaxColumnUsers);
    EXPECT_EQ(refs[walk[0]].count, 1);
}

TEST_F(TesseraCodecPeel, ARowWithEveryColumnSolvedIsDeferred) {
    const uint32_t id = IdWithWeight(3);
    for (uint16_t c : Access::Walk(codec, id)) Access::Columns(codec)[c].mark = 1;
    EXPECT_TRUE(Access::Peel(codec, 4, id));
    EXPECT_EQ(Access::DeferredRowHead(codec), 4);
    EXPECT_EQ(Access::Rows(codec)[4].peelColumn, tessera::kNoIndex);
}

TEST_F(TesseraCodecPeel, ARowWithOneUnsolvedColumnSolvesIt) {
    const uint32_t id = IdWithWeight(3);
    const std::vector<uint16_t> walk = Access::Walk(codec, id);
    for (size_t k = 1; k < walk.size(); ++k) Access::Columns(codec)[walk[k]].mark = 1;
    EXPECT_TRUE(Access::Peel(codec, 2, id));
    EXPECT_EQ(Access::Columns(codec)[walk[0]].mark, 1);
    EXPECT_EQ(Access::Rows(codec)[2].peelColumn, walk[0]);
    // After its avalanche the column names the row that solved it.
    EXPECT_EQ(Access::Columns(codec)[walk[0]].weight2, 2);
}

TEST_F(TesseraCodecPeel, GreedyDefersTheHeaviestThenTheMostUsedThenTheHighest) {
    tessera::PeelColumn* columns = Access::Columns(codec);
    tessera::PeelRefs* refs = Access::Refs(codec);
    columns[10].weight2 = 3;   // first: largest weight2
    columns[20].weight2 = 2;   // then the two of weight 2: more users wins
    columns[30].weight2 = 2;
    refs[20].count = 2;
    refs[20].rows[0] = refs[20].rows[1] = 0;
    refs[30].count = 1;
    refs[30].rows[0] = 0;
    // Row 0 with nothing left, so the avalanche through its columns is quiet.
    Access::Rows(codec)[0].unmarkedCount = 0;
    ASSERT_TRUE(Access::Greedy(codec));
    // The list is pushed at the front: read backwards it is the choice order.
    std::vector<uint16_t> order;
    for (uint16_t c = Access::DeferredColumnHead(codec); c != tessera::kNoIndex;
         c = columns[c].nextColumn) {
        order.insert(order.begin(), c);
    }
    ASSERT_EQ(order.size(), kBlocks);
    EXPECT_EQ(order[0], 10);
    EXPECT_EQ(order[1], 20);
    EXPECT_EQ(order[2], 30);
    // Among the rest, all equal: the highest index first.
    EXPECT_EQ(order[3], kBlocks - 1);
    EXPECT_EQ(order[4], kBlocks - 2);
    EXPECT_EQ(order.back(), 0);
}

}  // namespace
