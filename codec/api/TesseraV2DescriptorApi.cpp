// Part of tessera_v2.h.
// The descriptor functions of the flat interface and the result texts.
#include "codec/message/TesseraV2Profile.h"
#include "codec/tessera_v2.h"

using tessera_v2::kDescriptorBytes;

// Gives each result its own name as text. The strings are literals with static lifetime, so the
// caller must not free them and may keep the pointer.
extern "C" const char* tessera_v2_result_string(TesseraV2Result_t code) noexcept {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new result code that has no text yet.
    switch (code) {
        case TesseraV2_Success: return "TesseraV2_Success";
        case TesseraV2_NeedMore: return "TesseraV2_NeedMore";
        case TesseraV2_InvalidInput: return "TesseraV2_InvalidInput";
        case TesseraV2_BufferTooSmall: return "TesseraV2_BufferTooSmall";
        case TesseraV2_InvalidMagic: return "TesseraV2_InvalidMagic";
        case TesseraV2_UnsupportedVersion: return "TesseraV2_UnsupportedVersion";
        case TesseraV2_InvalidSize: return "TesseraV2_InvalidSize";
        case TesseraV2_ReservedNonzero: return "TesseraV2_ReservedNonzero";
        case TesseraV2_UnsupportedProfile: return "TesseraV2_UnsupportedProfile";
        case TesseraV2_InvalidDimensions: return "TesseraV2_InvalidDimensions";
        case TesseraV2_BadSeed: return "TesseraV2_BadSeed";
        case TesseraV2_ExtraInsufficient: return "TesseraV2_ExtraInsufficient";
        case TesseraV2_Error: return "TesseraV2_Error";
        case TesseraV2_OOM: return "TesseraV2_OOM";
        case TesseraV2_UnsupportedPlatform: return "TesseraV2_UnsupportedPlatform";
    }
    // Reached for a value outside the listed codes, for example an integer cast to the enum by a C
    // caller. The function therefore never returns null.
    return "Unknown";
}

// Nothing below allocates or throws, so no boundary catch is needed.

extern "C" TesseraV2Result_t tessera_v2_profile_deserialize(
    const uint8_t* bytes, uint32_t count, TesseraV2Profile_t* profileOut) noexcept {
    // The output is checked first because it is cleared next. Every later failure then leaves a
    // zeroed profile, not the caller's old contents.
    if (profileOut == nullptr) return TesseraV2_InvalidInput;
    *profileOut = TesseraV2Profile_t{};
    if (bytes == nullptr) return TesseraV2_InvalidInput;
    if (count == 0) return TesseraV2_InvalidSize;
    // Parsing goes into a local, so fields filled in before a failed parse don't reach the caller.
    TesseraV2Profile_t host{};
    const TesseraV2Result_t result = tessera_v2::ParseDescriptor(bytes, count, host);
    if (result != TesseraV2_Success) return result;
    *profileOut = host;
    return TesseraV2_Success;
}

extern "C" TesseraV2Result_t tessera_v2_profile_serialize(const TesseraV2Profile_t* profile,
                                                          uint8_t* out, uint32_t outCapacity,
                                                          uint32_t* outBytes) noexcept {
    // The size is reported before anything can fail. A caller with a valid profile can pass a null
    // buffer, read the size from outBytes and call again; outBytes itself may be null.
    if (outBytes != nullptr) *outBytes = kDescriptorBytes;
    if (profile == nullptr) return TesseraV2_InvalidInput;
    // The profile is judged before the buffer, so an invalid profile gets its own error even when
    // the buffer is also too small, and no invalid descriptor is ever written.
    const TesseraV2Result_t result = tessera_v2::ValidateHostProfile(*profile);
    if (result != TesseraV2_Success) return result;
    if (outCapacity < kDescriptorBytes || out == nullptr) return TesseraV2_BufferTooSmall;
    tessera_v2::WriteDescriptor(*profile, out);
    return TesseraV2_Success;
}

// Runs the same parse as tessera_v2_profile_deserialize but drops the parsed profile and keeps
// only the result. A count of 0 is left to ParseDescriptor here.
extern "C" TesseraV2Result_t tessera_v2_profile_validate(const uint8_t* bytes,
                                                         uint32_t count) noexcept {
    if (bytes == nullptr) return TesseraV2_InvalidInput;
    TesseraV2Profile_t host{};
    return tessera_v2::ParseDescriptor(bytes, count, host);
}
