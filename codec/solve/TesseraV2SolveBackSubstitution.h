// The last phase of a precode solve: the inactivated columns' blocks read
// out of the solved residual system, every peeled column finished in peel
// order from whichever of its projection bits or its row needs fewer block
// operations, and, when nothing was inactivated, the check of every
// redundant row and of the whole solution.
//
// Internal to the solver; runs on the solve's thread.
#pragma once

#include "codec/common/tessera.h"
#include "codec/solve/TesseraV2SolveResidualSystem.h"
#include "codec/solve/TesseraV2SolveWork.h"

namespace tessera_v2 {

// Certified family at full rank: writes the k inactivated blocks.
// Tessera_NeedMore when a pivot is missing (cannot happen at full rank).
TesseraResult_t ReadOutInactivatedColumns(SolveWork& work, ResidualSystem& residual);

// Turns every peeled column's partial block into its final block; the
// inactivated blocks must be final. Nothing to do in a recording solve,
// whose blocks are all zero.
void FinishPeeledColumns(SolveWork& work);

// k = 0: every block is final after the forward pass. Tessera_Error when a
// non-pivot row's XOR differs from its block or the solution fails the full
// check.
TesseraResult_t CheckFullyPeeledSolution(SolveWork& work);

}  // namespace tessera_v2
