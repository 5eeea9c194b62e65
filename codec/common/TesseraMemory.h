// Zeroed, 16-byte aligned allocations of the first-generation codec.
//
// The codec's blocks start on 16-byte boundaries so that the region
// operations find aligned data whenever the block size is a multiple of 16.
// Null on failure; nothing throws. Any thread.
#pragma once

#include <cstdint>

namespace tessera {

namespace detail {
// n + 16 into out; false (out = 0) when that does not fit in 64 bits.
bool GetSIMDSafeAllocationSize(uint64_t n, uint64_t& out) noexcept;
}  // namespace detail

// n zeroed bytes at a multiple of 16; null when refused or out of memory.
// The byte before the block records how far the block was advanced.
void* SIMDSafeAllocate(uint64_t n) noexcept;

// Releases a block of SIMDSafeAllocate; null does nothing.
void SIMDSafeFree(void* p) noexcept;

}  // namespace tessera
