/*
 * Converts a code's identity between three forms: the 32-byte descriptor, the host struct and the
 * bound seed profile that fixes the seeds and rows. Inbound, bytes are parsed into a host struct,
 * checked, and then expanded by re-deriving the profile from block count, block size, contract row
 * and attempt. Outbound, a bound profile is reduced to a host struct, which is accepted only if
 * expanding it again yields the same code, and can then be serialised. The functions share only
 * constant tables. Expansion and writing do not validate, so their input must already have passed
 * the host checks.
 */
#include "codec/message/TesseraV2Profile.h"

#include <cstring>

#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2PrecodeContract.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"

namespace tessera_v2 {
namespace {

// The largest attempt that fits the descriptor's single attempt byte; for values within it, the
// 0xFF masks below change nothing.
constexpr uint32_t kMaxAttempt = 255;
constexpr uint32_t kMaxBlockBytes = 0x7FFFFFFFu;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p) {
    // Each byte is widened before shifting: a plain uint8_t promotes to int, and a top byte of
    // 0x80 or more shifted by 24 would not fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p) {
    return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
}

// Keeps the low `bytes` bytes and drops the rest; `bytes` must not exceed 8, as a shift by 64 is
// undefined.
void WriteLE(uint8_t* p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t ProfileIdOf(uint32_t coefficientFamily, uint32_t packetRowKind) {
    for (const V2ProfileContract& contract : kV2ProfileContracts) {
        if (contract.coefficientFamily == coefficientFamily &&
            contract.packetRowKind == packetRowKind) {
            return contract.profileId;
        }
    }
    // Zero is no contract's id, so a family and row kind without a row later fails validation as
    // an unsupported profile.
    return 0;
}

// The fields that decide the code; the policy, the seed bucket, the fixed-up
// flags and the tuning record follow from them or do not enter any seed.
bool SameCode(const SeedProfile& a, const SeedProfile& b) {
    return a.blockCount == b.blockCount && a.blockBytes == b.blockBytes &&
           a.denseCount == b.denseCount && a.peelSeed == b.peelSeed &&
           a.denseSeed == b.denseSeed && a.attempt == b.attempt &&
           a.familyCode == b.familyCode && a.contractVersion == b.contractVersion &&
           a.boundDenseCount == b.boundDenseCount && a.boundBinaryRows == b.boundBinaryRows &&
           a.boundHeavyRows == b.boundHeavyRows &&
           a.boundCoefficientFamily == b.boundCoefficientFamily &&
           a.boundDenseDegree == b.boundDenseDegree && a.boundMatrixSeed == b.boundMatrixSeed &&
           a.boundPacketPeelSeed == b.boundPacketPeelSeed &&
           a.boundPacketRowKind == b.boundPacketRowKind &&
           a.boundSeedVariant == b.boundSeedVariant && a.boundMatrixTag == b.boundMatrixTag &&
           a.boundPacketTag == b.boundPacketTag;
}

}  // namespace

const V2ProfileContract* FindProfileContract(uint64_t profileId) noexcept {
    for (const V2ProfileContract& contract : kV2ProfileContracts) {
        if (contract.profileId == profileId) return &contract;
    }
    return nullptr;
}

MessagePrecodeEncoderOptions OptionsOfProfileContract(const V2ProfileContract& contract) noexcept {
    MessagePrecodeEncoderOptions options;
    options.packetRowKind = contract.packetRowKind;
    // ExpandProfile passes a literal 0 as the variant when deriving the matrix seed, so the two
    // values must change together.
    options.seedVariant = 0;
    options.matrixTag = kMatrixTag;
    options.packetTag = kPacketTag;
    options.coefficientFamily = contract.coefficientFamily;
    options.keepSystematicSourceCache = 0;
    options.keepSystematicPacketCache = 0;
    return options;
}

uint64_t MessageBlockCount(uint64_t messageBytes, uint32_t blockBytes) noexcept {
    if (blockBytes == 0) return 0;
    // Rounds up through the remainder because adding blockBytes - 1 first could wrap near 2^64.
    // With blocks of 4, 10 bytes give 2 + 1 = 3 and 8 bytes give 2 + 0 = 2.
    return messageBytes / blockBytes + (messageBytes % blockBytes != 0 ? 1 : 0);
}

bool AreMessageDimensionsValid(uint64_t messageBytes, int64_t blockBytes) noexcept {
    // The range test on the 64-bit value must precede the narrowing cast below, which would turn a
    // negative size into a huge one.
    if (messageBytes == 0 || blockBytes < 1 || blockBytes > kMaxBlockBytes) return false;
    const uint64_t blockCount = MessageBlockCount(messageBytes, static_cast<uint32_t>(blockBytes));
    return blockCount >= kPrecodeMinBlockCount && blockCount <= kPrecodeMaxBlockCount;
}

TesseraV2Result_t ValidateHostProfileContents(const TesseraV2Profile_t& profile) noexcept {
    const V2ProfileContract* contract = FindProfileContract(profile.profileId);
    if (contract == nullptr) return TesseraV2_UnsupportedProfile;
    // The block size is a signed 32-bit value: 0x80000000 and above are
    // negative, not huge.
    if (!AreMessageDimensionsValid(profile.messageBytes,
                                   static_cast<int32_t>(profile.blockBytes))) {
        return TesseraV2_InvalidDimensions;
    }
    if (contract->coefficientFamily == 1 && profile.blockBytes % 2 != 0) {
        return TesseraV2_InvalidDimensions;
    }
    return TesseraV2_Success;
}

TesseraV2Result_t ValidateHostProfile(const TesseraV2Profile_t& profile) noexcept {
    if (profile.size != kDescriptorBytes) return TesseraV2_InvalidSize;
    if (profile.version != kDescriptorVersion) return TesseraV2_UnsupportedVersion;
    if (profile.attempt > kMaxAttempt) return TesseraV2_ReservedNonzero;
    return ValidateHostProfileContents(profile);
}

TesseraV2Result_t ParseDescriptor(const uint8_t* bytes, uint32_t count,
                                  TesseraV2Profile_t& host) noexcept {
    // Returns before `bytes` is touched, so an empty input may come with a null pointer.
    if (count == 0) return TesseraV2_InvalidSize;
    // Only this copy is read: a short buffer is never read past its end.
    uint8_t area[kDescriptorBytes] = {};
    std::memcpy(area, bytes, count < kDescriptorBytes ? count : kDescriptorBytes);
    // A field is judged only once the input covers it, which decides the error reported. Five
    // bytes with a wrong magic give InvalidMagic, while five with the right magic give
    // InvalidSize.
    if (count <= 3) return TesseraV2_InvalidSize;
    if (ReadU32(area) != kDescriptorMagic) return TesseraV2_InvalidMagic;
    if (count <= 7) return TesseraV2_InvalidSize;
    if (ReadU16(area + 4) != kDescriptorVersion) return TesseraV2_UnsupportedVersion;
    // Both the recorded size and the supplied length must be 32, so trailing bytes are refused
    // too.
    if (ReadU16(area + 6) != kDescriptorBytes || count != kDescriptorBytes) {
        return TesseraV2_InvalidSize;
    }
    TesseraV2Profile_t parsed{};
    parsed.size = kDescriptorBytes;
    parsed.version = kDescriptorVersion;
    parsed.profileId = ReadU64(area + 8);
    parsed.messageBytes = ReadU64(area + 16);
    parsed.blockBytes = ReadU32(area + 24);
    // Reads the reserved bytes along with the attempt: byte 28 = 5 and byte 29 = 1 make 261, which
    // validation rejects as ReservedNonzero.
    parsed.attempt = ReadU32(area + 28);
    const TesseraV2Result_t result = ValidateHostProfile(parsed);
    if (result != TesseraV2_Success) return result;
    host = parsed;
    return TesseraV2_Success;
}

void WriteDescriptor(const TesseraV2Profile_t& host, uint8_t* out) noexcept {
    uint8_t area[kDescriptorBytes] = {};
    WriteLE(area + 0, kDescriptorMagic, 4);
    WriteLE(area + 4, kDescriptorVersion, 2);
    WriteLE(area + 6, kDescriptorBytes, 2);
    WriteLE(area + 8, host.profileId, 8);
    WriteLE(area + 16, host.messageBytes, 8);
    WriteLE(area + 24, host.blockBytes, 4);
    // Only the low byte is stored, so an unchecked attempt of 261 would be written as 5. Bytes 29
    // to 31 stay zero from the initialiser.
    area[28] = static_cast<uint8_t>(host.attempt);
    std::memcpy(out, area, sizeof area);
}

SeedProfile ExpandProfile(const TesseraV2Profile_t& host) noexcept {
    const V2ProfileContract* contract = FindProfileContract(host.profileId);
    if (contract == nullptr) return SeedProfile{};
    // The narrowing is lossless for a validated host, whose block count is at most
    // kPrecodeMaxBlockCount.
    const uint32_t blockCount =
        static_cast<uint32_t>(MessageBlockCount(host.messageBytes, host.blockBytes));
    SeedProfile profile = SelectSeedProfile(blockCount, host.blockBytes);
    const MessagePrecodeEncoderOptions options = OptionsOfProfileContract(*contract);

    const uint64_t matrixSeed = MatrixSeedFromProfile(profile, 0, kMatrixTag);
    PrecodeParams params = contract->coefficientFamily == 1
                               ? MakeMixedParams(blockCount, matrixSeed)
                               : MakeCertifiedParams(blockCount, matrixSeed);
    // These overrides must come before the per-attempt parameters are derived, since that step
    // starts from `params`.
    params.denseCount = profile.denseCount;
    params.seedVariant = options.seedVariant;

    const uint32_t attempt = host.attempt & 0xFF;
    PacketRowConfig config;
    config.packetPeelSeed = PacketPeelSeedFromProfile(profile, kPacketTag);
    config.packetRowKind = options.packetRowKind;

    // Binding reads only the params; the rows are built by whoever uses the
    // profile.
    PrecodeSystem system;
    // The same attempt goes into the matrix parameters, the packet configuration and the binding,
    // so all three describe one code.
    system.params = PrecodeParamsForAttempt(params, attempt);
    BindMessagePrecodeProfile(profile, options, system, PacketConfigForAttempt(config, attempt),
                              attempt);
    return profile;
}

TesseraV2Result_t MakePublicProfile(const SeedProfile& profile, uint64_t messageBytes,
                                    TesseraV2Profile_t& hostOut) noexcept {
    // Failing here leaves hostOut untouched; the later checks run after it has been filled, so use
    // it only on success.
    if (profile.contractBound == 0 || profile.attempt > kMaxAttempt ||
        profile.familyCode != FamilyCodeOf(profile.boundCoefficientFamily) ||
        profile.contractVersion != kContractVersion) {
        return TesseraV2_Error;
    }
    hostOut = TesseraV2Profile_t{};
    hostOut.size = kDescriptorBytes;
    hostOut.version = kDescriptorVersion;
    hostOut.profileId = ProfileIdOf(profile.boundCoefficientFamily, profile.boundPacketRowKind);
    hostOut.messageBytes = messageBytes;
    hostOut.blockBytes = profile.blockBytes;
    hostOut.attempt = profile.attempt & 0xFF;
    const TesseraV2Result_t result = ValidateHostProfileContents(hostOut);
    if (result != TesseraV2_Success) return result;
    // The descriptor must reproduce this very encoder, or no container may
    // ever store it.
    if (!SameCode(ExpandProfile(hostOut), profile)) return TesseraV2_Error;
    return TesseraV2_Success;
}

}  // namespace tessera_v2
