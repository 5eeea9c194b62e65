// What a code can rebuild, decided from its structure alone, never from a
// message byte.
//
// Which blocks a packet combines does not depend on the data, so two
// questions have answers before any block exists: whether a given set of
// packet ids lets the decoder rebuild the message (the decoder's own solve,
// run over zero blocks), and, for a small code, whether every set of blocks
// left after a number of losses still does. The second comes from the code's
// generator: the coefficients of every packet over the N source blocks,
// found by one solve whose source blocks are the unit vectors.
//
// Pure functions of their arguments; any thread may call them at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/message/TesseraV2PrecodeDecode.h"

namespace tessera_v2 {

// The largest codes whose loss sets are walked: every set of lost source
// blocks is visited, so the work grows as 2^N, and with the recovery blocks
// as 2^R.
inline constexpr uint32_t kLossCheckMaxBlocks = 16;
inline constexpr uint32_t kLossCheckMaxRecovery = 16;

// Whether the packets of `ids`, fed in this order to a decoder of `code`,
// let it rebuild the message: Tessera_Success when they do, Tessera_NeedMore
// when they do not. The decoder ignores a repeated id and holds at most
// N + 1024 distinct packets, and so does this answer; it is the verdict of
// the solve the decoder runs over the packets it holds, run over zero blocks
// (the verdict depends on the ids alone). Tessera_OOM when memory runs out.
TesseraResult_t SolvesForIds(const DecoderCode& code, std::span<const uint32_t> ids) noexcept;

// The coefficients of packets firstId .. firstId + count - 1 over the N
// source blocks of a certified-family code, each packet a row of N bytes
// (GF(256) values), written to `rows`: Tessera_Success, or Tessera_NeedMore
// when the source packets 0..N-1 do not solve the code (the attempt is not
// systematic). Tessera_InvalidInput for the mixed family, N above
// kLossCheckMaxBlocks or a count that does not fit; Tessera_OOM.
TesseraResult_t GeneratorRows(const DecoderCode& code, uint32_t firstId, uint32_t count,
                              std::vector<uint8_t>& rows) noexcept;

// Whether every set of at most `losses` lost blocks, among the N source
// blocks (the unit rows) and the R recovery blocks whose rows are
// `recoveryRows` (R rows of N bytes, as GeneratorRows writes them), leaves
// blocks that rebuild the message. Needs N and R within the limits above and
// losses <= R (more losses leave fewer than N blocks); false otherwise.
bool SurvivesEveryLossSet(const uint8_t* recoveryRows, uint32_t blockCount, uint32_t recoveryCount,
                          uint32_t losses);

}  // namespace tessera_v2
