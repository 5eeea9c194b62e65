// The rows of the peeling codec: every row draws a degree from its preset's
// distribution (TesseraV2PeelingDegrees.h) and then that many distinct random
// columns. Peel rows lie over the N source columns (the peeling evaluation and
// the peel-solve plan judge presets by them); recovery rows add a few of E
// extra columns N..N+E-1 (the direct encoding mode combines source and parity
// blocks along them).
//
// A row is a pure function of (preset, sizes, row index, 64-bit seed), so any
// row can be regenerated alone and the rows are part of whatever stores them.
// No live path of the engine reaches this code: its encoder and decoder use the
// packet rows. Refused arguments give an empty row or list, never an error;
// allocation failure throws std::bad_alloc. Any thread may call these.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/peeling/TesseraV2PeelingDegrees.h"
#include "codec/peeling/TesseraV2PeelingStream.h"
#include "codec/precode/TesseraV2Policy.h"

namespace tessera_v2 {

using PeelRow = std::vector<uint16_t>;
using RecoveryRow = std::vector<uint32_t>;

// Draws of one recovery row.
struct RecoveryRowGenerationStats {
    uint32_t version = 3;
    uint64_t streamCount = 0;  // 2 when a row was generated, 0 when refused
    uint64_t peelDraws = 0;
    uint64_t extraDraws = 0;
};

// min(N, max(degree, 1)) distinct columns of 0..N-1 (N >= 1) in draw order:
// by rejection when they are fewer than a quarter of N, else by a partial
// shuffle of all N.
PeelRow RandomRowColumns(uint32_t blockCount, uint32_t degree, Rng& stream);

// Row `row` over N columns; empty unless 1 <= N <= 65535.
PeelRow GeneratePeelMatrixRow(const PeelingCodec& codec, uint32_t blockCount, uint32_t row,
                              uint64_t seed);

// Rows 0..count-1, each equal to GeneratePeelMatrixRow of its index; empty
// unless 1 <= N <= 65535 and count <= 65536.
std::vector<PeelRow> GeneratePeelMatrixRows(const PeelingCodec& codec, uint32_t blockCount,
                                            uint32_t count, uint64_t seed);

// A recovery row from its two streams: the peel columns, then min(extraDegree,
// E) distinct extra columns when both are above 0.
RecoveryRow DrawRecoveryRow(const DegreeSampler& sampler, uint32_t blockCount, uint32_t extraCount,
                            uint32_t extraDegree, Rng& peel, Rng& extra);

// Recovery row `row`; empty unless 1 <= N <= 65535 and E <= 65535 - N. `stats`
// (may be null) is reset and counts the draws of both streams.
RecoveryRow GenerateRecoveryMatrixRow(const PeelingCodec& codec, uint32_t blockCount,
                                      uint32_t extraCount, uint32_t row, uint32_t extraDegree,
                                      uint64_t seed, RecoveryRowGenerationStats* stats);

// Recovery rows 0..count-1; empty unless the arguments of one row are taken
// and count <= 65536.
std::vector<RecoveryRow> GenerateRecoveryMatrixRows(const PeelingCodec& codec, uint32_t blockCount,
                                                    uint32_t extraCount, uint32_t count,
                                                    uint32_t extraDegree, uint64_t seed);

}  // namespace tessera_v2
