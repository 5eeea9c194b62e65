// The V2 codec's flat interface: a systematic fountain code over one message
// (a segment of 2 to 64000 blocks of one block size).
//
// An encoder handle is made from the whole message and hands out the block
// of any packet id: ids below the block count N are the message's own blocks
// (the last one may be short), ids from N on are recovery blocks. It also
// writes the 32-byte codec descriptor, from which a decoder handle, or a later
// encoder that must produce the same recovery blocks again, rebuilds the
// identical code. A decoder handle takes any sufficient mix of blocks and
// gives the message back.
//
// Start the library with tessera_init_(2) (galois/tessera.h) before any other
// call. Every function returns a result code and never throws; out-parameters
// are written exactly as each function's comment says. The functions keep no
// state of their own: distinct handles may be used on different threads at
// once, but one handle by one thread at a time.
#pragma once

#include <cstdint>

namespace tessera_v2 {
class Codec;
// Bytes of a codec descriptor.
inline constexpr uint32_t kDescriptorBytes = 32;
}  // namespace tessera_v2

extern "C" {

enum TesseraV2Result_t : uint32_t {
    TesseraV2_Success = 0,
    TesseraV2_NeedMore = 1,               // the decoder needs more blocks
    TesseraV2_InvalidInput = 2,           // bad argument, handle role, length or contradicting block
    TesseraV2_BufferTooSmall = 3,         // the output buffer is shorter than the needed length
    TesseraV2_InvalidMagic = 4,           // the descriptor does not start with "WHV2"
    TesseraV2_UnsupportedVersion = 5,     // descriptor version other than 1
    TesseraV2_InvalidSize = 6,            // descriptor length or its size field is not 32
    TesseraV2_ReservedNonzero = 7,        // attempt above 255 (a reserved byte set)
    TesseraV2_UnsupportedProfile = 8,     // profile id not known
    TesseraV2_InvalidDimensions = 9,      // message length, block size or block count out of range
    TesseraV2_BadSeed = 10,               // the seeds give an unsolvable code
    TesseraV2_ExtraInsufficient = 11,     // the decoder is full without reaching a solution
    TesseraV2_Error = 12,                 // internal failure or contradicting data
    TesseraV2_OOM = 13,                   // out of memory
    TesseraV2_UnsupportedPlatform = 14,   // the GF(256) setup failed
};

// Host form of the 32-byte codec descriptor.
struct TesseraV2Profile_t {
    uint32_t size;          // 32
    uint32_t version;       // 1
    uint64_t profileId;     // one of the known profile ids
    uint64_t messageBytes;  // length of the message
    uint32_t blockBytes;    // block size, 1..2^31-1
    uint32_t attempt;       // systematic attempt, 0..255
};
static_assert(sizeof(TesseraV2Profile_t) == 32);

// The code's constant name ("TesseraV2_Success", ...; "Unknown" for any
// other value); never null.
const char* tessera_v2_result_string(TesseraV2Result_t code) noexcept;

// Encoder over the whole message with the default profile; writes its
// descriptor (profile id 0x4b295bbb47f4f9c9). *descriptorBytesOut = 32 and
// *handleOut = null as soon as those pointers pass their checks; nothing goes
// to descriptorOut on failure. The message must stay readable only during
// the call.
TesseraV2Result_t tessera_v2_encoder_create(const uint8_t* message, uint64_t messageBytes,
                                            int32_t blockBytes, uint8_t* descriptorOut,
                                            uint32_t descriptorCapacity,
                                            uint32_t* descriptorBytesOut,
                                            tessera_v2::Codec** handleOut) noexcept;

// Encoder rebuilt from a stored descriptor: the same recovery blocks as the
// encoder that wrote it. `message` must hold the descriptor's message bytes.
TesseraV2Result_t tessera_v2_encoder_create_profile(const uint8_t* message,
                                                    const uint8_t* descriptor,
                                                    uint32_t descriptorBytes,
                                                    tessera_v2::Codec** handleOut) noexcept;

// Like tessera_v2_encoder_create for a chosen profile id.
TesseraV2Result_t tessera_v2_encoder_create_profile_id(
    uint64_t profileId, const uint8_t* message, uint64_t messageBytes, int32_t blockBytes,
    uint8_t* descriptorOut, uint32_t descriptorCapacity, uint32_t* descriptorBytesOut,
    tessera_v2::Codec** handleOut) noexcept;

// Makes `handle`, an encoder handle, the encoder tessera_v2_encoder_create
// would make over `message` (the same descriptor, the same blocks), keeping
// the memory the handle holds where it is large enough: a caller that encodes
// message after message then faults in no fresh pages. The arguments after
// the handle are checked as by tessera_v2_encoder_create. A null handle or
// one that is not an encoder gives InvalidInput and is left alone; after any
// other failure the handle holds no encoding (encode gives InvalidInput)
// until a later recreate succeeds, and still has to be freed.
TesseraV2Result_t tessera_v2_encoder_recreate(tessera_v2::Codec* handle, const uint8_t* message,
                                              uint64_t messageBytes, int32_t blockBytes,
                                              uint8_t* descriptorOut,
                                              uint32_t descriptorCapacity,
                                              uint32_t* descriptorBytesOut) noexcept;

// The same for tessera_v2_encoder_create_profile: the encoder a stored
// descriptor describes, over the handle's memory.
TesseraV2Result_t tessera_v2_encoder_recreate_profile(tessera_v2::Codec* handle,
                                                      const uint8_t* message,
                                                      const uint8_t* descriptor,
                                                      uint32_t descriptorBytes) noexcept;

// Decoder for the message a descriptor describes; *handleOut = null first.
TesseraV2Result_t tessera_v2_decoder_create(const uint8_t* descriptor, uint32_t descriptorBytes,
                                            tessera_v2::Codec** handleOut) noexcept;

// Writes the block of one packet id. *outBytes = 0 first, then the block's
// length (the block size, or the last source block's remainder); a capacity
// below it gives BufferTooSmall with the needed length in *outBytes.
TesseraV2Result_t tessera_v2_encode(tessera_v2::Codec* handle, uint32_t packetId, uint8_t* out,
                                    uint32_t outCapacity, uint32_t* outBytes) noexcept;

// Feeds one received block with its real length. NeedMore (1) while more
// blocks are needed, Success (0) once the message can be rebuilt; blocks fed
// after that are checked against the solution.
TesseraV2Result_t tessera_v2_decode(tessera_v2::Codec* handle, uint32_t packetId,
                                    const uint8_t* data, uint32_t dataBytes) noexcept;

// Writes the whole message once decoding succeeded. *outBytes receives the
// message length; a null `out` is a size query (BufferTooSmall when the
// capacity is short, InvalidInput otherwise).
TesseraV2Result_t tessera_v2_recover(tessera_v2::Codec* handle, uint8_t* out,
                                     uint64_t outCapacity, uint64_t* outBytes) noexcept;

// Frees a handle made by one of the create functions; null is ignored.
void tessera_v2_free(tessera_v2::Codec* handle) noexcept;

// Parses and checks a descriptor. *profileOut is zeroed on every failure
// after the null check of profileOut itself.
TesseraV2Result_t tessera_v2_profile_deserialize(const uint8_t* bytes, uint32_t count,
                                                 TesseraV2Profile_t* profileOut) noexcept;

// Writes a host form as 32 descriptor bytes; *outBytes = 32 first.
TesseraV2Result_t tessera_v2_profile_serialize(const TesseraV2Profile_t* profile, uint8_t* out,
                                               uint32_t outCapacity, uint32_t* outBytes) noexcept;

// Success when the descriptor is acceptable; writes nothing.
TesseraV2Result_t tessera_v2_profile_validate(const uint8_t* bytes, uint32_t count) noexcept;

}  // extern "C"
