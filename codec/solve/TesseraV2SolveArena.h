// First steps of a precode solve: gathering every 0/1 row (dense rows,
// binary rows, one row per packet) into the flat equation arena, peeling it
// into peeled and inactivated columns, and setting up the per-column work
// areas for the forward pass.
//
// Internal to the solver; runs on the solve's thread. Allocation failures
// surface as std::bad_alloc or std::length_error, which the solver turns
// into Tessera_OOM.
#pragma once

#include "codec/common/tessera.h"
#include "codec/solve/TesseraV2SolveWork.h"

namespace tessera_v2 {

// Rows in this order: the D dense rows and the B binary rows (zero right-hand
// sides), then one row per packet in list order, each with the packet's
// columns as its packet row lists them. Records the arena figures and its
// build time in the statistics. Tessera_InvalidInput for an empty packet
// row, Tessera_OOM when the entry count would overflow, Tessera_Error when
// the arena does not come out with the expected rows and entries.
TesseraResult_t BuildEquationArena(SolveWork& work);

// Peels the arena and records the split in the statistics (from here on the
// statistics are reported). Tessera_Error when peeled and inactivated
// columns do not make up L; Tessera_NeedMore when more than
// kMaxInactivatedColumns columns are inactivated. Otherwise builds the
// inactive index, the zeroed projection rows, scratch row and block area.
TesseraResult_t PeelEquationArena(SolveWork& work);

// In place of the two steps above and the forward pass's structural work:
// the rows (read in place), peeling, inactive index and projection rows
// (read in place) of the work's replayed schedule, the packets' blocks as
// the right-hand sides, and the zeroed scratch row and block area.
TesseraResult_t AdoptSchedule(SolveWork& work);

// Moves the arena, peeling, inactive index and projection rows of a solve
// that succeeded into the work's record; nothing of them is left.
void KeepSchedule(SolveWork& work);

}  // namespace tessera_v2
