// The random stream of the peeling codec's rows: a SplitMix64 generator whose
// starting state is derived from a 64-bit seed, a row index and a tag, so that
// every row of every preset can be regenerated alone and in any order.
//
// Every draw decides a column of some row, so the constants, the tags and the
// way a draw becomes an integer or a real are fixed for good. A stream is a
// plain value used by one thread; the functions are pure.
#pragma once

#include <cstdint>
#include "codec/common/TesseraMix64.h"

namespace tessera_v2 {

// Tag of a row's peel stream: "v2rowsrc", first character in the high byte.
inline constexpr uint64_t kPeelRowStreamTag = 0x7632726F77737263ULL;
// Tag of a recovery row's extra-column stream: "v2rowmix".
inline constexpr uint64_t kExtraRowStreamTag = 0x7632726F776D6978ULL;

using tessera::SplitMix64Finish;

// The key every stream of row `row` starts from.
constexpr uint64_t PeelRowKey(uint64_t seed, uint32_t row) noexcept {
    return seed ^ (uint64_t{row} * 0xD6E8FEB86659FD93ULL);
}

struct Rng {
    uint64_t state = 0;
    // Counts the draws when set (the row statistics).
    uint64_t* draws = nullptr;

    uint64_t Next() noexcept {
        state += 0x9E3779B97F4A7C15ULL;
        if (draws != nullptr) ++*draws;
        return SplitMix64Finish(state);
    }
    // A draw as an integer in 0..n-1 (n > 0): the high half, reduced. The
    // slight bias of the reduction is part of the rows.
    uint32_t Below(uint32_t n) noexcept { return static_cast<uint32_t>((Next() >> 32) % n); }
    // A draw as a real in [0, 1): its top 53 bits, exactly.
    double Unit() noexcept { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

// The stream of row `row` under `tag` (kPeelRowStreamTag or kExtraRowStreamTag).
constexpr Rng RowStream(uint64_t seed, uint32_t row, uint64_t tag,
                        uint64_t* draws = nullptr) noexcept {
    return Rng{SplitMix64Finish(PeelRowKey(seed, row) ^ tag), draws};
}

}  // namespace tessera_v2
