// Work counters of one precode solve, kept for diagnostics only.
//
// Every solve, every resumed solve and the elimination routines they call
// count their work in one of these records; nothing in the codec's results
// or output depends on it. A record belongs to the solve (or the message
// encoder/decoder) that owns it and is used by one thread at a time.
#pragma once

#include <cstdint>

namespace tessera_v2 {

struct PrecodeSolveStats {
  uint32_t packetCount = 0;       // packets handed to the solve
  uint32_t peeledCount = 0;       // columns solved by peeling
  uint32_t inactiveCount = 0;     // columns left to the elimination
  uint32_t residualRowCount = 0;  // rows entered into the residual system
  uint32_t residualRank = 0;      // rank reached by the residual system
  uint32_t binaryRank = 0;        // rank reached before the heavy rows
  uint64_t arenaEntryCount = 0;   // column entries of the equation arena
  uint64_t arenaBytes = 0;        // bytes reserved by the arena's arrays
  uint64_t peelIndexBytes = 0;    // size of the peeling's column-to-rows index
  uint32_t arenaArrayCount = 0;   // arena arrays that hold memory
  uint32_t peelIndexAllocations = 0;
  uint64_t blockXorCount = 0;     // whole-block XORs (coefficient 1)
  uint64_t blockMulCount = 0;     // whole-block multiply-adds or scalings
  uint64_t arenaNanoseconds = 0;
  uint64_t peelNanoseconds = 0;
  uint64_t forwardNanoseconds = 0;
  uint64_t residualNanoseconds = 0;
  uint64_t finalNanoseconds = 0;
  // Never set by a solve: the message encoder and decoder note the
  // systematic attempt here after each solve, since a solve's copy of its
  // own (zero-started) record overwrites it.
  uint32_t attempt = 0;
};

}  // namespace tessera_v2
