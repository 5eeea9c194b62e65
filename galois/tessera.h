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

}  // extern "C"

namespace tessera::detail {

// The start-up result the first-generation creators check before building a
// codec: Tessera_Error until tessera_init_(2) has run.
TesseraResult_t PublishedInitResult() noexcept;

}  // namespace tessera::detail
