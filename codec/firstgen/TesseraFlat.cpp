// Part of tessera.h.
// The first-generation flat interface over tessera::Codec: argument checks in
// a fixed order, reuse handles consumed on failure, no exception escapes.

#include <new>

#include "codec/common/tessera.h"
#include "codec/firstgen/TesseraCodec.h"

namespace {

using tessera::Codec;

Codec* AsCodec(void* handle) { return static_cast<Codec*>(handle); }

// Only these two ids pass, which lets the profile creators test for the fixed-up id alone and take
// any other id as the base tables.
bool IsKnownProfileId(uint64_t id) {
    return id == TESSERA_PROFILE_FIXED_UP_SEEDS || id == TESSERA_PROFILE_BASE_SEEDS;
}

// The null test comes first because the rest reads the struct. The size must match exactly, so a
// profile left zeroed by a failed tessera_wire_profile_init is refused: its size and version are
// both 0.
bool IsValidProfile(const TesseraWireProfile_t* profile) {
    return profile != nullptr && profile->size == sizeof(TesseraWireProfile_t) &&
           profile->version == 1 && IsKnownProfileId(profile->profileId);
}

// Checks shared by every creator after its out-parameter check; on failure
// the reuse handle is gone.
TesseraResult_t PrepareHandle(void* reuse, bool argumentsValid, Codec*& codec) {
    codec = nullptr;
    // The library's start-up result outranks the arguments: a call with bad sizes after a failed
    // start-up reports the start-up failure, not Tessera_InvalidInput.
    const TesseraResult_t started = tessera::detail::PublishedInitResult();
    if (started != Tessera_Success || !argumentsValid) {
        // Deleting null does nothing, so a call without a reuse handle needs no test of its own
        // here.
        delete AsCodec(reuse);
        return started != Tessera_Success ? started : Tessera_InvalidInput;
    }
    // A reused codec is the same object, set up again by the caller. The nothrow form gives null
    // instead of an exception, which the next line turns into Tessera_OOM.
    codec = reuse != nullptr ? AsCodec(reuse) : new (std::nothrow) Codec();
    return codec != nullptr ? Tessera_Success : Tessera_OOM;
}

// From PrepareHandle's success until the handle is stored, this function owns the codec, and each
// failure on the way deletes it. handleOut is written on success alone, so callers set it to null
// beforehand.
TesseraResult_t CreateEncoder(void* reuse, const void* message, uint64_t messageBytes,
                              uint32_t blockBytes, bool fixedUpSeeds, bool copy,
                              void** handleOut) {
    Codec* codec = nullptr;
    TesseraResult_t result = PrepareHandle(
        reuse, messageBytes != 0 && blockBytes != 0 && message != nullptr, codec);
    if (result != Tessera_Success) return result;
    // Set on every creation, so a reused codec cannot carry over the seed choice of its previous
    // use.
    codec->SetUseFixedUpSeeds(fixedUpSeeds);
    result = codec->InitializeEncoder(messageBytes, blockBytes);
    // The message is fed only once the sizes have been accepted; a refused size returns its own
    // result and the message is never passed on.
    if (result == Tessera_Success) result = codec->EncodeFeed(message, copy);
    if (result != Tessera_Success) {
        // This may be the caller's reuse handle or a new codec. Both end here, so after a failure
        // the caller must not use or free the old handle.
        delete codec;
        return result;
    }
    *handleOut = codec;
    return Tessera_Success;
}

// Same ownership and failure rules as CreateEncoder, but with no message to check or feed: the
// codec is handed over as soon as its sizes are accepted.
TesseraResult_t CreateDecoder(void* reuse, uint64_t messageBytes, uint32_t blockBytes,
                              bool fixedUpSeeds, void** handleOut) {
    Codec* codec = nullptr;
    TesseraResult_t result = PrepareHandle(reuse, messageBytes != 0 && blockBytes != 0, codec);
    if (result != Tessera_Success) return result;
    codec->SetUseFixedUpSeeds(fixedUpSeeds);
    result = codec->InitializeDecoder(messageBytes, blockBytes);
    if (result != Tessera_Success) {
        delete codec;
        return result;
    }
    *handleOut = codec;
    return Tessera_Success;
}

// The profile forms refuse a bad profile like any other bad argument: the
// reuse handle is destroyed.
bool RefuseBadProfile(void* reuse, const TesseraWireProfile_t* profile, bool extraValid) {
    // extraValid carries a creator's own additional check, so that failing it costs the reuse
    // handle just as a bad profile does. After a true return the caller must leave without
    // touching reuse.
    if (IsValidProfile(profile) && extraValid) return false;
    delete AsCodec(reuse);
    return true;
}

// Reads the codec's state, so the handle must already be known to be non-null; tessera_encode
// relies on the order of its || tests for that. Either state may produce blocks.
bool IsEncoder(Codec* codec) {
    return codec->GetState() == Codec::State::EncoderReady ||
           codec->GetState() == Codec::State::DecoderEncoder;
}

// Decoded counts too, so packets that arrive after the message is complete still reach DecodeFeed
// instead of being refused as a wrong handle.
bool IsDecoder(Codec* codec) {
    return codec->GetState() == Codec::State::Decoding ||
           codec->GetState() == Codec::State::Decoded;
}

}  // namespace

extern "C" {

TesseraResult_t tessera_wire_profile_init(uint64_t profileId, TesseraWireProfile_t* out) noexcept {
    if (out == nullptr) return Tessera_InvalidInput;
    *out = TesseraWireProfile_t{};
    // The output is cleared before this test, so an unknown id leaves zeros that IsValidProfile
    // refuses, not stale contents that might pass.
    if (!IsKnownProfileId(profileId)) return Tessera_InvalidInput;
    *out = {sizeof(TesseraWireProfile_t), 1, profileId};
    return Tessera_Success;
}

void* tessera_encoder_create(void* reuse, const void* message, uint64_t messageBytes,
                             uint32_t blockBytes) noexcept {
    // Stays null on any failure, which is all this form reports: the result code is dropped, and
    // the reuse handle is gone as well. The _ex form returns the code.
    void* handle = nullptr;
    CreateEncoder(reuse, message, messageBytes, blockBytes, true, false, &handle);
    return handle;
}

TesseraResult_t tessera_encoder_create_ex(void* reuse, const void* message, uint64_t messageBytes,
                                          uint32_t blockBytes, void** handleOut) noexcept {
    // This is the one failure that leaves the reuse handle alive, since it returns before anything
    // takes ownership of it. The other creators with an out-parameter do the same.
    if (handleOut == nullptr) return Tessera_InvalidInput;
    *handleOut = nullptr;
    return CreateEncoder(reuse, message, messageBytes, blockBytes, true, false, handleOut);
}

void* tessera_encoder_create_owned(void* reuse, const void* message, uint64_t messageBytes,
                                   uint32_t blockBytes) noexcept {
    void* handle = nullptr;
    CreateEncoder(reuse, message, messageBytes, blockBytes, true, true, &handle);
    return handle;
}

TesseraResult_t tessera_encoder_create_owned_ex(void* reuse, const void* message,
                                                uint64_t messageBytes, uint32_t blockBytes,
                                                void** handleOut) noexcept {
    if (handleOut == nullptr) return Tessera_InvalidInput;
    *handleOut = nullptr;
    return CreateEncoder(reuse, message, messageBytes, blockBytes, true, true, handleOut);
}

TesseraResult_t tessera_encoder_create_profile_ex(void* reuse, const void* message,
                                                  uint64_t messageBytes, uint32_t blockBytes,
                                                  const TesseraWireProfile_t* profile,
                                                  uint32_t copyMessage, void** handleOut) noexcept {
    if (handleOut == nullptr) return Tessera_InvalidInput;
    *handleOut = nullptr;
    // copyMessage must be exactly 0 or 1; a 2 is refused and destroys the reuse handle. This check
    // runs before PrepareHandle, so a bad profile gives Tessera_InvalidInput even when start-up
    // has failed.
    if (RefuseBadProfile(reuse, profile, copyMessage <= 1)) return Tessera_InvalidInput;
    return CreateEncoder(reuse, message, messageBytes, blockBytes,
                         profile->profileId == TESSERA_PROFILE_FIXED_UP_SEEDS, copyMessage == 1,
                         handleOut);
}

TesseraResult_t tessera_encode(void* handle, uint32_t blockId, void* destination,
                               uint32_t destinationBytes, uint32_t* bytesOut) noexcept {
    if (bytesOut == nullptr) return Tessera_InvalidInput;
    *bytesOut = 0;
    // The handle is tested for null before IsEncoder reads through it. *bytesOut is already 0
    // here, so a refused call never leaves an old length behind.
    if (handle == nullptr || destination == nullptr || !IsEncoder(AsCodec(handle))) {
        return Tessera_InvalidInput;
    }
    // Encode returns the number of bytes written, with 0 meaning failure, so every cause of a
    // failed encode is reported as the same Tessera_InvalidInput.
    const uint32_t n = AsCodec(handle)->Encode(blockId, destination, destinationBytes);
    *bytesOut = n;
    return n > 0 ? Tessera_Success : Tessera_InvalidInput;
}

TesseraResult_t tessera_encoder_detach_input(void* handle) noexcept {
    if (handle == nullptr) return Tessera_InvalidInput;
    return AsCodec(handle)->DetachInput();
}

void* tessera_decoder_create(void* reuse, uint64_t messageBytes, uint32_t blockBytes) noexcept {
    void* handle = nullptr;
    CreateDecoder(reuse, messageBytes, blockBytes, true, &handle);
    return handle;
}

TesseraResult_t tessera_decoder_create_ex(void* reuse, uint64_t messageBytes, uint32_t blockBytes,
                                          void** handleOut) noexcept {
    if (handleOut == nullptr) return Tessera_InvalidInput;
    *handleOut = nullptr;
    return CreateDecoder(reuse, messageBytes, blockBytes, true, handleOut);
}

TesseraResult_t tessera_decoder_create_profile_ex(void* reuse, uint64_t messageBytes,
                                                  uint32_t blockBytes,
                                                  const TesseraWireProfile_t* profile,
                                                  void** handleOut) noexcept {
    if (handleOut == nullptr) return Tessera_InvalidInput;
    *handleOut = nullptr;
    // There is no additional argument to check here, hence the constant true. Past this line the
    // profile is known to be non-null and can be read.
    if (RefuseBadProfile(reuse, profile, true)) return Tessera_InvalidInput;
    return CreateDecoder(reuse, messageBytes, blockBytes,
                         profile->profileId == TESSERA_PROFILE_FIXED_UP_SEEDS, handleOut);
}

TesseraResult_t tessera_decode(void* handle, uint32_t blockId, const void* data,
                               uint32_t bytes) noexcept {
    // An empty packet is refused before the codec sees it. IsDecoder stands last because it needs
    // a non-null handle.
    if (data == nullptr || bytes == 0 || handle == nullptr || !IsDecoder(AsCodec(handle))) {
        return Tessera_InvalidInput;
    }
    return AsCodec(handle)->DecodeFeed(blockId, data, bytes);
}

TesseraResult_t tessera_recover(void* handle, void* destination, uint64_t destinationBytes) noexcept {
    if (handle == nullptr || destination == nullptr) return Tessera_InvalidInput;
    return AsCodec(handle)->ReconstructOutput(destination, destinationBytes);
}

TesseraResult_t tessera_recover_block_ex(void* handle, uint32_t blockId, void* destination,
                                         uint32_t destinationBytes, uint32_t* bytesOut) noexcept {
    if (bytesOut == nullptr) return Tessera_InvalidInput;
    *bytesOut = 0;
    // The id is narrowed to 16 bits below. Without this bound, id 65536 would become 0 and the
    // call would return block 0 as if it were the one asked for.
    if (handle == nullptr || destination == nullptr || blockId > 0xFFFF) {
        return Tessera_InvalidInput;
    }
    return AsCodec(handle)->ReconstructBlock(static_cast<uint16_t>(blockId), destination,
                                             destinationBytes, bytesOut);
}

TesseraResult_t tessera_recover_block(void* handle, uint32_t blockId, void* destination,
                                      uint32_t* bytesOut) noexcept {
    // This form has no capacity argument and passes the largest one, so the destination must have
    // room for the whole block.
    return tessera_recover_block_ex(handle, blockId, destination, UINT32_MAX, bytesOut);
}

TesseraResult_t tessera_decoder_becomes_encoder(void* handle) noexcept {
    // Unlike the creators, this converts the codec in place and does not delete it on failure; the
    // caller still owns the handle and must free it.
    if (handle == nullptr) return Tessera_InvalidInput;
    return AsCodec(handle)->InitializeEncoderFromDecoder();
}

// Null is accepted, as deleting it does nothing. A handle already given to a creator as reuse must
// not be freed here as well.
void tessera_free(void* handle) noexcept { delete AsCodec(handle); }

}  // extern "C"
