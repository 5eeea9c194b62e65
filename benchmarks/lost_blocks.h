// Which blocks a decode benchmark loses: `count` of the `n` source blocks,
// spread over the message by a fixed seed, so every run of a benchmark
// decodes the same set.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

// lost[i] is 1 for a lost block.
inline std::vector<uint8_t> SpreadLosses(uint32_t n, uint32_t count, uint64_t seed) {
    std::vector<uint8_t> lost(n, 0);
    std::mt19937_64 random(seed);
    for (uint32_t dropped = 0; dropped < count;) {
        const uint32_t id = static_cast<uint32_t>(random() % n);
        if (!lost[id]) {
            lost[id] = 1;
            ++dropped;
        }
    }
    return lost;
}
