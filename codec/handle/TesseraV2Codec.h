// The V2 codec handle: the object behind every handle of the flat interface.
//
// It owns at most one working engine, a message encoder or a message decoder,
// keeps a copy of that engine's bound seed profile (from which the descriptor
// is made) and routes encode, decode and recover calls to it.
//
// A handle is used by one thread at a time; it holds no locks.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/common/tessera.h"
#include "codec/firstgen/TesseraCodec.h"
#include "codec/precode/TesseraV2PrecodeContract.h"
#include "codec/precode/TesseraV2Seeds.h"

namespace tessera_v2 {

class MessagePrecodeEncoder;
class MessagePrecodeDecoder;
class RangedEncoder;
class RangedDecoder;

class Codec {
public:
    Codec() noexcept;
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    const SeedProfile& Profile() const noexcept { return profile; }

    // Each initialiser replaces the engine (and frees the others) only on
    // success; a failure leaves the handle as it was. Allocation failures
    // give Tessera_OOM.
    TesseraResult_t InitializePrecodeEncoder(const uint8_t* message, uint64_t messageBytes,
                                             uint32_t blockBytes, const SeedProfile* profile,
                                             const MessagePrecodeEncoderOptions* options) noexcept;
    // InitializePrecodeEncoder reusing the memory of the encoder the handle
    // holds (see MessagePrecodeEncoder::ReinitializeResult); a handle without
    // one is simply initialised. The exception to the rule above: a failure
    // leaves the handle without any engine.
    TesseraResult_t ReinitializePrecodeEncoder(const uint8_t* message, uint64_t messageBytes,
                                               uint32_t blockBytes, const SeedProfile* profile,
                                               const MessagePrecodeEncoderOptions* options) noexcept;
    TesseraResult_t InitializePrecodeDecoder(uint64_t messageBytes, uint32_t blockBytes,
                                             const SeedProfile* profile,
                                             const MessagePrecodeEncoderOptions* options) noexcept;

    // First-generation-backed engines: the handle runs a tessera::Codec with
    // the profile's dense count and seeds (without a profile,
    // SelectSeedProfile's, with the first generation's own peel seed), and
    // Encode, Decode and Recover go to it. A given profile must match the
    // dimensions and carry no contract state (Tessera_InvalidInput). The
    // encoder borrows `message`, which must outlive it. Success frees the
    // other engines; a failure leaves the handle as it was. The flat
    // interface never builds these.
    TesseraResult_t InitializeEncoder(const uint8_t* message, uint64_t messageBytes,
                                      uint32_t blockBytes, const SeedProfile* profile) noexcept;
    TesseraResult_t InitializeDecoder(uint64_t messageBytes, uint32_t blockBytes,
                                      const SeedProfile* profile) noexcept;

    // Drop the message encoder's copy of the source blocks, or the message
    // decoder's kept source packets; later blocks are the same. Invalid input
    // without that engine.
    TesseraResult_t ReleasePrecodeEncoderSystematicCache() noexcept;
    TesseraResult_t ReleasePrecodeDecoderSystematicCache() noexcept;

    // Frees every engine: the handle then encodes and decodes nothing.
    void Clear() noexcept;

    TesseraResult_t Encode(uint32_t packetId, uint8_t* out, uint32_t outCapacity,
                           uint32_t* outBytes) noexcept;
    TesseraResult_t Decode(uint32_t packetId, const uint8_t* data, uint32_t dataBytes) noexcept;
    // Allocation failures inside propagate to the flat interface.
    TesseraResult_t Recover(uint8_t* out, uint64_t outBytes);

    // Kept by the flat interface after a successful initialisation; the
    // handle's own methods never touch them.
    uint64_t messageBytes = 0;
    uint32_t blockBytes = 0;
    uint32_t role = 0;  // 0 encoder, 1 decoder
    bool decoded = false;

    // The engines of the ranged interface, set only by its functions (and
    // then the only engine of the handle; any other initialisation's success
    // frees them). Encode takes a finished ranged encoder.
    std::unique_ptr<RangedEncoder> rangedEncoder;
    std::unique_ptr<RangedDecoder> rangedDecoder;

private:
    // The block count checks common to every initialiser.
    static TesseraResult_t CheckBlockCount(uint64_t messageBytes, uint32_t blockBytes,
                                           const SeedProfile* profile);
    // The checks both first-generation initialisers make, from the library
    // start-up on, and the profile they run with.
    static TesseraResult_t FirstGenerationProfile(uint64_t messageBytes, uint32_t blockBytes,
                                                  const SeedProfile* given, SeedProfile& used);
    // Makes the first-generation codec the handle's only engine.
    void AdoptFirstGeneration(std::unique_ptr<tessera::Codec> codec,
                              const SeedProfile& used) noexcept;
    // Frees the ranged interface's engines, as every other engine's
    // initialisation must: Encode would reach a ranged encoder first.
    void ReleaseRangedEngines() noexcept;

    // The first-generation codec, set only by InitializeEncoder and
    // InitializeDecoder; every call falls back to it when no V2 engine is set
    // up.
    std::unique_ptr<tessera::Codec> v1Codec;
    std::unique_ptr<MessagePrecodeEncoder> encoder;
    std::unique_ptr<MessagePrecodeDecoder> decoder;
    SeedProfile profile;
};

}  // namespace tessera_v2
