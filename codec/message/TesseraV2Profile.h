// Codec descriptor and host profile: the 32 bytes that let a decoder, or an
// encoder that must produce the same recovery blocks again, rebuild exactly
// the code an encoder used, from nothing else.
//
// Descriptor bytes, little-endian: 0 magic "WHV2" (u32 0x32564857), 4 version
// 1 (u16), 6 size 32 (u16), 8 profile id (u64), 16 message bytes (u64), 24
// block bytes (u32), 28 attempt (u8), 29..31 zero. Readers take bytes 28..31
// as one u32 attempt, so a set reserved byte reads as an attempt above 255.
//
// The profile ids and their contract rows are fixed constants of the format.
// Everything here is a pure function of its arguments; any thread may call it.
#pragma once

#include <cstdint>

#include "codec/precode/TesseraV2PrecodeContract.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "codec/tessera_v2.h"

namespace tessera_v2 {

inline constexpr uint32_t kDescriptorMagic = 0x32564857;  // "WHV2"
inline constexpr uint32_t kDescriptorVersion = 1;

inline constexpr uint64_t kProfileCertified = 0x4b295bbb47f4f9c9ULL;   // family 0, row kind 3
inline constexpr uint64_t kProfileMixed = 0xe161ce5d456f9bb7ULL;       // family 1, row kind 3
inline constexpr uint64_t kProfileMixedKind2 = 0x20a4f27a870612a2ULL;  // family 1, row kind 2

struct V2ProfileContract {
    uint64_t profileId;
    uint32_t coefficientFamily;
    uint32_t packetRowKind;
};

inline constexpr V2ProfileContract kV2ProfileContracts[] = {
    {kProfileCertified, 0, 3},
    {kProfileMixed, 1, 3},
    {kProfileMixedKind2, 1, 2},
};

// The contract row of a profile id, or null for an unknown id.
const V2ProfileContract* FindProfileContract(uint64_t profileId) noexcept;

// The options a profile id stands for: its family and row kind, the default
// tags, no seed variant, no caches.
MessagePrecodeEncoderOptions OptionsOfProfileContract(const V2ProfileContract& contract) noexcept;

// ceil(messageBytes / blockBytes) in 64 bits (0 for a block size of 0), so
// that a huge message cannot wrap into a small block count.
uint64_t MessageBlockCount(uint64_t messageBytes, uint32_t blockBytes) noexcept;

// True when a message of messageBytes with blocks of blockBytes (a signed
// 32-bit size) makes 2..64000 blocks.
bool AreMessageDimensionsValid(uint64_t messageBytes, int64_t blockBytes) noexcept;

// Size 6, version 5, attempt above 255 7, then the contents checks.
TesseraV2Result_t ValidateHostProfile(const TesseraV2Profile_t& profile) noexcept;

// Profile id known (else 8); dimensions, and an even block size for the
// mixed family (else 9).
TesseraV2Result_t ValidateHostProfileContents(const TesseraV2Profile_t& profile) noexcept;

// Parses `count` bytes as a descriptor, with the checks in the order of the
// flat interface (count, magic, version, size, then ValidateHostProfile).
// `host` is written only on success.
TesseraV2Result_t ParseDescriptor(const uint8_t* bytes, uint32_t count,
                                  TesseraV2Profile_t& host) noexcept;

// Writes the 32 bytes of a validated host form: the attempt's low byte at
// offset 28, zero at 29..31.
void WriteDescriptor(const TesseraV2Profile_t& host, uint8_t* out) noexcept;

// The bound seed profile an encoder or decoder must use for a validated host
// form; all zero for an unknown profile id.
SeedProfile ExpandProfile(const TesseraV2Profile_t& host) noexcept;

// Derives the host form of a live encoder from its bound profile and checks
// that expanding it gives back the same code: 12 when the profile is not
// bound consistently or the expansion disagrees, else the contents checks'
// result.
TesseraV2Result_t MakePublicProfile(const SeedProfile& profile, uint64_t messageBytes,
                                    TesseraV2Profile_t& hostOut) noexcept;

}  // namespace tessera_v2
