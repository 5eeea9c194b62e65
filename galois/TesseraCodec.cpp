/*
 * Each codec call ignores its arguments and touches no buffer: Encode reports zero bytes written,
 * the other two return Tessera_UnsupportedPlatform.
 */
#include "galois/TesseraCodec.h"

namespace tessera {

Codec::Codec() noexcept = default;

Codec::~Codec() = default;

uint32_t Codec::Encode(uint32_t, void*, uint32_t) noexcept { return 0; }

TesseraResult_t Codec::DecodeFeed(uint32_t, const void*, uint32_t) noexcept {
    return Tessera_UnsupportedPlatform;
}

TesseraResult_t Codec::ReconstructOutput(void*, uint64_t) noexcept {
    return Tessera_UnsupportedPlatform;
}

}  // namespace tessera
