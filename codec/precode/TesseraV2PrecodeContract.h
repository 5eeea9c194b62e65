// Message precode contract: the options of a message encoder or decoder and
// the rules that tie a seed profile, those options and a systematic attempt
// into one reproducible configuration.
//
// Binding writes the contract state of a profile (the attempt and every value
// derived from it); an encoder, decoder or descriptor expansion that is given
// the bound profile rebuilds exactly the same precode system and packet rows.
// Every recovery block written to a container depends on these rules. All
// functions are pure apart from their outputs; any thread may call them.
#pragma once

#include <cstdint>

#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"

namespace tessera_v2 {

// XORed into the matrix tag when the seed variant is set.
inline constexpr uint64_t kSeedVariantTagMask = 0x4F6EECB28D4A9137ULL;
// Contract constant of every bound profile.
inline constexpr uint32_t kContractVersion = 4;

// Configures a message encoder and, with the same record, a message decoder.
// A default-constructed record holds the defaults the flat interface uses.
struct MessagePrecodeEncoderOptions {
    uint32_t packetRowKind = 3;           // mix columns per packet row: 3, or 2 with family 1
    uint8_t seedVariant = 0;              // 1: matrix tag XOR kSeedVariantTagMask
    uint64_t matrixTag = kMatrixTag;
    uint64_t packetTag = kPacketTag;
    uint32_t coefficientFamily = 0;       // 0 certified GF(256), 1 mixed GF(2^16)
    uint8_t keepSystematicSourceCache = 0;  // encoder: serve source ids from a copy
    uint8_t keepSystematicPacketCache = 0;  // decoder: keep received source blocks
};

// The family code a bound profile records for a coefficient family: 2 for
// family 0, 3 for family 1, 0 for anything else.
uint32_t FamilyCodeOf(uint32_t coefficientFamily) noexcept;

// True when the bound flag or any contract field of the profile is non-zero.
bool HasMessagePrecodeContractState(const SeedProfile& profile) noexcept;

// Resolves the options an encoder or decoder runs with. An unbound profile
// takes the requested options (the defaults when `requested` is null); a
// bound profile takes its contract state, which requested options must agree
// with (their cache flags are kept). False when the options do not fit.
bool ResolveMessagePrecodeOptions(const SeedProfile& profile,
                                  const MessagePrecodeEncoderOptions* requested,
                                  MessagePrecodeEncoderOptions& resolved) noexcept;

// Derives the precode params and packet-row config of a profile with resolved
// options; for a bound profile they are those of its attempt and must agree
// with its contract state. The outputs are written only on success.
bool ResolveMessagePrecodeConfiguration(const SeedProfile& profile,
                                        const MessagePrecodeEncoderOptions& options,
                                        PrecodeParams& params, PacketRowConfig& config) noexcept;

// Writes the contract state of `profile` for a system solved (or to be
// solved) at `attempt` with `config`.
void BindMessagePrecodeProfile(SeedProfile& profile, const MessagePrecodeEncoderOptions& options,
                               const PrecodeSystem& system, const PacketRowConfig& config,
                               uint32_t attempt) noexcept;

}  // namespace tessera_v2
