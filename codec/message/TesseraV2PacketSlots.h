// Packet slot table: maps a 32-bit packet id to a 32-bit slot value, so that
// the message decoder recognises a repeated packet in constant time and finds
// its stored block. Open addressing with linear probing, a power-of-two
// capacity, growth at half load, deletion by backward shifting (no tombstones)
// and a hard cap on the number of entries.
//
// One table belongs to one decoder and is used by one thread at a time.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessera_v2 {

struct PacketSlotTable {
    // One entry per slot in each of the three; their common length is the
    // capacity, a power of two (0 before Initialize and after ClearAndRelease).
    std::vector<uint32_t> keys;
    std::vector<uint32_t> values;
    std::vector<uint8_t> used;
    uint64_t count = 0;     // entries held
    uint64_t maxCount = 0;  // Insert refuses once count reaches it

    static uint32_t Hash(uint32_t id) noexcept;

    uint64_t Capacity() const noexcept { return keys.size(); }

    // Makes an empty table with room for `expected` entries at half load and
    // a cap of `maximum`. Refuses (false, table unchanged) when expected is 0
    // or above maximum, when maximum is 2^63 or more, or when memory is short.
    bool Initialize(uint64_t expected, uint64_t maximum) noexcept;

    // True when id is present; its value goes to *value when given.
    bool Find(uint32_t id, uint32_t* value = nullptr) const noexcept;

    // False when id is present, the table is at its cap or has no storage.
    // Growing may throw std::bad_alloc or std::length_error.
    bool Insert(uint32_t id, uint32_t value);

    // True when id was present and is now removed.
    bool Erase(uint32_t id) noexcept;

    // Doubles the capacity. A table without storage cannot grow: that throws
    // std::length_error, as does a capacity that would overflow.
    void Grow();

    // Frees all storage; count and cap become 0, so every Insert is refused
    // until the next Initialize.
    void ClearAndRelease() noexcept;

    void Swap(PacketSlotTable& other) noexcept;

    // Bytes reserved by the three vectors.
    size_t StorageBytes() const noexcept;

private:
    // The slot holding id, or the capacity when it is absent.
    uint64_t SlotOf(uint32_t id) const noexcept;
};

}  // namespace tessera_v2
