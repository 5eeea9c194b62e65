// Codec library start-up and the first-generation result codes.
//
// tessera_init_ starts the codec library once per process (it runs the
// GF(256) setup and self-test); every codec use comes after it. The result
// codes are shared by both codec generations: the first-generation flat
// interface returns them and every stage of the V2 codec reports them
// internally. Any thread may call these functions at any time; nothing here
// throws.

#pragma once

#include <cstdint>

extern "C" {

enum TesseraResult_t : uint32_t {
    Tessera_Success = 0,
    Tessera_NeedMore = 1,             // the decoder needs more blocks
    Tessera_InvalidInput = 2,         // bad argument, length or call order, or a contradicting block
    Tessera_BadDenseSeed = 3,         // the dense seed gives an unsolvable code
    Tessera_BadPeelSeed = 4,          // the seeds (or every systematic attempt) give an unsolvable code
    Tessera_BadInput_SmallN = 5,      // fewer than 2 blocks
    Tessera_BadInput_LargeN = 6,      // more than 64000 blocks
    Tessera_ExtraInsufficient = 7,    // the decoder is full without reaching a solution
    Tessera_Error = 8,                // internal inconsistency, or the library was not started
    Tessera_OOM = 9,                  // out of memory
    Tessera_UnsupportedPlatform = 10, // the GF(256) setup failed (processor or self-check)
};

// Starts the library for interface version 2. Any other version gives
// Tessera_InvalidInput and starts nothing. The start-up runs once per process
// (concurrent callers wait for it); its result, Tessera_Success or
// Tessera_UnsupportedPlatform, is returned by every later call and a failed
// start-up is never retried.
TesseraResult_t tessera_init_(int32_t expectedVersion) noexcept;

// The constant name of a result code ("Unknown" for any other value); never null.
const char* tessera_result_string(TesseraResult_t result) noexcept;

// --- First-generation codec ----------------------------------------------------
//
// A handle is a first-generation codec object, made by a create function and
// released only by tessera_free. Every create function takes an optional
// handle to reuse (its buffers are kept when large enough); on any failure
// after the out-parameter check that handle is destroyed, so the caller must
// not use it again. Creating anything before tessera_init_(2) succeeded fails
// with its result (Tessera_Error before it ran). Nothing here throws.

// 16 bytes in host byte order; the id selects the seed tables.
struct TesseraWireProfile_t {
    uint32_t size;     // 16
    uint32_t version;  // 1
    uint64_t profileId;
};

// Seeds with their fixups: what the creators without a profile use.
#define TESSERA_PROFILE_FIXED_UP_SEEDS 0x4d241359db07bb07ULL
// The base seed tables without fixups.
#define TESSERA_PROFILE_BASE_SEEDS 0xe1b9f77f1c90f680ULL

// Zeroes *out, then fills it for a known id (Tessera_Success); any other id
// leaves it zero and gives Tessera_InvalidInput.
TesseraResult_t tessera_wire_profile_init(uint64_t profileId, TesseraWireProfile_t* out) noexcept;

// Encoders. The plain and _ex forms borrow the message: it must stay valid and
// unchanged until tessera_encoder_detach_input or tessera_free. The _owned
// forms copy it. The forms without _ex give the handle or null.
void* tessera_encoder_create(void* reuse, const void* message, uint64_t messageBytes,
                             uint32_t blockBytes) noexcept;
TesseraResult_t tessera_encoder_create_ex(void* reuse, const void* message, uint64_t messageBytes,
                                          uint32_t blockBytes, void** handleOut) noexcept;
void* tessera_encoder_create_owned(void* reuse, const void* message, uint64_t messageBytes,
                                   uint32_t blockBytes) noexcept;
TesseraResult_t tessera_encoder_create_owned_ex(void* reuse, const void* message,
                                                uint64_t messageBytes, uint32_t blockBytes,
                                                void** handleOut) noexcept;
// copyMessage 0 borrows (as above), 1 copies.
TesseraResult_t tessera_encoder_create_profile_ex(void* reuse, const void* message,
                                                  uint64_t messageBytes, uint32_t blockBytes,
                                                  const TesseraWireProfile_t* profile,
                                                  uint32_t copyMessage, void** handleOut) noexcept;
// Writes the block of blockId; *bytesOut is the block's length (the message's
// last block may be short), 0 on failure.
TesseraResult_t tessera_encode(void* handle, uint32_t blockId, void* destination,
                               uint32_t destinationBytes, uint32_t* bytesOut) noexcept;
// After it the message is no longer read; original blocks are regenerated.
TesseraResult_t tessera_encoder_detach_input(void* handle) noexcept;

// Decoders.
void* tessera_decoder_create(void* reuse, uint64_t messageBytes, uint32_t blockBytes) noexcept;
TesseraResult_t tessera_decoder_create_ex(void* reuse, uint64_t messageBytes, uint32_t blockBytes,
                                          void** handleOut) noexcept;
TesseraResult_t tessera_decoder_create_profile_ex(void* reuse, uint64_t messageBytes,
                                                  uint32_t blockBytes,
                                                  const TesseraWireProfile_t* profile,
                                                  void** handleOut) noexcept;
// Tessera_Success once the message can be rebuilt, Tessera_NeedMore before.
TesseraResult_t tessera_decode(void* handle, uint32_t blockId, const void* data,
                               uint32_t bytes) noexcept;
// destinationBytes must be exactly the message length.
TesseraResult_t tessera_recover(void* handle, void* destination, uint64_t destinationBytes) noexcept;
// Unbounded: the caller guarantees room for one whole block at destination.
TesseraResult_t tessera_recover_block(void* handle, uint32_t blockId, void* destination,
                                      uint32_t* bytesOut) noexcept;
TesseraResult_t tessera_recover_block_ex(void* handle, uint32_t blockId, void* destination,
                                         uint32_t destinationBytes, uint32_t* bytesOut) noexcept;
// A decoded handle becomes an encoder of the same message.
TesseraResult_t tessera_decoder_becomes_encoder(void* handle) noexcept;
// Null does nothing.
void tessera_free(void* handle) noexcept;

}  // extern "C"

namespace tessera::detail {

// The start-up result the first-generation creators check before building a
// codec: Tessera_Error until tessera_init_(2) has run.
TesseraResult_t PublishedInitResult() noexcept;

}  // namespace tessera::detail
