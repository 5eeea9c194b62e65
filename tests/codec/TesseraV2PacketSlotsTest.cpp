// Packet slot table: sizing, growth, the cap, and erasing inside probe runs.

#include "codec/message/TesseraV2PacketSlots.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tessera_v2 {
namespace {

// Checks an open-addressed table from 32-bit ids to 32-bit values that keeps at most half its
// slots in use and holds at most maxCount ids. Initialize sets the cap and a power-of-two
// capacity; Insert doubles the slots when a new id would pass half load, and Erase closes the gap
// it leaves in a probe run. The tests read the table's public arrays and counters next to its
// answers, so a change of layout or growth point shows here. Random traffic against a standard map
// covers the mixtures the fixed cases leave out.
TEST(PacketSlotTable, InitializeSizesAndRefusals) {
    struct Case {
        uint64_t expected, maximum;
        bool accepted;
        uint64_t capacity;
    };
    // Capacity is the smallest power of two that is at least twice the expected count: 3 asks for
    // 6 and gets 8, 34 asks for 68 and gets 128. An expected count of 0 or above the maximum is
    // refused.
    const Case kCases[] = {
        {1, 1, true, 2},
        {2, 2, true, 4},
        {3, 10, true, 8},
        {34, 1026, true, 128},
        {0, 5, false, 0},
        {6, 5, false, 0},
        {1, uint64_t{1} << 63, false, 0},
        {1, ~uint64_t{0}, false, 0},
        // Would need more than 2^63 slots.
        {(uint64_t{1} << 62) + 1, (uint64_t{1} << 63) - 1, false, 0},
    };
    for (const Case& c : kCases) {
        PacketSlotTable table;
        EXPECT_EQ(table.Initialize(c.expected, c.maximum), c.accepted) << c.expected;
        EXPECT_EQ(table.Capacity(), c.capacity) << c.expected;
        EXPECT_EQ(table.count, 0u);
    }
}

TEST(PacketSlotTable, RefusedInitializeLeavesTheTableAlone) {
    PacketSlotTable table;
    ASSERT_TRUE(table.Initialize(4, 100));
    ASSERT_TRUE(table.Insert(7, 70));
    EXPECT_FALSE(table.Initialize(0, 100));
    // 200 expected ids exceed the maximum of 100; like the refusal before it, this must not touch
    // id 7 or the cap.
    EXPECT_FALSE(table.Initialize(200, 100));
    uint32_t value = 0;
    EXPECT_TRUE(table.Find(7, &value));
    EXPECT_EQ(value, 70u);
    EXPECT_EQ(table.maxCount, 100u);
    EXPECT_EQ(table.Capacity(), 8u);

    // A good Initialize replaces everything.
    ASSERT_TRUE(table.Initialize(1, 3));
    EXPECT_FALSE(table.Find(7));
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(table.Capacity(), 2u);
}

TEST(PacketSlotTable, DecoderSizingGrowsAtHalfLoadAndStopsAtTheCap) {
    // The decoder's arguments for two source blocks.
    PacketSlotTable table;
    ASSERT_TRUE(table.Initialize(2 + 32, 2 + 1024));
    ASSERT_EQ(table.Capacity(), 128u);
    std::vector<uint64_t> growthAt;
    for (uint32_t i = 1; i <= 1026; ++i) {
        const uint64_t before = table.Capacity();
        // The multiplication wraps at 2^32; the factor is odd, so the 1026 ids are still distinct.
        ASSERT_TRUE(table.Insert(i * 2654435761u, i)) << i;
        if (table.Capacity() != before) {
            EXPECT_EQ(table.Capacity(), 2 * before);
            growthAt.push_back(i);
        }
    }
    // 128 slots carry 64 ids, so the 65th doubles them to 256, the 129th to 512 and so on, up to
    // 4096 slots at the 1025th.
    EXPECT_EQ(growthAt, (std::vector<uint64_t>{65, 129, 257, 513, 1025}));
    EXPECT_EQ(table.count, 1026u);
    // 1026 ids are far below half of 4096 slots, so it is the cap and not the load that refuses.
    EXPECT_FALSE(table.Insert(0xABCDEF, 1));
    EXPECT_EQ(table.count, 1026u);
    for (uint32_t i = 1; i <= 1026; ++i) {
        uint32_t value = 0;
        ASSERT_TRUE(table.Find(i * 2654435761u, &value)) << i;
        ASSERT_EQ(value, i);
    }
    // Erasing makes room under the cap again.
    ASSERT_TRUE(table.Erase(2654435761u));
    EXPECT_TRUE(table.Insert(0xABCDEF, 1));
}

TEST(PacketSlotTable, DuplicateInsertKeepsTheFirstValue) {
    PacketSlotTable table;
    ASSERT_TRUE(table.Initialize(1, 10));
    ASSERT_TRUE(table.Insert(5, 50));
    // The second insert of 5 meets a full half-load table: it must refuse
    // without growing first.
    EXPECT_FALSE(table.Insert(5, 51));
    EXPECT_EQ(table.Capacity(), 2u);
    EXPECT_EQ(table.count, 1u);
    uint32_t value = 0;
    ASSERT_TRUE(table.Find(5, &value));
    EXPECT_EQ(value, 50u);
    // A new id at half load does grow the table, from 2 slots to 4, and id 5 has to move along
    // with it.
    ASSERT_TRUE(table.Insert(6, 60));
    EXPECT_FALSE(table.Insert(6, 61));
    ASSERT_TRUE(table.Find(6, &value));
    EXPECT_EQ(value, 60u);
}

// Ids whose home slot in a table of `capacity` slots is `home`.
std::vector<uint32_t> IdsWithHome(uint64_t capacity, uint64_t home, size_t wanted) {
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; ids.size() < wanted; ++id) {
        // The mask stands for a modulo, which works because the capacity is a power of two.
        if ((PacketSlotTable::Hash(id) & (capacity - 1)) == home) {
            ids.push_back(id);
        }
    }
    return ids;
}

TEST(PacketSlotTable, EraseInsideAWrappingProbeRun) {
    // Capacity 16: three ids homed at the last slot run on into slots 0 and 1,
    // followed by ids homed at slots 0 and 1 that are pushed further along.
    struct Case {
        const char* name;
        size_t eraseIndex;
    };
    const Case kCases[] = {{"first", 0}, {"middle", 1}, {"last homed at 15", 2},
                           {"homed at 0", 3}, {"homed at 1", 4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PacketSlotTable table;
        ASSERT_TRUE(table.Initialize(8, 100));
        // Five ids stay below the half load of 8, so no growth disturbs the layout the test sets
        // up.
        ASSERT_EQ(table.Capacity(), 16u);
        std::vector<uint32_t> ids = IdsWithHome(16, 15, 3);
        // Slots 0 and 1 are already taken by the ids homed at 15, so this id lands in slot 2 and
        // the next, homed at 1, in slot 3.
        ids.push_back(IdsWithHome(16, 0, 1)[0]);
        ids.push_back(IdsWithHome(16, 1, 1)[0]);
        for (size_t i = 0; i < ids.size(); ++i) {
            ASSERT_TRUE(table.Insert(ids[i], static_cast<uint32_t>(100 + i)));
        }
        // The run fills slots 15, 0, 1, 2, 3.
        EXPECT_EQ(table.keys[15], ids[0]);
        EXPECT_EQ(table.keys[3], ids[4]);

        ASSERT_TRUE(table.Erase(ids[c.eraseIndex]));
        EXPECT_FALSE(table.Erase(ids[c.eraseIndex]));
        EXPECT_EQ(table.count, ids.size() - 1);
        EXPECT_FALSE(table.Find(ids[c.eraseIndex]));
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i == c.eraseIndex) continue;
            uint32_t value = 0;
            // An emptied slot left inside the run would end the search early and hide the ids
            // behind it.
            EXPECT_TRUE(table.Find(ids[i], &value)) << i;
            EXPECT_EQ(value, 100 + i) << i;
        }
        // The run closed up: one slot of it is free again, at its end.
        EXPECT_EQ(table.used[3], 0);
    }
}

TEST(PacketSlotTable, MatchesAReferenceMapUnderRandomTraffic) {
    std::mt19937 rng(11);
    PacketSlotTable table;
    ASSERT_TRUE(table.Initialize(8, 3000));
    std::unordered_map<uint32_t, uint32_t> reference;
    for (int step = 0; step < 40000; ++step) {
        // A small id range makes collisions, repeats and long runs common.
        const uint32_t id = rng() % 4096;
        const uint32_t action = rng() % 3;
        // Two inserts to one erase: the table tends towards two thirds of the 4096 ids, about
        // 2730, and so grows many times from its 16 slots.
        if (action < 2) {
            // Worked out before the call: a full table or a known id must refuse, and a refused
            // repeat must keep the older value.
            const bool expected = reference.size() < 3000 && reference.count(id) == 0;
            ASSERT_EQ(table.Insert(id, static_cast<uint32_t>(step)), expected) << step;
            if (expected) reference[id] = static_cast<uint32_t>(step);
        } else {
            ASSERT_EQ(table.Erase(id), reference.erase(id) == 1) << step;
        }
        ASSERT_EQ(table.count, reference.size());
        // Half load after every step guarantees empty slots, which is what ends the search for an
        // absent id.
        ASSERT_LE(table.count, table.Capacity() / 2);
    }
    // Asks for the whole id range, so ids that were erased or not inserted are checked as well as
    // those present.
    for (uint32_t id = 0; id < 4096; ++id) {
        uint32_t value = 0;
        const auto it = reference.find(id);
        ASSERT_EQ(table.Find(id, &value), it != reference.end()) << id;
        if (it != reference.end()) {
            ASSERT_EQ(value, it->second);
        }
    }
}

TEST(PacketSlotTable, ReleasedAndUninitialisedTablesRefuse) {
    PacketSlotTable fresh;
    EXPECT_FALSE(fresh.Find(1));
    EXPECT_FALSE(fresh.Insert(1, 1));
    EXPECT_FALSE(fresh.Erase(1));
    EXPECT_EQ(fresh.StorageBytes(), 0u);
    try {
        // Growing a table that was not initialised throws, and does not make a first set of slots.
        fresh.Grow();
        ADD_FAILURE() << "an empty table grew";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "packet slot table capacity overflow");
    }

    PacketSlotTable table;
    ASSERT_TRUE(table.Initialize(4, 10));
    ASSERT_TRUE(table.Insert(3, 30));
    // Eight slots at 4 bytes for the key, 4 for the value and 1 for the used flag: 72 bytes.
    EXPECT_EQ(table.StorageBytes(), 8u * 4 + 8u * 4 + 8u);
    table.ClearAndRelease();
    EXPECT_EQ(table.Capacity(), 0u);
    EXPECT_EQ(table.count, 0u);
    // The cap goes to 0 with the slots, so Insert refuses until Initialize is called again.
    EXPECT_EQ(table.maxCount, 0u);
    EXPECT_EQ(table.StorageBytes(), 0u);
    EXPECT_FALSE(table.Find(3));
    EXPECT_FALSE(table.Insert(3, 30));
    ASSERT_TRUE(table.Initialize(1, 1));
    EXPECT_TRUE(table.Insert(3, 31));
}

TEST(PacketSlotTable, SwapExchangesEverything) {
    PacketSlotTable a, b;
    ASSERT_TRUE(a.Initialize(2, 5));
    ASSERT_TRUE(a.Insert(1, 10));
    ASSERT_TRUE(b.Initialize(16, 50));
    // Slots, count and cap must change places together; a cap left behind would let a table of 4
    // slots take 50 ids.
    a.Swap(b);
    EXPECT_EQ(a.Capacity(), 32u);
    EXPECT_EQ(a.maxCount, 50u);
    EXPECT_EQ(a.count, 0u);
    EXPECT_FALSE(a.Find(1));
    EXPECT_EQ(b.Capacity(), 4u);
    EXPECT_EQ(b.maxCount, 5u);
    uint32_t value = 0;
    EXPECT_TRUE(b.Find(1, &value));
    EXPECT_EQ(value, 10u);
}

}  // namespace
}  // namespace tessera_v2
