/*
 * Derives the precode params and packet row configuration from a seed profile and encoder options,
 * and records a finished choice back into the profile. An unbound profile lets the caller choose
 * the options; a bound one dictates them, and a conflicting request is refused. The resolved
 * options feed ResolveMessagePrecodeConfiguration, which derives everything afresh and, for a
 * bound profile, compares the result with the recorded values. BindMessagePrecodeProfile writes
 * those values once a system exists, so a field added to the contract has to be handled in
 * binding, comparison and the leftover-state check alike.
 */
#include "codec/precode/TesseraV2PrecodeContract.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kMaxAttempt = 255;
constexpr uint32_t kMaxDenseCount = 400;
// Above this block count the dense row count must be 2 modulo 4, which keeps
// the dense chain's shape that the seed tables were chosen for.
constexpr uint32_t kSmallBlockCountLimit = 64;

bool IsBound(const SeedProfile& profile) { return profile.contractBound != 0; }

// Kind 3 goes with either family, kind 2 only with family 1, and every other kind is refused.
bool RowKindFitsFamily(uint32_t rowKind, uint32_t family) {
    return rowKind == 3 || (rowKind == 2 && family == 1);
}

// The checks both resolve functions make on a bound profile.
bool ContractIsConsistent(const SeedProfile& profile) {
    if (profile.attempt > kMaxAttempt) return false;
    if (profile.boundCoefficientFamily > 1) return false;
    // The family is recorded twice, as a number and as a code, and both must tell the same story:
    // family 0 needs code 2, family 1 needs code 3.
    if (profile.familyCode != FamilyCodeOf(profile.boundCoefficientFamily)) return false;
    if (profile.contractVersion != kContractVersion) return false;
    // The derivation starts from profile.denseCount, so it has to equal the recorded count.
    if (profile.boundDenseCount == 0 || profile.boundDenseCount != profile.denseCount) return false;
    if (profile.boundBinaryRows == 0 || profile.boundHeavyRows == 0 ||
        profile.boundDenseDegree == 0) {
        return false;
    }
    return RowKindFitsFamily(profile.boundPacketRowKind, profile.boundCoefficientFamily);
}

// The two keepSystematic cache flags are left out on purpose of this comparison: they are not part
// of the contract, so a caller may set them freely on a bound profile.
bool OptionsAgreeWithContract(const SeedProfile& profile,
                              const MessagePrecodeEncoderOptions& options) {
    return options.packetRowKind == profile.boundPacketRowKind &&
           options.seedVariant == profile.boundSeedVariant &&
           options.matrixTag == profile.boundMatrixTag &&
           options.packetTag == profile.boundPacketTag &&
           options.coefficientFamily == profile.boundCoefficientFamily;
}

// Expects params and config with the attempt already applied, since the recorded seeds are those
// of the system that was bound.
bool DerivedValuesMatchContract(const SeedProfile& profile, const PrecodeParams& params,
                                const PacketRowConfig& config) {
    return params.denseCount == profile.boundDenseCount &&
           params.binaryCount == profile.boundBinaryRows &&
           params.heavyCount == profile.boundHeavyRows &&
           params.coefficientFamily == profile.boundCoefficientFamily &&
           params.denseDegree == profile.boundDenseDegree &&
           params.matrixSeed == profile.boundMatrixSeed &&
           config.packetPeelSeed == profile.boundPacketPeelSeed &&
           config.packetRowKind == profile.boundPacketRowKind &&
           params.seedVariant == profile.boundSeedVariant;
}

}  // namespace

uint32_t FamilyCodeOf(uint32_t coefficientFamily) noexcept {
    if (coefficientFamily == 0) return 2;
    if (coefficientFamily == 1) return 3;
    // No consistent contract carries code 0; it is also the value an unbound profile must hold.
    return 0;
}

// Detects a partly filled contract, such as attempt 3 with contractBound 0, which both resolve
// functions refuse. profile.denseCount is not tested, because an unbound profile needs it too.
bool HasMessagePrecodeContractState(const SeedProfile& profile) noexcept {
    return profile.contractBound != 0 || profile.attempt != 0 || profile.familyCode != 0 ||
           profile.contractVersion != 0 || profile.boundDenseCount != 0 ||
           profile.boundBinaryRows != 0 || profile.boundHeavyRows != 0 ||
           profile.boundCoefficientFamily != 0 || profile.boundDenseDegree != 0 ||
           profile.boundMatrixSeed != 0 || profile.boundPacketPeelSeed != 0 ||
           profile.boundPacketRowKind != 0 || profile.boundSeedVariant != 0 ||
           profile.boundMatrixTag != 0 || profile.boundPacketTag != 0;
}

bool ResolveMessagePrecodeOptions(const SeedProfile& profile,
                                  const MessagePrecodeEncoderOptions* requested,
                                  MessagePrecodeEncoderOptions& resolved) noexcept {
    if (!IsBound(profile)) {
        if (HasMessagePrecodeContractState(profile)) return false;
        // Without a request the default options are returned as they are, without the family and
        // row kind checks below.
        if (requested == nullptr) {
            resolved = MessagePrecodeEncoderOptions{};
            return true;
        }
        // Assigned before the checks, so after a false return resolved may hold the refused
        // request.
        resolved = *requested;
        if (resolved.coefficientFamily > 1) return false;
        return RowKindFitsFamily(resolved.packetRowKind, resolved.coefficientFamily);
    }

    if (!ContractIsConsistent(profile)) return false;
    MessagePrecodeEncoderOptions fromContract;
    fromContract.packetRowKind = profile.boundPacketRowKind;
    fromContract.seedVariant = profile.boundSeedVariant;
    fromContract.matrixTag = profile.boundMatrixTag;
    fromContract.packetTag = profile.boundPacketTag;
    fromContract.coefficientFamily = profile.boundCoefficientFamily;
    // With no request both caches stay off; otherwise the caller's flags replace these zeros once
    // the rest of the request has been found to agree.
    fromContract.keepSystematicSourceCache = 0;
    fromContract.keepSystematicPacketCache = 0;
    if (requested != nullptr) {
        if (!OptionsAgreeWithContract(profile, *requested)) return false;
        fromContract.keepSystematicSourceCache = requested->keepSystematicSourceCache;
        fromContract.keepSystematicPacketCache = requested->keepSystematicPacketCache;
    }
    resolved = fromContract;
    return true;
}

// Works on local copies and assigns params and config only at the end, so a false return leaves
// both outputs unchanged.
bool ResolveMessagePrecodeConfiguration(const SeedProfile& profile,
                                        const MessagePrecodeEncoderOptions& options,
                                        PrecodeParams& params, PacketRowConfig& config) noexcept {
    if (IsBound(profile)) {
        if (!ContractIsConsistent(profile) || !OptionsAgreeWithContract(profile, options)) {
            return false;
        }
    } else {
        if (HasMessagePrecodeContractState(profile)) return false;
        if (options.coefficientFamily > 1) return false;
        if (!RowKindFitsFamily(options.packetRowKind, options.coefficientFamily)) return false;
    }
    // The mixed family has rows over GF(2^16), whose elements take two bytes, so an odd block size
    // such as 1281 cannot be split into whole elements.
    if (options.coefficientFamily == 1 && profile.blockBytes % 2 != 0) return false;
    if (profile.denseCount < 1 || profile.denseCount > kMaxDenseCount) return false;
    // With 1000 blocks a dense count of 18 passes and 20 is refused; with 64 blocks both pass.
    if (profile.blockCount > kSmallBlockCountLimit && profile.denseCount % 4 != 2) return false;

    // The row layout reaches the matrix seed through the tag, so the mask has to be folded in
    // before the seed is derived.
    const uint64_t tag =
        options.matrixTag ^ (options.seedVariant != 0 ? kSeedVariantTagMask : uint64_t{0});
    const uint64_t matrixSeed = MatrixSeedFromProfile(profile, 0, tag);
    PrecodeParams derived = options.coefficientFamily == 1
                                ? MakeMixedParams(profile.blockCount, matrixSeed)
                                : MakeCertifiedParams(profile.blockCount, matrixSeed);
    // The Make functions fill in the standard dense count and seed variant 0, so the profile's
    // count and the requested variant must be set afterwards.
    derived.denseCount = profile.denseCount;
    derived.seedVariant = options.seedVariant;

    PacketRowConfig derivedConfig;
    derivedConfig.packetPeelSeed = PacketPeelSeedFromProfile(profile, options.packetTag);
    derivedConfig.packetRowKind = options.packetRowKind;

    // Only a bound profile has a recorded attempt. An unbound one gets the base values here, with
    // no attempt applied.
    if (IsBound(profile)) {
        derived = PrecodeParamsForAttempt(derived, profile.attempt);
        derivedConfig = PacketConfigForAttempt(derivedConfig, profile.attempt);
        if (!DerivedValuesMatchContract(profile, derived, derivedConfig)) return false;
    }

    // Summed in 64 bits so that three 32-bit counts cannot wrap before the range check. A dense
    // count of 18 with the standard 12 and 12 gives 42.
    const uint64_t extraCount = static_cast<uint64_t>(derived.denseCount) + derived.binaryCount +
                                derived.heavyCount;
    if (extraCount > UINT32_MAX) return false;
    if (!IsPacketRowDomainValid(derived.blockCount, static_cast<uint32_t>(extraCount),
                                derivedConfig.packetRowKind)) {
        return false;
    }
    params = derived;
    config = derivedConfig;
    return true;
}

// Checks nothing itself. The options and attempt must be the ones that produced system and config,
// because resolving later repeats the derivation from them and refuses any mismatch; an attempt
// above 255 would be stored but never accepted again.
void BindMessagePrecodeProfile(SeedProfile& profile, const MessagePrecodeEncoderOptions& options,
                               const PrecodeSystem& system, const PacketRowConfig& config,
                               uint32_t attempt) noexcept {
    const PrecodeParams& params = system.params;
    // The cast loses nothing for a valid system, whose columns number at most 65535 in total.
    profile.denseCount = static_cast<uint16_t>(params.denseCount);
    profile.contractBound = 1;
    profile.attempt = attempt;
    profile.familyCode = FamilyCodeOf(params.coefficientFamily);
    profile.contractVersion = kContractVersion;
    profile.boundDenseCount = params.denseCount;
    profile.boundBinaryRows = params.binaryCount;
    profile.boundHeavyRows = params.heavyCount;
    profile.boundCoefficientFamily = params.coefficientFamily;
    profile.boundDenseDegree = params.denseDegree;
    profile.boundMatrixSeed = params.matrixSeed;
    profile.boundPacketPeelSeed = config.packetPeelSeed;
    profile.boundPacketRowKind = options.packetRowKind;
    profile.boundSeedVariant = options.seedVariant;
    profile.boundMatrixTag = options.matrixTag;
    profile.boundPacketTag = options.packetTag;
}

}  // namespace tessera_v2
