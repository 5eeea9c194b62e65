// Part of tessera_v2.h.
// The handle functions of the flat interface. Each one checks its arguments
// in a fixed order, lets the codec handle do the work and turns the handle's
// first-generation result codes into V2 codes. Nothing escapes: every body
// runs inside a boundary that turns exceptions into result codes.
#include <new>
#include <stdexcept>

#include "codec/TesseraV2Codec.h"
#include "codec/TesseraV2Profile.h"
#include "codec/TesseraV2Ranges.h"
#include "codec/tessera_v2.h"

namespace tessera_v2 {
namespace {

// The role is stored in the handle when it is published, and the encode, recreate, decode and
// recover functions compare it before touching the codec, so a handle of the wrong kind is refused
// with InvalidInput.
constexpr uint32_t kRoleEncoder = 0;
constexpr uint32_t kRoleDecoder = 1;

// Several first-generation codes fold into one here: both seed failures become BadSeed, and a
// block count too small or too large becomes InvalidDimensions. Callers of the flat interface
// cannot tell the members of a pair apart.
TesseraV2Result_t MapResult(TesseraResult_t result) {
    switch (result) {
        case Tessera_Success: return TesseraV2_Success;
        case Tessera_NeedMore: return TesseraV2_NeedMore;
        case Tessera_InvalidInput: return TesseraV2_InvalidInput;
        case Tessera_BadDenseSeed:
        case Tessera_BadPeelSeed: return TesseraV2_BadSeed;
        case Tessera_BadInput_SmallN:
        case Tessera_BadInput_LargeN: return TesseraV2_InvalidDimensions;
        case Tessera_ExtraInsufficient: return TesseraV2_ExtraInsufficient;
        case Tessera_Error: return TesseraV2_Error;
        case Tessera_OOM: return TesseraV2_OOM;
        case Tessera_UnsupportedPlatform: return TesseraV2_UnsupportedPlatform;
    }
    // The switch has no default, so a value that none of its cases names ends here and is reported
    // as Error.
    return TesseraV2_Error;
}

// Runs a flat function's body: allocation and length failures become OOM,
// anything else Error.
template <typename Body>
TesseraV2Result_t Boundary(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TesseraV2_OOM;
    } catch (const std::length_error&) {
        // Standard containers throw length_error when asked for more than they can ever hold, so
        // it is reported like a failed allocation.
        return TesseraV2_OOM;
    } catch (...) {
        return TesseraV2_Error;
    }
}

// Owns a handle under construction: a handle that fails to initialise is
// destroyed before the function returns.
class NewHandle {
public:
    // The nothrow form yields null instead of throwing, so each create function must test get()
    // before its first use of the arrow operator.
    NewHandle() noexcept : codec(new (std::nothrow) Codec()) {}
    // Every early return of a create function relies on this delete. After Publish the pointer is
    // null and the delete does nothing.
    ~NewHandle() { delete codec; }
    // A copy would own the same codec and delete it a second time.
    NewHandle(const NewHandle&) = delete;
    NewHandle& operator=(const NewHandle&) = delete;

    Codec* get() const noexcept { return codec; }
    Codec* operator->() const noexcept { return codec; }

    // Records what the interface keeps and hands the handle to the caller.
    void Publish(uint64_t messageBytes, uint32_t blockBytes, uint32_t role,
                 Codec** handleOut) noexcept {
        // The flat functions work from these fields later: encode computes packet lengths from the
        // two sizes, recover takes its output length from messageBytes, and decoded holds recover
        // back until a decode has succeeded.
        codec->messageBytes = messageBytes;
        codec->blockBytes = blockBytes;
        codec->role = role;
        codec->decoded = false;
        *handleOut = codec;
        // Ownership passes to the caller here, who ends it with tessera_v2_free. Without this
        // reset the destructor would delete the handle just handed out. The arrow operator must
        // not be used after this point.
        codec = nullptr;
    }

private:
    Codec* codec;
};

// Steps 1 to 4 of the create functions that write a descriptor.
TesseraV2Result_t CheckDescriptorOutputs(uint8_t* descriptorOut, uint32_t descriptorCapacity,
                                         uint32_t* descriptorBytesOut, Codec** handleOut) {
    // Without a place for the size the call cannot go on, but the caller's handle is still set to
    // null so that no stale pointer survives the failure.
    if (descriptorBytesOut == nullptr) {
        if (handleOut != nullptr) *handleOut = nullptr;
        return TesseraV2_InvalidInput;
    }
    *descriptorBytesOut = kDescriptorBytes;
    // The needed size has already been written, so even a call refused here or below tells the
    // caller how large the descriptor is.
    if (handleOut == nullptr) return TesseraV2_InvalidInput;
    *handleOut = nullptr;
    // A null buffer counts as too small whatever capacity is claimed. A call with a null buffer
    // and capacity 0 is therefore a size query: it gets kDescriptorBytes and BufferTooSmall,
    // before the sizes or the message are looked at.
    if (descriptorCapacity < kDescriptorBytes || descriptorOut == nullptr) {
        return TesseraV2_BufferTooSmall;
    }
    return TesseraV2_Success;
}

// Steps 1 to 3 of the create functions that read a stored descriptor.
TesseraV2Result_t ReadStoredDescriptor(const uint8_t* descriptor, uint32_t descriptorBytes,
                                       Codec** handleOut, TesseraV2Profile_t& host) {
    // The descriptor is an input here, so a null one is InvalidInput and not BufferTooSmall. The
    // handle is set to null before the descriptor is examined, which covers every later failure of
    // the create call too.
    if (handleOut == nullptr) return TesseraV2_InvalidInput;
    *handleOut = nullptr;
    if (descriptor == nullptr) return TesseraV2_InvalidInput;
    // The callers use host only after Success.
    return ParseDescriptor(descriptor, descriptorBytes, host);
}

// Derives and checks the descriptor of a freshly initialised encoder.
TesseraV2Result_t PublicProfileOf(const Codec& codec, uint64_t messageBytes,
                                  TesseraV2Profile_t& host) {
    host = TesseraV2Profile_t{};
    // The profile is read back from the codec, so this must run after its initialisation has
    // succeeded.
    const TesseraV2Result_t made = MakePublicProfile(codec.Profile(), messageBytes, host);
    if (made != TesseraV2_Success) return made;
    // The result is validated before any caller writes it out, so a descriptor that this check
    // refuses never reaches the caller's buffer.
    return ValidateHostProfile(host);
}

// Depends on the sizes recorded in the handle by Publish or by a successful recreate, not on
// arguments of the current call.
uint32_t BlockCountOf(const Codec& codec) {
    return static_cast<uint32_t>(MessageBlockCount(codec.messageBytes, codec.blockBytes));
}

}  // namespace
}  // namespace tessera_v2

using tessera_v2::Boundary;
using tessera_v2::Codec;
using tessera_v2::kDescriptorBytes;
using tessera_v2::MapResult;
using tessera_v2::NewHandle;

// Everything that can fail comes before the descriptor is written and the handle published. A
// failed call therefore leaves descriptorOut untouched and, where handleOut was given, a null
// handle.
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
        // The signed block size is checked before it is cast to unsigned below; a negative value
        // would turn into a huge one. The sizes also come before the message pointer, so a call
        // wrong in both reports InvalidDimensions.
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes)) {
            return TesseraV2_InvalidDimensions;
        }
        if (message == nullptr) return TesseraV2_InvalidInput;
        NewHandle handle;
        if (handle.get() == nullptr) return TesseraV2_OOM;
        const uint32_t bytes = static_cast<uint32_t>(blockBytes);
        // Neither a profile nor options are passed, so the descriptor has to be derived from the
        // codec afterwards.
        const TesseraResult_t init =
            handle->InitializePrecodeEncoder(message, messageBytes, bytes, nullptr, nullptr);
        if (init != Tessera_Success) return MapResult(init);
        TesseraV2Profile_t host;
        const TesseraV2Result_t checked = tessera_v2::PublicProfileOf(*handle.get(), messageBytes, host);
        if (checked != TesseraV2_Success) return checked;
        tessera_v2::WriteDescriptor(host, descriptorOut);
        handle.Publish(messageBytes, bytes, tessera_v2::kRoleEncoder, handleOut);
        return TesseraV2_Success;
    });
}

// The sizes and the seed profile both come from the stored descriptor, so there are no size
// arguments to check and no descriptor to write back.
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
        const tessera_v2::SeedProfile profile = tessera_v2::ExpandProfile(host);
        const TesseraResult_t init = handle->InitializePrecodeEncoder(
            message, host.messageBytes, host.blockBytes, &profile, nullptr);
        if (init != Tessera_Success) return MapResult(init);
        handle.Publish(host.messageBytes, host.blockBytes, tessera_v2::kRoleEncoder, handleOut);
        return TesseraV2_Success;
    });
}

// Works like tessera_v2_encoder_create, except that the contract found for profileId supplies the
// encoder's options. An unknown id is reported before bad sizes or a null message.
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
        // Coefficient family 1 also needs an even block size: 1001 leaves a remainder of 1 and is
        // refused under it, whatever the message size.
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
        // The profile derived from the finished encoder must carry the id that was asked for. A
        // mismatch is an Error, found before the descriptor is written, and the new handle is
        // destroyed.
        if (host.profileId != profileId) return TesseraV2_Error;
        tessera_v2::WriteDescriptor(host, descriptorOut);
        handle.Publish(messageBytes, bytes, tessera_v2::kRoleEncoder, handleOut);
        return TesseraV2_Success;
    });
}

extern "C" TesseraV2Result_t tessera_v2_encoder_recreate(Codec* handle, const uint8_t* message,
                                                         uint64_t messageBytes,
                                                         int32_t blockBytes,
                                                         uint8_t* descriptorOut,
                                                         uint32_t descriptorCapacity,
                                                         uint32_t* descriptorBytesOut) noexcept {
    // This test stands outside the boundary so that its return skips the Clear at the end: a null
    // handle must not reach it, and a decoder passed by mistake keeps its state.
    if (handle == nullptr || handle->role != tessera_v2::kRoleEncoder) {
        return TesseraV2_InvalidInput;
    }
    const TesseraV2Result_t result = Boundary([&]() -> TesseraV2Result_t {
        // The shared output check insists on a handle pointer, so it gets this local one, to which
        // it writes nothing but null.
        Codec* unused = nullptr;
        const TesseraV2Result_t outputs = tessera_v2::CheckDescriptorOutputs(
            descriptorOut, descriptorCapacity, descriptorBytesOut, &unused);
        // A refusal here also leads to the Clear below. Asking for the descriptor size with a null
        // buffer therefore clears the encoder as well.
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
        // The recorded sizes change only after the last step that can fail, and the role stays as
        // it was.
        handle->messageBytes = messageBytes;
        handle->blockBytes = bytes;
        return TesseraV2_Success;
    });
    // The old message's blocks must never pass for the new one's.
    if (result != TesseraV2_Success) handle->Clear();
    return result;
}

// Takes the new sizes and seeds from a stored descriptor, as tessera_v2_encoder_create_profile
// does, but reuses the caller's handle.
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
    // Applies to every failure past the handle test, an unreadable descriptor or a null message
    // included.
    if (result != TesseraV2_Success) handle->Clear();
    return result;
}

// The descriptor alone fixes the message size, the block size and the seeds; the handle starts
// with decoded false.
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
        // Cleared before the other arguments are checked, so a refused call reports 0 bytes and
        // not a leftover value.
        if (outBytes != nullptr) *outBytes = 0;
        if (handle == nullptr || handle->role != tessera_v2::kRoleEncoder || out == nullptr ||
            outBytes == nullptr) {
            return TesseraV2_InvalidInput;
        }
        const uint32_t blockCount = tessera_v2::BlockCountOf(*handle);
        uint32_t length = handle->blockBytes;
        // Only the last message block can be shorter. With 2500 message bytes in 1000-byte blocks
        // there are three blocks: packet 2 has 2500 - 2000 = 500 bytes, while packets 0, 1 and
        // those from 3 on have the full 1000.
        if (packetId + 1 == blockCount) {
            // The product is taken in 64 bits because a block's offset in a large message can
            // exceed 32 bits; what remains for the last block fits in 32.
            length = static_cast<uint32_t>(handle->messageBytes -
                                           uint64_t{packetId} * handle->blockBytes);
        }
        *outBytes = length;
        // The needed length is already in outBytes, so the caller can retry with a large enough
        // buffer.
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
        // The flag is set once and not taken back here: a later packet that yields another result
        // leaves recover available.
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
        // A null output serves as a size query. For a 2500-byte message, capacity 0 gives
        // BufferTooSmall with the length 2500, whereas capacity 2500 gives InvalidInput, since the
        // buffer is claimed but absent.
        if (out == nullptr) {
            if (outBytes != nullptr) *outBytes = length;
            return outCapacity < length ? TesseraV2_BufferTooSmall : TesseraV2_InvalidInput;
        }
        if (outBytes != nullptr) {
            // The length is stored before the message is recovered, so if outBytes lay inside the
            // output buffer the message would overwrite it. Both ranges are tested for wrapping
            // past the end of the address space before they are compared.
            if (tessera_v2::RangeWraps(out, length) ||
                tessera_v2::RangeWraps(outBytes, sizeof *outBytes) ||
                tessera_v2::RangesOverlap(out, length, outBytes, sizeof *outBytes)) {
                return TesseraV2_InvalidInput;
            }
            *outBytes = length;
        }
        // The capacity comes before the decoding state, so a caller can learn the length and size
        // the buffer while packets are still arriving.
        if (outCapacity < length) return TesseraV2_BufferTooSmall;
        if (!handle->decoded) return TesseraV2_NeedMore;
        // The codec is given the exact message length and not the capacity, which may be larger.
        return MapResult(handle->Recover(out, length));
    });
}

// Serves encoders and decoders alike and accepts null, on which delete does nothing. The handle
// must not be used or freed again afterwards.
extern "C" void tessera_v2_free(Codec* handle) noexcept { delete handle; }
