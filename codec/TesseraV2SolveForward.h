// The forward pass of a precode solve: every peeled column, in peel order,
// gets its partial block b_c and projection row p_c from the row that
// solved it, so that nothing after this pass needs the inactivated columns'
// blocks to be known. Also the one way a row's block is written from its
// sources, shared with the final pass.
//
// Internal to the solver; runs on the solve's thread.
#pragma once

#include <cstdint>

#include "codec/TesseraV2SolveWork.h"
#include "codec/TesseraV2SolveXor.h"
#include "codec/common/tessera.h"

namespace tessera_v2 {

// Writes destination = right-hand side (zero when null) XOR every source
// added, for a row of `sourceCount` sources (its other columns, plus one
// when it has a right-hand side). Large systems with large blocks and at
// most 16 sources write the destination once; otherwise it receives a copy
// of the right-hand side and the sources are added 16 at a time.
class RowBlockWriter {
public:
    RowBlockWriter(uint8_t* destination, uint32_t blockBytes, const uint8_t* rhs,
                   uint32_t sourceCount, bool largeWork);
    void Add(const uint8_t* source);
    void Finish();

private:
    bool singleWrite_;
    BatchedBlockXorInitializer initializer_;
    BatchedBlockXorAccumulator accumulator_;
};

// Tessera_Error for an empty solving row or a column missing from its own
// solving row. Moves every solving row's pivot column to the row's end. A
// recording solve (all-zero packets) keeps its zero blocks without block
// work.
TesseraResult_t ForwardSubstitute(SolveWork& work);

// The forward pass of a replayed schedule: the partial blocks alone, the
// projection rows and pivot places being the schedule's. Tessera_Error when
// a solving row does not end with its pivot.
TesseraResult_t ForwardSubstituteBlocks(SolveWork& work);

}  // namespace tessera_v2
