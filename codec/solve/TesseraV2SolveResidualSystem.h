// The residual phase of a precode solve: every arena row that solved no
// column and every heavy row becomes an equation over the k inactivated
// columns alone (each peeled X_c replaced by b_c XOR the inactivated blocks
// of p_c), and these equations are eliminated.
//
// Certified family: GF(256) elimination into a fully reduced k x k basis,
// the binary rows first, then the heavy rows. From 2048-byte blocks on, the
// heavy rows' block work is confined to a small system over the columns the
// binary rows left open. Mixed family: packed GF(2) elimination of the
// binary rows, then the GF(2^16) completion writes the inactivated blocks.
// A certified solve short of rank can hand its whole state to a resume
// record.
//
// Internal to the solver; runs on the solve's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/solve/TesseraV2SolveWork.h"

namespace tessera_v2 {

// From this block size on the certified heavy rows go through the small
// system of the open columns.
inline constexpr uint32_t kSmallHeavySystemMinBlockBytes = 2048;

struct ResidualSystem {
    std::vector<uint8_t> matrix;         // certified: k rows of k bytes
    std::vector<uint64_t> packedMatrix;  // mixed: k rows of W words
    std::vector<uint8_t> matrixRhs;      // k blocks
    std::vector<uint8_t> pivotPresent;   // k
    std::vector<uint8_t> rowScratch;     // certified: k coefficient bytes
    std::vector<uint8_t> rhsScratch;     // one block
    uint32_t rank = 0;
    uint32_t binaryRank = 0;  // rank before the heavy rows

    // Certified heavy rows: per inactive index the H coefficients with which
    // the heavy rows see it after substitution, packed 8 to a word.
    uint32_t heavyWords = 0;
    std::vector<uint64_t> heavyMatrix;  // k entries of heavyWords
    std::vector<uint8_t> heavyRhs;      // H blocks

    // Large-block strategy: the inactive indices without a binary pivot
    // (increasing) and the m x m system of the heavy rows over them.
    bool smallSystemUsed = false;
    std::vector<uint32_t> openColumns;
    std::vector<uint8_t> smallMatrix;  // m rows of m bytes
    std::vector<uint8_t> smallRhs;     // m blocks
    std::vector<uint8_t> smallPivot;   // m
    std::vector<uint8_t> smallRow;     // m
    uint32_t smallRank = 0;
};

// Needs k > 0. Tessera_Success at full rank: for the certified family the
// solution is in `residual` (read out by the final phase), for the mixed
// family already in the inactivated columns' blocks. Tessera_NeedMore below
// full rank, after moving the state into `resume` when one is given
// (certified family only); Tessera_Error for contradicting rows or broken
// invariants; Tessera_OOM when the right-hand-side store cannot be sized;
// the mixed completion's own failures unchanged.
TesseraResult_t EliminateResidualSystem(SolveWork& work, ResidualSystem& residual,
                                        PrecodeSolveResumeState* resume);

}  // namespace tessera_v2
