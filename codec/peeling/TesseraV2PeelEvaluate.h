// Peeling evaluation: how far peeling gets on a set of peeling-codec rows
// and what the rest would cost. Peeling resolves a column through every row
// that has one unresolved column left; when no row has, one column chosen by
// the preset's solver rule is inactivated (left for a dense solve) and peeling
// goes on, until every column is resolved. Only counts come out; no block
// data is involved.
//
// Seed tuning and the peel-solve plan judge presets by these figures. No live
// path of the engine reaches this code. Pure functions; allocation failure
// throws std::bad_alloc. Any thread may call them.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/peeling/TesseraV2PeelingRows.h"
#include "codec/precode/TesseraV2Policy.h"

namespace tessera_v2 {

struct PeelEvaluation {
    uint32_t rows = 0;
    uint32_t columns = 0;
    // Rows left with no unresolved column without having resolved one.
    uint32_t redundantRows = 0;
    // Columns peeling could not resolve, inactivated instead.
    uint32_t inactivatedColumns = 0;
    uint64_t nonzeros = 0;    // the length of all rows
    uint64_t rowXorCost = 0;  // sum of (length - 1) over non-empty rows
    uint64_t denseCost = 0;   // inactivated x max(redundant, inactivated)
    uint64_t totalCost = 0;   // inactivated x N + denseCost + rowXorCost
};

// The result for refused input: every row redundant, every column
// inactivated, both costs all ones.
PeelEvaluation RefusedPeelEvaluation(uint64_t rowCount, uint32_t blockCount) noexcept;

// Peels `rows` (column lists over N columns). Refused when N is 0 or above
// 65535, when there are more than 65536 rows, or when a row lists a column
// of N or more.
PeelEvaluation EvaluatePeelingRows(const PeelingCodec& codec, uint32_t blockCount,
                                   const std::vector<PeelRow>& rows);

// EvaluatePeelingRows over GeneratePeelMatrixRows(codec, N, N, seed).
PeelEvaluation EvaluatePeeling(const PeelingCodec& codec, uint32_t blockCount, uint64_t seed);

}  // namespace tessera_v2
