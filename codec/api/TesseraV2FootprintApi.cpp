// Part of tessera_v2.h.
// The footprint queries of the flat interface: what a handle's work takes at
// its peak (TesseraV2Footprint.h), for a caller to plan with before it makes
// the handle.
#include "codec/api/TesseraV2ApiSupport.h"
#include "codec/handle/TesseraV2Footprint.h"
#include "codec/handle/TesseraV2RangedCodec.h"

namespace {

// A range count of 0 asks for the whole-block codec. Any other count must be one that
// ByteRangeCount gives back unchanged: if it answers 3 for a wanted 4, then 4 is refused, not
// quietly lowered to 3.
bool RangeCountAccepted(uint32_t blockBytes, uint32_t rangeCount) {
    return rangeCount == 0 || tessera_v2::ByteRangeCount(blockBytes, rangeCount) == rangeCount;
}

// The encoder of either kind over a message of this shape.
uint64_t EncoderFootprint(const tessera_v2::FootprintShape& shape, uint64_t messageBytes,
                          uint32_t blockBytes, uint32_t rangeCount) {
    // This test keeps a count of 0 away from the ranged formula.
    if (rangeCount != 0) return tessera_v2::RangedEncoderFootprint(shape, blockBytes, rangeCount);
    // The last argument tells whether the final block is partly filled: 1000 bytes in blocks of
    // 300 leave 100 over, so it is true, while 900 bytes leave nothing. The block size must not be
    // 0 here, so the dimensions are checked or the descriptor parsed before this is called.
    return tessera_v2::WholeEncoderFootprint(shape, blockBytes, messageBytes % blockBytes != 0);
}

// The message size is unused and has no name. It stays in the signature so that this function and
// EncoderFootprint can both be passed as `figure` to StoredFootprint.
uint64_t DecoderFootprint(const tessera_v2::FootprintShape& shape, uint64_t, uint32_t blockBytes,
                          uint32_t rangeCount) {
    if (rangeCount != 0) return tessera_v2::RangedDecoderFootprint(shape, blockBytes, rangeCount);
    return tessera_v2::WholeDecoderFootprint(shape, blockBytes);
}

// A query of a stored descriptor: the output, the descriptor itself and the
// range count are checked, then `figure` gives the bytes.
template <typename Figure>
TesseraV2Result_t StoredFootprint(const uint8_t* descriptor, uint32_t descriptorBytes,
                                  uint32_t rangeCount, uint64_t* bytesOut, Figure figure) {
    return tessera_v2::Boundary([&]() -> TesseraV2Result_t {
        // This test comes before the output is set to 0. After it, every failure leaves 0 there,
        // so a caller never reads an old figure as the answer.
        if (bytesOut == nullptr) return TesseraV2_InvalidInput;
        *bytesOut = 0;
        if (descriptor == nullptr) return TesseraV2_InvalidInput;
        TesseraV2Profile_t host{};
        const TesseraV2Result_t parsed =
            tessera_v2::ParseDescriptor(descriptor, descriptorBytes, host);
        if (parsed != TesseraV2_Success) return parsed;
        // The block size is known only from the parsed descriptor, so the range count can't be
        // checked any earlier.
        if (!RangeCountAccepted(host.blockBytes, rangeCount)) return TesseraV2_InvalidInput;
        tessera_v2::FootprintShape shape;
        // The shape follows from the stored profile, so the figure belongs to that very code and
        // not to the one a new encoder would choose by default.
        if (!tessera_v2::ProfileFootprintShape(tessera_v2::ExpandProfile(host), shape)) {
            return TesseraV2_InvalidInput;
        }
        *bytesOut = figure(shape, host.messageBytes, host.blockBytes, rangeCount);
        return TesseraV2_Success;
    });
}

}  // namespace

// Plans for an encoder made from dimensions alone, so there is no descriptor to read and the shape
// comes from DefaultFootprintShape. Otherwise the steps match StoredFootprint: clear the output,
// check the dimensions, check the range count, find the shape, then compute.
extern "C" TesseraV2Result_t tessera_v2_encoder_footprint(uint64_t messageBytes, int32_t blockBytes,
                                                          uint32_t rangeCount,
                                                          uint64_t* bytesOut) noexcept {
    return tessera_v2::Boundary([&]() -> TesseraV2Result_t {
        if (bytesOut == nullptr) return TesseraV2_InvalidInput;
        *bytesOut = 0;
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes)) {
            return TesseraV2_InvalidDimensions;
        }
        // The cast is sound only after the dimension check above, which sees the signed value.
        const auto bytes = static_cast<uint32_t>(blockBytes);
        if (!RangeCountAccepted(bytes, rangeCount)) return TesseraV2_InvalidInput;
        tessera_v2::FootprintShape shape;
        if (!tessera_v2::DefaultFootprintShape(messageBytes, bytes, shape)) {
            return TesseraV2_InvalidInput;
        }
        *bytesOut = EncoderFootprint(shape, messageBytes, bytes, rangeCount);
        return TesseraV2_Success;
    });
}

// Differs from tessera_v2_encoder_footprint in taking the dimensions and the profile from a
// descriptor. Use it when the encoder will be made from that same descriptor.
extern "C" TesseraV2Result_t tessera_v2_encoder_footprint_profile(const uint8_t* descriptor,
                                                                  uint32_t descriptorBytes,
                                                                  uint32_t rangeCount,
                                                                  uint64_t* bytesOut) noexcept {
    return StoredFootprint(descriptor, descriptorBytes, rangeCount, bytesOut, EncoderFootprint);
}

// The decoder has only this descriptor form. A rangeCount of 0 gives the figure for the
// whole-block decoder, any other accepted count the one for the ranged decoder.
extern "C" TesseraV2Result_t tessera_v2_decoder_footprint(const uint8_t* descriptor,
                                                          uint32_t descriptorBytes,
                                                          uint32_t rangeCount,
                                                          uint64_t* bytesOut) noexcept {
    return StoredFootprint(descriptor, descriptorBytes, rangeCount, bytesOut, DecoderFootprint);
}
