// Helpers shared by the codec tests: reproducible random bytes and a loop
// over the GF(256) library's processor paths.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "galois/gf256_testing.h"

namespace codec_test {

inline std::vector<uint8_t> RandomBytes(size_t count, uint64_t seed) {
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ULL + 1);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// Runs body(name) once per processor path this machine can take (portable,
// SSSE3, AVX2, AVX-512 as far as present), with the GF(256) library forced
// onto that path, and restores the previous paths afterwards. Paths the
// processor lacks are left out (they cannot run here).
template <typename Body>
void ForEachProcessorPath(Body&& body) {
    for (const gf256_testing::PathLevel& level : gf256_testing::kPathLevels) {
        if (!gf256_testing::Supported(level.paths)) continue;
        gf256_testing::ScopedPaths scope(level.paths);
        body(level.name);
    }
}

}  // namespace codec_test
