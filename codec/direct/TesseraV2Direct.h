// Direct precode encoding: parity blocks computed straight from the source
// blocks, without solving.
//
// The N source blocks are taken as intermediate columns 0..N-1 as they are;
// the D dense, B binary and H heavy columns (the parity blocks) are computed
// so that every equation of the precode system holds over source plus parity.
// The parity area holds them in column order: dense values at blocks
// 0..D-1, binary values at D..D+B-1, heavy values at D+B..D+B+H-1, so that
// column c >= N is parity block c - N.
//
// This is a second code over the same precode system, not the one the
// codec's own encoder writes: that one solves the system so that the
// packet rows give the source blocks back, and its recovery blocks are
// packet rows over the solved columns. Nothing the recovery engine stores
// comes from here.
//
// Every function is a pure function of its arguments and may run on any
// number of threads at once; allocation failures travel as exceptions.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec/precode/TesseraV2Policy.h"
#include "codec/precode/TesseraV2Precode.h"

namespace tessera_v2 {

// Fills `parity` ((D + B + H) blocks of `blockBytes`) from the N source
// blocks at `source`. False when the arguments are refused (null area, block
// size not positive as a signed 32-bit value, an odd size for the mixed
// family, hashed heavy coefficients, a malformed system) or when the binary
// or heavy part of the system is singular; the parity area may then be
// partly written. `stats` (may be null) is zeroed first.
bool ComputePrecodeValues(const PrecodeSystem& system, const uint8_t* source,
                          uint32_t blockBytes, uint8_t* parity, PrecodeEncodeStats* stats);

// Whether the binary rows restricted to the binary columns are an
// invertible GF(2) matrix, that is whether the binary values can be
// computed for this system. False for a malformed system; true when B = 0.
bool DenseCornerInvertible(const PrecodeSystem& system);

// `destination` = XOR of the blocks of the listed columns (source block c
// below N, parity block c - N from there), the zero block for an empty
// list. Refuses a column at N + D + B + H or above before writing anything.
// `termCount` (may be null) is 0 on refusal, the list length on success.
bool ComputeRecoveryBlock(const PrecodeSystem& system, const uint8_t* source,
                          const uint8_t* parity, uint32_t blockBytes,
                          const std::vector<uint32_t>& columns, uint8_t* destination,
                          uint64_t* termCount);

// The block of packet `packetId`: source block id below N (term count 1),
// from N on the combination of recovery row id - N of the peeling codec
// `codec` (extra degree `mixCount`, seed `rowSeed`) over source and parity.
bool ComputeEncodedBlock(const PrecodeSystem& system, const PeelingCodec& codec,
                         uint64_t rowSeed, uint32_t mixCount, const uint8_t* source,
                         const uint8_t* parity, uint32_t blockBytes, uint32_t packetId,
                         uint8_t* destination, uint64_t* termCount);

}  // namespace tessera_v2
