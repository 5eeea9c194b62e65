/*
 * Implements a hash map from 32-bit ids to 32-bit values in three parallel arrays, where a
 * separate used byte marks occupancy, so id 0 and value 0 are ordinary entries. A lookup masks the
 * hashed id to a home slot and walks forward with wrap-around until it meets the id or an unused
 * slot. Insertion and removal both keep the rule this walk needs: no unused slot lies between an
 * entry's home and its place. Initialize and Grow fill a separate table and swap it in last, so a
 * failed allocation leaves the old contents intact.
 */
#include "codec/message/TesseraV2PacketSlots.h"

#include <new>
#include <stdexcept>
#include <utility>

namespace tessera_v2 {

// Every step can be inverted modulo 2^32 (xor-shifts and odd multipliers), so distinct ids keep
// distinct hashes and collide only through the mask. The shifts bring high bits down into the low
// ones that the mask keeps.
uint32_t PacketSlotTable::Hash(uint32_t x) noexcept {
    x ^= x >> 16;
    x *= 0x7FEB352DU;
    x ^= x >> 15;
    x *= 0x846CA68BU;
    x ^= x >> 16;
    return x;
}

bool PacketSlotTable::Initialize(uint64_t expected, uint64_t maximum) noexcept {
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    if (expected == 0 || expected > maximum || maximum >= kLimit) {
        return false;
    }
    // expected < 2^63, so the doubled value cannot wrap.
    const uint64_t wanted = 2 * expected;
    if (wanted > kLimit) {
        return false;
    }
    // Rounds up to a power of two, which the masks depend on: 5 expected entries want 10 slots and
    // get 16, so the ninth insertion is the first to grow the table.
    uint64_t capacity = 1;
    while (capacity < wanted) {
        capacity <<= 1;
    }

    PacketSlotTable fresh;
    try {
        fresh.keys.assign(capacity, 0);
        fresh.values.assign(capacity, 0);
        fresh.used.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    fresh.maxCount = maximum;
    Swap(fresh);
    return true;
}

uint64_t PacketSlotTable::SlotOf(uint32_t id) const noexcept {
    const uint64_t capacity = Capacity();
    if (capacity == 0) {
        return capacity;
    }
    const uint64_t mask = capacity - 1;
    uint64_t slot = Hash(id) & mask;
    for (uint64_t probes = 0; probes < capacity; ++probes, slot = (slot + 1) & mask) {
        if (!used[slot]) {
            break;
        }
        if (keys[slot] == id) {
            return slot;
        }
    }
    return capacity;
}

bool PacketSlotTable::Find(uint32_t id, uint32_t* value) const noexcept {
    const uint64_t slot = SlotOf(id);
    if (slot >= Capacity()) {
        return false;
    }
    if (value != nullptr) {
        *value = values[slot];
    }
    return true;
}

bool PacketSlotTable::Insert(uint32_t id, uint32_t value) {
    if (Capacity() == 0 || count >= maxCount) {
        return false;
    }
    // Nothing has been written yet at this point, so an exception from Grow leaves the table as it
    // was.
    if (count >= Capacity() / 2) {
        // Refuse a duplicate before paying for the growth.
        if (Find(id)) {
            return false;
        }
        Grow();
    }
    const uint64_t capacity = Capacity();
    const uint64_t mask = capacity - 1;
    uint64_t slot = Hash(id) & mask;
    for (uint64_t probes = 0; probes < capacity; ++probes, slot = (slot + 1) & mask) {
        if (!used[slot]) {
            keys[slot] = id;
            values[slot] = value;
            used[slot] = 1;
            ++count;
            return true;
        }
        if (keys[slot] == id) {
            return false;
        }
    }
    return false;  // unreachable while count <= capacity / 2
}

bool PacketSlotTable::Erase(uint32_t id) noexcept {
    uint64_t hole = SlotOf(id);
    const uint64_t capacity = Capacity();
    if (hole >= capacity) {
        return false;
    }
    // Pull later members of the probe run back into the hole when their home
    // slot does not lie between the hole and their current slot.
    const uint64_t mask = capacity - 1;
    // The walk ends because at most half the slots are used. With 8 slots and the hole at 2, an
    // entry at 3 whose home is 2 moves (distance 1 >= 1), while one whose home is 3 stays (0 < 1),
    // since moving it would put it before its home.
    for (uint64_t j = (hole + 1) & mask; used[j]; j = (j + 1) & mask) {
        const uint64_t home = Hash(keys[j]) & mask;
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            keys[hole] = keys[j];
            values[hole] = values[j];
            hole = j;
        }
    }
    used[hole] = 0;
    --count;
    return true;
}

void PacketSlotTable::Grow() {
    const uint64_t capacity = Capacity();
    if (capacity == 0 || capacity > (uint64_t{1} << 62)) {
        throw std::length_error("packet slot table capacity overflow");
    }
    PacketSlotTable grown;
    const uint64_t newCapacity = capacity * 2;
    grown.keys.assign(newCapacity, 0);
    grown.values.assign(newCapacity, 0);
    grown.used.assign(newCapacity, 0);
    const uint64_t mask = newCapacity - 1;
    for (uint64_t old = 0; old < capacity; ++old) {
        if (!used[old]) {
            continue;
        }
        // The old keys are distinct, so the first unused slot will do and no key needs comparing.
        uint64_t slot = Hash(keys[old]) & mask;
        while (grown.used[slot]) {
            slot = (slot + 1) & mask;
        }
        grown.keys[slot] = keys[old];
        grown.values[slot] = values[old];
        grown.used[slot] = 1;
        ++grown.count;
    }
    grown.maxCount = maxCount;
    Swap(grown);
}

void PacketSlotTable::ClearAndRelease() noexcept {
    PacketSlotTable empty;
    Swap(empty);
}

void PacketSlotTable::Swap(PacketSlotTable& other) noexcept {
    keys.swap(other.keys);
    values.swap(other.values);
    used.swap(other.used);
    std::swap(count, other.count);
    std::swap(maxCount, other.maxCount);
}

size_t PacketSlotTable::StorageBytes() const noexcept {
    return 4 * keys.capacity() + 4 * values.capacity() + used.capacity();
}

}  // namespace tessera_v2
