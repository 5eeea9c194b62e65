// The peel-solve plan of a seed profile: the peeling matrix its seeds give
// (the profile's preset over N columns, N + extra rows) and how well that
// matrix peels. Seed tuning compares profiles by it.
//
// Offline only: no encode or decode path builds a plan. Pure; allocation
// failure throws std::bad_alloc. Any thread may call it.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/peeling/TesseraV2PeelEvaluate.h"
#include "codec/precode/TesseraV2Seeds.h"

namespace tessera_v2 {

struct PeelSolvePlan {
    SeedProfile profile;
    uint32_t rowCount = 0;  // N + extra rows; 0 when the plan was refused
    uint64_t matrixSeed = 0;
    std::vector<PeelRow> rows;
    PeelEvaluation evaluation;
};

// The matrix seed takes the row count as its salt. N + extraRows above 65536
// is refused: no rows, every column inactivated, costs all ones.
PeelSolvePlan BuildPeelSolvePlan(const SeedProfile& profile, uint32_t extraRows, uint64_t tag);

}  // namespace tessera_v2
