// Part of TesseraV2Codec.h: the first-generation-backed engines and the
// release of the systematic caches.
#include "codec/handle/TesseraV2Codec.h"

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/common/TesseraTools.h"
#include "codec/firstgen/TesseraFirstGenerationSeeds.h"
#include "codec/message/TesseraV2PrecodeDecode.h"
#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec/message/TesseraV2Profile.h"
#include "galois/gf256.h"

namespace tessera_v2 {

// Settles every check and the seeds before either initialiser builds an engine, so a refused call
// costs no codec. The result is written to `used`, a copy, and the caller's profile is not needed
// after the call.
TesseraResult_t Codec::FirstGenerationProfile(uint64_t length, uint32_t bytes,
                                              const SeedProfile* given, SeedProfile& used) {
    // Comes before the argument checks, so a machine without the needed field arithmetic reports
    // Tessera_UnsupportedPlatform even for bad dimensions.
    if (gf256_init_(2) != 0) return Tessera_UnsupportedPlatform;
    if (bytes == 0 || length == 0) return Tessera_InvalidInput;
    const TesseraResult_t dimensions = CheckBlockCount(length, bytes, given);
    if (dimensions != Tessera_Success) return dimensions;
    if (given == nullptr) {
        const auto blockCount = static_cast<uint32_t>(MessageBlockCount(length, bytes));
        used = SelectSeedProfile(blockCount, bytes);
        // The first generation's own peel seed: for a few block counts the
        // shared tables' seed gives it no solvable code.
        used.peelSeed = tessera::GetFirstGenerationPeelSeed(blockCount, true);
        // The flag has to follow the replaced seed: it is 1 only where the seed differs from the
        // block count's value before fix-ups.
        used.peelSeedFixedUp = used.peelSeed != tessera::GetPeelSeedPreFixup(blockCount) ? 1 : 0;
        return Tessera_Success;
    }
    // A bound profile describes a V2 precode system, which the first
    // generation cannot make.
    if (HasMessagePrecodeContractState(*given)) return Tessera_InvalidInput;
    used = *given;
    return Tessera_Success;
}

// Nothing here can fail, and it is reached only with a codec that is fully set up; that is how a
// failed initialisation leaves the handle as it was. The V2 engines must go, because calls reach
// `v1Codec` only when none of them is set.
void Codec::AdoptFirstGeneration(std::unique_ptr<tessera::Codec> codec,
                                 const SeedProfile& used) noexcept {
    profile = used;
    v1Codec = std::move(codec);
    encoder.reset();
    decoder.reset();
    ReleaseRangedEngines();
}

// Builds the new codec beside the engine the handle still holds, so both take memory until
// AdoptFirstGeneration swaps them.
TesseraResult_t Codec::InitializeEncoder(const uint8_t* message, uint64_t length, uint32_t bytes,
                                         const SeedProfile* givenProfile) noexcept {
    if (message == nullptr) return Tessera_InvalidInput;
    SeedProfile used;
    const TesseraResult_t checked = FirstGenerationProfile(length, bytes, givenProfile, used);
    if (checked != Tessera_Success) return checked;
    return ReportingOutOfMemory([&] {
        auto fresh = std::make_unique<tessera::Codec>();
        // The seeds must be in place before the codec is initialised and fed, since they select
        // the code it works with.
        fresh->OverrideSeeds(used.denseCount, used.peelSeed, used.denseSeed);
        TesseraResult_t result = fresh->InitializeEncoder(length, bytes);
        if (result == Tessera_Success) result = fresh->EncodeFeed(message, false);
        if (result == Tessera_Success) AdoptFirstGeneration(std::move(fresh), used);
        return result;
    });
}

// Without a profile, the same length and block size lead through FirstGenerationProfile to the
// same seeds as on the encoder's side, which decoding depends on.
TesseraResult_t Codec::InitializeDecoder(uint64_t length, uint32_t bytes,
                                         const SeedProfile* givenProfile) noexcept {
    SeedProfile used;
    const TesseraResult_t checked = FirstGenerationProfile(length, bytes, givenProfile, used);
    if (checked != Tessera_Success) return checked;
    return ReportingOutOfMemory([&] {
        auto fresh = std::make_unique<tessera::Codec>();
        fresh->OverrideSeeds(used.denseCount, used.peelSeed, used.denseSeed);
        const TesseraResult_t result = fresh->InitializeDecoder(length, bytes);
        if (result == Tessera_Success) AdoptFirstGeneration(std::move(fresh), used);
        return result;
    });
}

// A first-generation handle gets Tessera_InvalidInput here and from the decoder's counterpart, as
// AdoptFirstGeneration leaves both V2 engines null.
TesseraResult_t Codec::ReleasePrecodeEncoderSystematicCache() noexcept {
    if (encoder == nullptr || !encoder->IsInitialized()) return Tessera_InvalidInput;
    encoder->ReleaseSystematicSourceCache();
    return Tessera_Success;
}

TesseraResult_t Codec::ReleasePrecodeDecoderSystematicCache() noexcept {
    if (decoder == nullptr || !decoder->IsInitialized()) return Tessera_InvalidInput;
    decoder->ReleaseSystematicPacketCache();
    return Tessera_Success;
}

}  // namespace tessera_v2
