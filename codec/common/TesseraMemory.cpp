#include "codec/common/TesseraMemory.h"

#include <cstdlib>

namespace tessera {

namespace detail {

bool GetSIMDSafeAllocationSize(uint64_t n, uint64_t& out) noexcept {
    if (n > UINT64_MAX - 16) {
        out = 0;
        return false;
    }
    out = n + 16;
    return true;
}

}  // namespace detail

void* SIMDSafeAllocate(uint64_t n) noexcept {
    uint64_t total = 0;
    if (!detail::GetSIMDSafeAllocationSize(n, total) || total > SIZE_MAX) {
        return nullptr;
    }
    auto* raw = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
    if (raw == nullptr) {
        return nullptr;
    }
    const uint8_t misalignment = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(raw) % 16);
    uint8_t* block = raw + (16 - misalignment);
    block[-1] = misalignment;
    return block;
}

void SIMDSafeFree(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    auto* block = static_cast<uint8_t*>(p);
    const uint8_t misalignment = block[-1];
    // A byte of 16 or more was not written by SIMDSafeAllocate: leave it alone
    // rather than release a wrong address.
    if (misalignment < 16) {
        std::free(block - (16 - misalignment));
    }
}

}  // namespace tessera
