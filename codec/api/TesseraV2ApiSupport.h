// What the flat interface's functions share: result mapping, the exception
// boundary, the handle under construction and the descriptor steps. Internal
// to the codec's flat interface files.
#pragma once

#include <new>
#include <stdexcept>

#include "codec/handle/TesseraV2Codec.h"
#include "codec/message/TesseraV2Profile.h"
#include "codec/tessera_v2.h"

namespace tessera_v2 {

inline constexpr uint32_t kRoleEncoder = 0;
inline constexpr uint32_t kRoleDecoder = 1;
// Handles of the ranged interface: tessera_v2_encode takes a finished ranged
// encoder, nothing of the classic decoder takes a ranged decoder.
inline constexpr uint32_t kRoleRangedEncoder = 2;
inline constexpr uint32_t kRoleRangedDecoder = 3;

inline TesseraV2Result_t MapResult(TesseraResult_t result) {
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
    return TesseraV2_Error;
}

// Runs a flat function's body: allocation and length failures become OOM,
// anything else Error.
template <typename Body>
inline TesseraV2Result_t Boundary(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TesseraV2_OOM;
    } catch (const std::length_error&) {
        return TesseraV2_OOM;
    } catch (...) {
        return TesseraV2_Error;
    }
}

// Owns a handle under construction: a handle that fails to initialise is
// destroyed before the function returns.
class NewHandle {
public:
    NewHandle() noexcept : codec(new (std::nothrow) Codec()) {}
    ~NewHandle() { delete codec; }
    NewHandle(const NewHandle&) = delete;
    NewHandle& operator=(const NewHandle&) = delete;

    Codec* get() const noexcept { return codec; }
    Codec* operator->() const noexcept { return codec; }

    // Records what the interface keeps and hands the handle to the caller.
    void Publish(uint64_t messageBytes, uint32_t blockBytes, uint32_t role,
                 Codec** handleOut) noexcept {
        codec->messageBytes = messageBytes;
        codec->blockBytes = blockBytes;
        codec->role = role;
        codec->decoded = false;
        *handleOut = codec;
        codec = nullptr;
    }

private:
    Codec* codec;
};

// The output checks of the create functions that write a descriptor: a
// missing byte-count pointer or handle pointer is invalid input (the handle is
// cleared when it can be), the byte count is set to the descriptor size, and a
// missing or too small descriptor buffer is BufferTooSmall.
inline TesseraV2Result_t CheckDescriptorOutputs(uint8_t* descriptorOut, uint32_t descriptorCapacity,
                                         uint32_t* descriptorBytesOut, Codec** handleOut) {
    if (descriptorBytesOut == nullptr) {
        if (handleOut != nullptr) *handleOut = nullptr;
        return TesseraV2_InvalidInput;
    }
    *descriptorBytesOut = kDescriptorBytes;
    if (handleOut == nullptr) return TesseraV2_InvalidInput;
    *handleOut = nullptr;
    if (descriptorCapacity < kDescriptorBytes || descriptorOut == nullptr) {
        return TesseraV2_BufferTooSmall;
    }
    return TesseraV2_Success;
}

// The input checks of the create functions that read a stored descriptor: a
// handle pointer is required (and cleared), a descriptor is required, and the
// descriptor must parse.
inline TesseraV2Result_t ReadStoredDescriptor(const uint8_t* descriptor, uint32_t descriptorBytes,
                                       Codec** handleOut, TesseraV2Profile_t& host) {
    if (handleOut == nullptr) return TesseraV2_InvalidInput;
    *handleOut = nullptr;
    if (descriptor == nullptr) return TesseraV2_InvalidInput;
    return ParseDescriptor(descriptor, descriptorBytes, host);
}

// Derives and checks the descriptor of a freshly initialised encoder.
// ReadStoredDescriptor, the library start-up and the descriptor's profile,
// for the ranged handles.
inline TesseraV2Result_t ReadStoredProfile(const uint8_t* descriptor, uint32_t descriptorBytes,
                                           Codec** handleOut, TesseraV2Profile_t& host,
                                           SeedProfile& profile) {
    const TesseraV2Result_t read = ReadStoredDescriptor(descriptor, descriptorBytes, handleOut, host);
    if (read != TesseraV2_Success) return read;
    if (tessera_init_(2) != Tessera_Success) return TesseraV2_UnsupportedPlatform;
    profile = ExpandProfile(host);
    return TesseraV2_Success;
}

inline TesseraV2Result_t PublicProfileOf(const SeedProfile& profile, uint64_t messageBytes,
                                         TesseraV2Profile_t& host) {
    host = TesseraV2Profile_t{};
    const TesseraV2Result_t made = MakePublicProfile(profile, messageBytes, host);
    if (made != TesseraV2_Success) return made;
    return ValidateHostProfile(host);
}

inline TesseraV2Result_t PublicProfileOf(const Codec& codec, uint64_t messageBytes,
                                         TesseraV2Profile_t& host) {
    return PublicProfileOf(codec.Profile(), messageBytes, host);
}

inline uint32_t BlockCountOf(const Codec& codec) {
    return static_cast<uint32_t>(MessageBlockCount(codec.messageBytes, codec.blockBytes));
}

}  // namespace tessera_v2
