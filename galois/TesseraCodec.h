// The first-generation fountain codec object (tessera::Codec).
//
// The V2 codec handle owns one of these only after its first-generation-backed
// initialisers, which are not built yet; until the codec itself is built, the
// object holds nothing and every call answers that the platform does not
// support it. One object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "galois/tessera.h"

namespace tessera {

class Codec {
public:
    Codec() noexcept;
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // Writes the block of packetId and returns the bytes written; 0 on any
    // failure.
    uint32_t Encode(uint32_t packetId, void* destination, uint32_t destinationBytes) noexcept;

    // Takes one received block.
    TesseraResult_t DecodeFeed(uint32_t packetId, const void* data, uint32_t bytes) noexcept;

    // Writes the whole message once decoding succeeded.
    TesseraResult_t ReconstructOutput(void* destination, uint64_t destinationBytes) noexcept;
};

}  // namespace tessera
