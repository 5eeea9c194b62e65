// The SplitMix64 finaliser (its output step without the state increment): the
// one 64-bit mixer behind the codecs' hashed coefficients, seed hashes, row
// streams and slot salts. Its constants decide stored bytes, so they are fixed
// for good.
#pragma once

#include <cstdint>

namespace tessera {

constexpr uint64_t SplitMix64Finish(uint64_t z) noexcept {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z;
}

}  // namespace tessera
