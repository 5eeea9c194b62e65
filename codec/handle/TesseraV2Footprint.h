// The memory the codec's work takes at its peak, worked out before any of it
// is bought, so that a caller can plan its threads or refuse a message that
// cannot be coded here at all.
//
// Every figure is a sum of the sizes the codec itself allocates, named after
// the buffer it stands for: the solve's block area and residual right-hand
// sides (which grow with the block size and, for a segment of few blocks, with
// the extra columns of the precode: about 70 blocks at two blocks), the
// equation arena, the peeling and the projection rows (which grow with the
// block count), the schedule a ranged handle keeps and the packet store of the
// classic decoder. A buffer added to or resized in one of those places must be
// added here too; the codec tests hold the figures to the measured peaks.
//
// What only the peeling knows, the number of inactivated columns k, is
// planned as min(L, 3 E, kMaxInactivatedColumns) (L columns, E of them extra):
// over 240 block counts from 2 to 64,000, for encoders and for decoders with
// 5 % and 45 % of their data blocks replaced by recovery blocks, k stayed below
// 2 E (and below L, which bounds it for small block counts).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2Seeds.h"

namespace tessera_v2 {

// The system of one message, as far as its memory goes.
struct FootprintShape {
    PrecodeParams params;        // N, D, B, H, family, dense degree
    uint32_t packetRowKind = 3;  // mix columns per packet row
};

// The shape a message of this length and block size is coded with by default
// (what tessera_v2_encoder_create chooses); false when the dimensions are
// refused.
bool DefaultFootprintShape(uint64_t messageBytes, uint32_t blockBytes,
                           FootprintShape& shape) noexcept;

// The shape of a bound (stored) profile; false when it does not resolve.
bool ProfileFootprintShape(const SeedProfile& profile, FootprintShape& shape) noexcept;

// Peak bytes of the encoder tessera_v2_encoder_create (or _create_profile)
// makes, over its whole life: the solve of N packets over whole blocks, then
// the intermediate blocks it keeps. `lastBlockShort`: the message's last
// block is shorter than the block size (it is padded through one block).
uint64_t WholeEncoderFootprint(const FootprintShape& shape, uint32_t blockBytes,
                               bool lastBlockShort) noexcept;

// The same for a ranged encoder of `rangeCount` ranges, every range solved at
// once on threads of its own: the plan with its schedule, and each range's
// solve over its own width, whose intermediate blocks it keeps.
uint64_t RangedEncoderFootprint(const FootprintShape& shape, uint32_t blockBytes,
                                uint32_t rangeCount) noexcept;

// The classic decoder (tessera_v2_decoder_create) fed as many packets as it
// reserves room for (ReservedPacketCount: N and up to 32 more):
// its packet store, the solve over all of them and the intermediate blocks.
uint64_t WholeDecoderFootprint(const FootprintShape& shape, uint32_t blockBytes) noexcept;

// A ranged decoder of `rangeCount` ranges over as many named packets (read
// where they lie, so none is stored): its schedule and every range's solve.
uint64_t RangedDecoderFootprint(const FootprintShape& shape, uint32_t blockBytes,
                                uint32_t rangeCount) noexcept;

}  // namespace tessera_v2
