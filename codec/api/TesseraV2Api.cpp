// Part of tessera_v2.h.
// The handle functions of the flat interface. Each one checks its arguments
// in a fixed order, lets the codec handle do the work and turns the handle's
// first-generation result codes into V2 codes. Nothing escapes: every body
// runs inside a boundary that turns exceptions into result codes.
#include "codec/api/TesseraV2ApiSupport.h"
#include "codec/blocks/TesseraV2Ranges.h"

using tessera_v2::Boundary;
using tessera_v2::Codec;
using tessera_v2::kDescriptorBytes;
using tessera_v2::MapResult;
using tessera_v2::NewHandle;

// Builds an encoder for a message and hands back both the handle and the descriptor that a decoder
// is created from. Output arguments are checked first, then the dimensions, then the message
// pointer, so with several bad arguments the earliest check decides the code. No profile and no
// options are passed on, which leaves the choice of both to the codec.
extern "C" TesseraV2Result_t tessera_v2_encoder_create(const uint8_t* message,
                                                       uint64_t messageBytes, int32_t blockBytes,
                                                       uint8_t* descriptorOut,
                                                       uint32_t descriptorCapacity,
                                                       uint32_t* descriptorBytesOut,
                                                       Codec** handleOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        const TesseraV2Result_t outputs = tessera_v2::CheckDescriptorOutputs(
            descriptorOut, descriptorCapacity, descriptorBytesOut, handleOut);
        if (outputs != TesseraV2_Success) return outputs;
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes)) {
            return TesseraV2_InvalidDimensions;
        }
        if (message == nullptr) return TesseraV2_InvalidInput;
        NewHandle handle;
        if (handle.get() == nullptr) return TesseraV2_OOM;
        const uint32_t bytes = static_cast<uint32_t>(blockBytes);
        const TesseraResult_t init =
            handle->InitializePrecodeEncoder(message, messageBytes, bytes, nullptr, nullptr);
        if (init != Tessera_Success) return MapResult(init);
        TesseraV2Profile_t host;
        const TesseraV2Result_t checked = tessera_v2::PublicProfileOf(*handle.get(), messageBytes, host);
        if (checked != TesseraV2_Success) return checked;
        // The descriptor and the handle are handed out only now, when nothing is left that can
        // return an error code. A failed initialisation or profile check therefore returns before
        // either step.
        tessera_v2::WriteDescriptor(host, descriptorOut);
        handle.Publish(messageBytes, bytes, tessera_v2::kRoleEncoder, handleOut);
        return TesseraV2_Success;
    });
}

// Builds an encoder from a stored descriptor. Message size and block size come from the descriptor
// and not from the caller, so `message` must point to at least host.messageBytes readable bytes;
// there is no separate length to check it against.
extern "C" TesseraV2Result_t tessera_v2_encoder_create_profile(const uint8_t* message,
                                                               const uint8_t* descriptor,
                                                               uint32_t descriptorBytes,
                                                               Codec** handleOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        TesseraV2Profile_t host{};
        const TesseraV2Result_t read =
            tessera_v2::ReadStoredDescriptor(descriptor, descriptorBytes, handleOut, host);
        if (read != TesseraV2_Success) return read;
        if (message == nullptr) return TesseraV2_InvalidInput;
        NewHandle handle;
        if (handle.get() == nullptr) return TesseraV2_OOM;
        // Handing over the expanded profile ties the encoder to the descriptor's settings, where
        // tessera_v2_encoder_create passes null. No descriptor is written back, since the caller
        // already holds it.
        const tessera_v2::SeedProfile profile = tessera_v2::ExpandProfile(host);
        const TesseraResult_t init = handle->InitializePrecodeEncoder(
            message, host.messageBytes, host.blockBytes, &profile, nullptr);
        if (init != Tessera_Success) return MapResult(init);
        handle.Publish(host.messageBytes, host.blockBytes, tessera_v2::kRoleEncoder, handleOut);
        return TesseraV2_Success;
    });
}

// Like tessera_v2_encoder_create, but the caller names the profile. The id is looked up before the
// dimensions are checked, because the contract found there decides which block sizes are allowed.
extern "C" TesseraV2Result_t tessera_v2_encoder_create_profile_id(
    uint64_t profileId, const uint8_t* message, uint64_t messageBytes, int32_t blockBytes,
    uint8_t* descriptorOut, uint32_t descriptorCapacity, uint32_t* descriptorBytesOut,
    Codec** handleOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        const TesseraV2Result_t outputs = tessera_v2::CheckDescriptorOutputs(
            descriptorOut, descriptorCapacity, descriptorBytesOut, handleOut);
        if (outputs != TesseraV2_Success) return outputs;
        const tessera_v2::V2ProfileContract* contract = tessera_v2::FindProfileContract(profileId);
        if (contract == nullptr) return TesseraV2_UnsupportedProfile;
        // Coefficient family 1 needs an even block size: 1280 bytes pass, 1281 are refused as
        // invalid dimensions. Other families skip this extra test.
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes) ||
            (contract->coefficientFamily == 1 && blockBytes % 2 != 0)) {
            return TesseraV2_InvalidDimensions;
        }
        if (message == nullptr) return TesseraV2_InvalidInput;
        const tessera_v2::MessagePrecodeEncoderOptions options =
            tessera_v2::OptionsOfProfileContract(*contract);
        NewHandle handle;
        if (handle.get() == nullptr) return TesseraV2_OOM;
        const uint32_t bytes = static_cast<uint32_t>(blockBytes);
        const TesseraResult_t init =
            handle->InitializePrecodeEncoder(message, messageBytes, bytes, nullptr, &options);
        if (init != Tessera_Success) return MapResult(init);
        TesseraV2Profile_t host;
        const TesseraV2Result_t checked = tessera_v2::PublicProfileOf(*handle.get(), messageBytes, host);
        if (checked != TesseraV2_Success) return checked;
        // The profile the codec ended up with must carry the id that was asked for. A mismatch is
        // reported as an error before the descriptor is written or the handle published, so the
        // caller never gets an encoder of another profile.
        if (host.profileId != profileId) return TesseraV2_Error;
        tessera_v2::WriteDescriptor(host, descriptorOut);
        handle.Publish(messageBytes, bytes, tessera_v2::kRoleEncoder, handleOut);
        return TesseraV2_Success;
    });
}

// Loads a new message into an existing encoder handle, which stays at the same address. A null
// handle or one of another role is refused before anything else and is left untouched. After that
// point every failure clears the handle, even one caused only by a bad argument such as a null
// message, so the old message can't be encoded any more.
extern "C" TesseraV2Result_t tessera_v2_encoder_recreate(Codec* handle, const uint8_t* message,
                                                         uint64_t messageBytes,
                                                         int32_t blockBytes,
                                                         uint8_t* descriptorOut,
                                                         uint32_t descriptorCapacity,
                                                         uint32_t* descriptorBytesOut) noexcept {
    if (handle == nullptr || handle->role != tessera_v2::kRoleEncoder) {
        return TesseraV2_InvalidInput;
    }
    const TesseraV2Result_t result = Boundary([&]() -> TesseraV2Result_t {
        // The shared output check wants a place for a new handle. Nothing is created here, so a
        // local pointer stands in for it.
        Codec* unused = nullptr;
        const TesseraV2Result_t outputs = tessera_v2::CheckDescriptorOutputs(
            descriptorOut, descriptorCapacity, descriptorBytesOut, &unused);
        if (outputs != TesseraV2_Success) return outputs;
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes)) {
            return TesseraV2_InvalidDimensions;
        }
        if (message == nullptr) return TesseraV2_InvalidInput;
        const uint32_t bytes = static_cast<uint32_t>(blockBytes);
        const TesseraResult_t init =
            handle->ReinitializePrecodeEncoder(message, messageBytes, bytes, nullptr, nullptr);
        if (init != Tessera_Success) return MapResult(init);
        TesseraV2Profile_t host;
        const TesseraV2Result_t checked = tessera_v2::PublicProfileOf(*handle, messageBytes, host);
        if (checked != TesseraV2_Success) return checked;
        tessera_v2::WriteDescriptor(host, descriptorOut);
        // The sizes change only once the new blocks are in place. tessera_v2_encode works out the
        // length of the last source block from them, so they must always describe the message the
        // handle holds.
        handle->messageBytes = messageBytes;
        handle->blockBytes = bytes;
        return TesseraV2_Success;
    });
    // The old message's blocks must never pass for the new one's.
    if (result != TesseraV2_Success) handle->Clear();
    return result;
}

// The same reuse of a handle, with the sizes and the profile taken from a stored descriptor. The
// role test again comes before the part whose failures clear the handle.
extern "C" TesseraV2Result_t tessera_v2_encoder_recreate_profile(Codec* handle,
                                                                 const uint8_t* message,
                                                                 const uint8_t* descriptor,
                                                                 uint32_t descriptorBytes) noexcept {
    if (handle == nullptr || handle->role != tessera_v2::kRoleEncoder) {
        return TesseraV2_InvalidInput;
    }
    const TesseraV2Result_t result = Boundary([&]() -> TesseraV2Result_t {
        TesseraV2Profile_t host{};
        Codec* unused = nullptr;
        const TesseraV2Result_t read =
            tessera_v2::ReadStoredDescriptor(descriptor, descriptorBytes, &unused, host);
        if (read != TesseraV2_Success) return read;
        if (message == nullptr) return TesseraV2_InvalidInput;
        const tessera_v2::SeedProfile profile = tessera_v2::ExpandProfile(host);
        const TesseraResult_t init = handle->ReinitializePrecodeEncoder(
            message, host.messageBytes, host.blockBytes, &profile, nullptr);
        if (init != Tessera_Success) return MapResult(init);
        handle->messageBytes = host.messageBytes;
        handle->blockBytes = host.blockBytes;
        return TesseraV2_Success;
    });
    // This sits outside the boundary so that it also covers exceptions that were turned into
    // result codes.
    if (result != TesseraV2_Success) handle->Clear();
    return result;
}

// Needs only the descriptor, which supplies the message size, the block size and the profile. The
// handle starts without packets; they arrive through tessera_v2_decode.
extern "C" TesseraV2Result_t tessera_v2_decoder_create(const uint8_t* descriptor,
                                                       uint32_t descriptorBytes,
                                                       Codec** handleOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        TesseraV2Profile_t host{};
        const TesseraV2Result_t read =
            tessera_v2::ReadStoredDescriptor(descriptor, descriptorBytes, handleOut, host);
        if (read != TesseraV2_Success) return read;
        NewHandle handle;
        if (handle.get() == nullptr) return TesseraV2_OOM;
        const tessera_v2::SeedProfile profile = tessera_v2::ExpandProfile(host);
        const TesseraResult_t init =
            handle->InitializePrecodeDecoder(host.messageBytes, host.blockBytes, &profile, nullptr);
        if (init != Tessera_Success) return MapResult(init);
        handle.Publish(host.messageBytes, host.blockBytes, tessera_v2::kRoleDecoder, handleOut);
        return TesseraV2_Success;
    });
}

extern "C" TesseraV2Result_t tessera_v2_encode(Codec* handle, uint32_t packetId, uint8_t* out,
                                               uint32_t outCapacity, uint32_t* outBytes) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        // Cleared before the argument checks, so a refused call reports zero bytes when the
        // pointer is given.
        if (outBytes != nullptr) *outBytes = 0;
        if (handle == nullptr ||
            (handle->role != tessera_v2::kRoleEncoder &&
             handle->role != tessera_v2::kRoleRangedEncoder) ||
            out == nullptr || outBytes == nullptr) {
            return TesseraV2_InvalidInput;
        }
        const uint32_t blockCount = tessera_v2::BlockCountOf(*handle);
        uint32_t length = handle->blockBytes;
        // Only the last source block may be short. With a 10-byte message and 4-byte blocks there
        // are 3 blocks, and packet 2 has 10 - 2 * 4 = 2 bytes; packets 0 and 1 and the recovery
        // packets from 3 on have 4. The product is taken in 64 bits because the offset can pass 4
        // GiB.
        if (packetId + 1 == blockCount) {
            length = static_cast<uint32_t>(handle->messageBytes -
                                           uint64_t{packetId} * handle->blockBytes);
        }
        *outBytes = length;
        // The needed length is already stored in outBytes, so the caller can retry with a buffer
        // of that size.
        if (outCapacity < length) return TesseraV2_BufferTooSmall;
        return MapResult(handle->Encode(packetId, out, outCapacity, outBytes));
    });
}

extern "C" TesseraV2Result_t tessera_v2_decode(Codec* handle, uint32_t packetId,
                                               const uint8_t* data, uint32_t dataBytes) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        if (handle == nullptr || handle->role != tessera_v2::kRoleDecoder || data == nullptr) {
            return TesseraV2_InvalidInput;
        }
        const TesseraV2Result_t result = MapResult(handle->Decode(packetId, data, dataBytes));
        // Set on the first success and not reset by later packets. tessera_v2_recover refuses to
        // hand out the message until it is set.
        if (result == TesseraV2_Success) handle->decoded = true;
        return result;
    });
}

extern "C" TesseraV2Result_t tessera_v2_recover(Codec* handle, uint8_t* out, uint64_t outCapacity,
                                                uint64_t* outBytes) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        if (handle == nullptr || handle->role != tessera_v2::kRoleDecoder) {
            if (outBytes != nullptr) *outBytes = 0;
            return TesseraV2_InvalidInput;
        }
        const uint64_t length = handle->messageBytes;
        // A null buffer serves as a size query: with capacity 0 and a non-empty message the length
        // is stored and the result is BufferTooSmall. A null buffer with a sufficient claimed
        // capacity is invalid input, though the length is still stored.
        if (out == nullptr) {
            if (outBytes != nullptr) *outBytes = length;
            return outCapacity < length ? TesseraV2_BufferTooSmall : TesseraV2_InvalidInput;
        }
        // Checked before the length is written, since a counter lying inside the output buffer
        // would be overwritten by the message bytes. On refusal outBytes keeps its old value.
        if (outBytes != nullptr) {
            if (tessera_v2::RangeWraps(out, length) ||
                tessera_v2::RangeWraps(outBytes, sizeof *outBytes) ||
                tessera_v2::RangesOverlap(out, length, outBytes, sizeof *outBytes)) {
                return TesseraV2_InvalidInput;
            }
            *outBytes = length;
        }
        if (outCapacity < length) return TesseraV2_BufferTooSmall;
        // Tested after the capacity, so a buffer that is too small is reported even while packets
        // are still missing.
        if (!handle->decoded) return TesseraV2_NeedMore;
        return MapResult(handle->Recover(out, length));
    });
}

// Takes handles of every role; deleting null does nothing.
extern "C" void tessera_v2_free(Codec* handle) noexcept { delete handle; }
