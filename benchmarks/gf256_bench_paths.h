// The processor-path set-up the GF(256) benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "galois/gf256.h"
#include "galois/gf256_testing.h"

namespace gf256_bench {

// Marks a benchmark run skipped when the GF(256) start-up failed or the
// processor cannot run the path. Returns false when skipped.
inline bool EnterPath(benchmark::State& state, const gf256_testing::PathLevel& level) {
    if (gf256_init_(2) != 0) {
        state.SkipWithError("gf256 start-up self-test failed");
        return false;
    }
    if (!gf256_testing::Supported(level.paths)) {
        state.SkipWithError((std::string("this processor lacks the ") + level.name + " path").c_str());
        return false;
    }
    return true;
}

}  // namespace gf256_bench
