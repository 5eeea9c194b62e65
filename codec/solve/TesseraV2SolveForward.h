// The forward pass of a precode solve: every peeled column, in peel order,
// gets its partial block b_c and projection row p_c from the row that
// solved it, so that nothing after this pass needs the inactivated columns'
// blocks to be known. Also the one way a row's block is written from its
// sources, shared with the final pass.
//
// Internal to the solver; runs on the solve's thread.
#pragma once

#include <cstdint>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/common/tessera.h"
#include "codec/solve/TesseraV2SolveWork.h"

namespace tessera_v2 {

// Writes destination = right-hand side (zero when null) XOR every source
// added. The first 16 sources, the right-hand side among them, overwrite
// the destination in one pass, so its old bytes are never read and it is
// never first filled with a copy; later sources are added 8 at a time. The
// destination is none of the sources.
class RowBlockWriter {
public:
    RowBlockWriter(uint8_t* destination, uint32_t blockBytes, const uint8_t* rhs);
    void Add(const uint8_t* source);
    void Finish();

private:
    BatchedBlockXorInitializer initializer_;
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
