// Address-range checks for the codec's region operations.
//
// Region operations refuse arguments whose ranges wrap around the address
// space or overlap where the operation does not allow it; these helpers do the
// arithmetic on integer addresses so that no out-of-range pointer is formed.
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace tessera_v2 {

// True when the `bytes` bytes from `start` would run past the top of the
// address space. An empty range never wraps.
inline bool RangeWraps(const void* start, uint64_t bytes) noexcept {
    if (bytes == 0) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
    return bytes - 1 > UINTPTR_MAX - begin;
}

// True when two non-wrapping ranges share at least one byte.
inline bool RangesOverlap(const void* a, uint64_t aBytes, const void* b,
                          uint64_t bBytes) noexcept {
    if (aBytes == 0 || bBytes == 0) return false;
    const uintptr_t aBegin = reinterpret_cast<uintptr_t>(a);
    const uintptr_t bBegin = reinterpret_cast<uintptr_t>(b);
    // Ranges do not wrap, so the last byte of each is begin + size - 1.
    return aBegin <= bBegin + (bBytes - 1) && bBegin <= aBegin + (aBytes - 1);
}

}  // namespace tessera_v2
