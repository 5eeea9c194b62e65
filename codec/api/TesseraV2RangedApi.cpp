// Part of tessera_v2.h.
// The flat functions of one segment on several threads (tessera_v2.h). Each
// checks the handle's role and its arguments, lets the handle's ranged engine
// do the work and maps its result; nothing escapes the boundary.
#include "codec/api/TesseraV2ApiSupport.h"
#include "codec/blocks/TesseraV2Ranges.h"
#include "codec/handle/TesseraV2RangedCodec.h"

using tessera_v2::Boundary;
using tessera_v2::Codec;
using tessera_v2::kDescriptorBytes;
using tessera_v2::MapResult;
using tessera_v2::NewHandle;

namespace {

// The gate for the encoder functions below: a null handle or one with another role gives null,
// which they turn into InvalidInput. The pointer is borrowed; the handle keeps ownership, so it is
// good only as long as the handle lives.
tessera_v2::RangedEncoder* RangedEncoderOf(Codec* handle) {
    if (handle == nullptr || handle->role != tessera_v2::kRoleRangedEncoder) return nullptr;
    return handle->rangedEncoder.get();
}

// The role is tested before the member is read, so an encoder or a classic handle passed by
// mistake is refused and not treated as a decoder.
tessera_v2::RangedDecoder* RangedDecoderOf(Codec* handle) {
    if (handle == nullptr || handle->role != tessera_v2::kRoleRangedDecoder) return nullptr;
    return handle->rangedDecoder.get();
}

// The solved blocks of either kind of ranged handle, or null.
const tessera_v2::RangedBlocks* SolvedBlocksOf(Codec* handle) {
    // An encoder counts as solved only once tessera_v2_encoder_finish has called MarkFinished.
    // Having run its ranges isn't enough.
    if (const tessera_v2::RangedEncoder* encoder = RangedEncoderOf(handle)) {
        return encoder->Finished() ? encoder : nullptr;
    }
    if (const tessera_v2::RangedDecoder* decoder = RangedDecoderOf(handle)) {
        return decoder->AllSolved() ? decoder : nullptr;
    }
    return nullptr;
}

// Unlike the footprint queries, a ranged handle has no meaning for 0 ranges, so 0 is refused here.
// Other counts must come back unchanged from ByteRangeCount; callers get a fitting one from
// tessera_v2_range_count.
bool RangeCountFits(uint32_t blockBytes, uint32_t rangeCount) {
    return rangeCount != 0 && tessera_v2::ByteRangeCount(blockBytes, rangeCount) == rangeCount;
}

// Steps common to both encoder preparations once the message's shape is
// known; `profile` is the stored profile or null.
TesseraV2Result_t PrepareEncoder(const uint8_t* message, uint64_t messageBytes,
                                 uint32_t blockBytes, uint32_t rangeCount,
                                 const tessera_v2::SeedProfile* profile, Codec** handleOut) {
    if (message == nullptr) return TesseraV2_InvalidInput;
    if (!RangeCountFits(blockBytes, rangeCount)) return TesseraV2_InvalidInput;
    // From here on, any early return or exception destroys the half-made handle. Only Publish lets
    // go of it.
    NewHandle handle;
    // The handle is allocated without throwing, so failure shows as null here. The engine comes
    // from make_unique, which throws instead, so this function must run inside Boundary to have
    // that reported as OOM.
    if (handle.get() == nullptr) return TesseraV2_OOM;
    auto encoder = std::make_unique<tessera_v2::RangedEncoder>();
    const TesseraResult_t prepared =
        encoder->Prepare(message, messageBytes, blockBytes, rangeCount, profile);
    if (prepared != Tessera_Success) return MapResult(prepared);
    // The engine joins the handle only after Prepare has succeeded, so a published handle always
    // carries a prepared one.
    handle->rangedEncoder = std::move(encoder);
    // Must be the last step: it writes handleOut, which stays null on every earlier failure
    // because both callers have cleared it.
    handle.Publish(messageBytes, blockBytes, tessera_v2::kRoleRangedEncoder, handleOut);
    return TesseraV2_Success;
}

}  // namespace

// Turns a wanted number of ranges into one the block size allows. The answer, not the wish, is
// what the prepare functions should be given, since they refuse a count that ByteRangeCount would
// change.
extern "C" uint32_t tessera_v2_range_count(uint32_t blockBytes, uint32_t wanted) noexcept {
    return tessera_v2::ByteRangeCount(blockBytes, wanted);
}

extern "C" TesseraV2Result_t tessera_v2_range_bounds(uint32_t blockBytes, uint32_t count,
                                                     uint32_t index, uint32_t* lo,
                                                     uint32_t* hi) noexcept {
    if (lo == nullptr || hi == nullptr) return TesseraV2_InvalidInput;
    // The bounds are collected in locals so that lo and hi stay untouched when the index or count
    // is refused.
    uint32_t first = 0, end = 0;
    if (!tessera_v2::ByteRangeBounds(blockBytes, count, index, first, end)) {
        return TesseraV2_InvalidInput;
    }
    *lo = first;
    *hi = end;
    return TesseraV2_Success;
}

// Makes a new ranged encoder whose profile is chosen by the engine, marked by the null profile.
// The dimensions are checked first, then the library is started, and only then are the message
// pointer and range count looked at in PrepareEncoder.
extern "C" TesseraV2Result_t tessera_v2_encoder_prepare(const uint8_t* message,
                                                        uint64_t messageBytes, int32_t blockBytes,
                                                        uint32_t rangeCount,
                                                        Codec** handleOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        if (handleOut == nullptr) return TesseraV2_InvalidInput;
        *handleOut = nullptr;
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes)) {
            return TesseraV2_InvalidDimensions;
        }
        // The library must be started before the engine does any work. On this path it happens
        // here; for stored descriptors ReadStoredProfile does it.
        if (tessera_init_(2) != Tessera_Success) return TesseraV2_UnsupportedPlatform;
        return PrepareEncoder(message, messageBytes, static_cast<uint32_t>(blockBytes),
                              rangeCount, nullptr, handleOut);
    });
}

// Loads a new message into an existing ranged encoder and keeps the handle. The new message may
// have other dimensions and another range count. A failure of any kind, even a plain bad argument,
// drops what the encoder held, so the caller must reprepare before using it again.
extern "C" TesseraV2Result_t tessera_v2_encoder_reprepare(Codec* handle, const uint8_t* message,
                                                          uint64_t messageBytes,
                                                          int32_t blockBytes,
                                                          uint32_t rangeCount) noexcept {
    // Looked up outside the boundary because the Discard after it needs the pointer too. A handle
    // that isn't a ranged encoder leaves here with nothing discarded.
    tessera_v2::RangedEncoder* encoder = RangedEncoderOf(handle);
    if (encoder == nullptr) return TesseraV2_InvalidInput;
    const TesseraV2Result_t result = Boundary([&]() -> TesseraV2Result_t {
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes)) {
            return TesseraV2_InvalidDimensions;
        }
        if (message == nullptr) return TesseraV2_InvalidInput;
        const uint32_t bytes = static_cast<uint32_t>(blockBytes);
        if (!RangeCountFits(bytes, rangeCount)) return TesseraV2_InvalidInput;
        const TesseraResult_t prepared =
            encoder->Prepare(message, messageBytes, bytes, rangeCount, nullptr);
        if (prepared != Tessera_Success) return MapResult(prepared);
        // The handle's copies change only after Prepare succeeds. tessera_v2_encoder_finish builds
        // the descriptor from messageBytes, so an old value here would describe the wrong message.
        handle->messageBytes = messageBytes;
        handle->blockBytes = bytes;
        return TesseraV2_Success;
    });
    // The old message's blocks must never pass for the new one's.
    if (result != TesseraV2_Success) encoder->Discard();
    return result;
}

// Takes the dimensions and the code from a stored descriptor, so the packets match those of other
// handles made from it. ReadStoredProfile checks and clears handleOut before anything else, which
// is why no check of it appears here.
extern "C" TesseraV2Result_t tessera_v2_encoder_prepare_profile(const uint8_t* message,
                                                                const uint8_t* descriptor,
                                                                uint32_t descriptorBytes,
                                                                uint32_t rangeCount,
                                                                Codec** handleOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        TesseraV2Profile_t host{};
        tessera_v2::SeedProfile profile;
        const TesseraV2Result_t read =
            tessera_v2::ReadStoredProfile(descriptor, descriptorBytes, handleOut, host, profile);
        if (read != TesseraV2_Success) return read;
        return PrepareEncoder(message, host.messageBytes, host.blockBytes, rangeCount, &profile,
                              handleOut);
    });
}

// Only the handle is checked; whether the count and the moment of the call are acceptable is up to
// KeepRecoveryBlocks, and its answer is mapped.
extern "C" TesseraV2Result_t tessera_v2_encoder_keep_recovery(Codec* handle,
                                                              uint32_t count) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        tessera_v2::RangedEncoder* encoder = RangedEncoderOf(handle);
        if (encoder == nullptr) return TesseraV2_InvalidInput;
        return MapResult(encoder->KeepRecoveryBlocks(count));
    });
}

extern "C" TesseraV2Result_t tessera_v2_encoder_plan(Codec* handle) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        tessera_v2::RangedEncoder* encoder = RangedEncoderOf(handle);
        // Planning is refused once the encoder is finished, since its solved blocks may already be
        // in use by tessera_v2_encode_range. It is also refused when there are no ranges to plan
        // for.
        if (encoder == nullptr || encoder->Finished() || encoder->RangeCount() == 0) {
            return TesseraV2_InvalidInput;
        }
        return MapResult(encoder->Plan());
    });
}

// Works on both kinds of ranged handle by trying the encoder role, then the decoder role.
// ReleaseRange must not throw: this function is noexcept and has no Boundary, so an exception
// would end the program.
extern "C" TesseraV2Result_t tessera_v2_release_range(Codec* handle, uint32_t index) noexcept {
    if (tessera_v2::RangedEncoder* encoder = RangedEncoderOf(handle)) {
        // Valid indexes run from 0 to RangeCount() - 1: with 4 ranges, 3 is accepted and 4
        // refused. ReleaseRange returns nothing, so a bad index has to be caught here.
        if (index >= encoder->RangeCount()) return TesseraV2_InvalidInput;
        encoder->ReleaseRange(index);
        return TesseraV2_Success;
    }
    if (tessera_v2::RangedDecoder* decoder = RangedDecoderOf(handle)) {
        if (index >= decoder->RangeCount()) return TesseraV2_InvalidInput;
        decoder->ReleaseRange(index);
        return TesseraV2_Success;
    }
    return TesseraV2_InvalidInput;
}

// Does the work of one range, so a caller can hand different indexes to different threads. The
// index goes to RunRange unchecked, and its result tells the caller whether it was accepted.
extern "C" TesseraV2Result_t tessera_v2_encoder_run_range(Codec* handle, uint32_t index) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        tessera_v2::RangedEncoder* encoder = RangedEncoderOf(handle);
        if (encoder == nullptr) return TesseraV2_InvalidInput;
        return MapResult(encoder->RunRange(index));
    });
}

// Closes the encoding: takes the profile from the engine, turns it into a checked public one,
// writes the descriptor if wanted and marks the encoder finished. Until this succeeds,
// tessera_v2_encode_range refuses the handle; after it, a second call is InvalidInput.
extern "C" TesseraV2Result_t tessera_v2_encoder_finish(Codec* handle, uint8_t* descriptorOut,
                                                       uint32_t descriptorCapacity,
                                                       uint32_t* descriptorBytesOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        tessera_v2::RangedEncoder* encoder = RangedEncoderOf(handle);
        if (encoder == nullptr || encoder->Finished()) return TesseraV2_InvalidInput;
        // The byte-count pointer alone decides whether a descriptor is wanted. When it is null,
        // descriptorOut and its capacity are ignored.
        const bool wantsDescriptor = descriptorBytesOut != nullptr;
        if (wantsDescriptor) {
            *descriptorBytesOut = kDescriptorBytes;
            // The buffer is checked before Finish touches the encoder, so after BufferTooSmall the
            // caller can simply call again with a larger one.
            if (descriptorCapacity < kDescriptorBytes || descriptorOut == nullptr) {
                return TesseraV2_BufferTooSmall;
            }
        }
        tessera_v2::SeedProfile profile;
        const TesseraResult_t finished = encoder->Finish(profile);
        if (finished != Tessera_Success) return MapResult(finished);
        TesseraV2Profile_t host;
        // The public profile is made and validated even when no descriptor is wanted, so an
        // encoder whose code can't be described never counts as finished.
        const TesseraV2Result_t checked =
            tessera_v2::PublicProfileOf(profile, handle->messageBytes, host);
        if (checked != TesseraV2_Success) return checked;
        if (wantsDescriptor) tessera_v2::WriteDescriptor(host, descriptorOut);
        // Comes last because this mark opens the solved blocks to tessera_v2_encode_range. Set
        // earlier, it would open them although the profile check could still fail.
        encoder->MarkFinished();
        return TesseraV2_Success;
    });
}

// Produces one range of one packet, from a finished encoder or from a decoder that has solved
// everything. Calls with the same packet id and block but different indexes fill in the packet
// piece by piece.
extern "C" TesseraV2Result_t tessera_v2_encode_range(Codec* handle, uint32_t packetId,
                                                     uint32_t index, uint8_t* block,
                                                     uint32_t capacity) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        const tessera_v2::RangedBlocks* blocks = SolvedBlocksOf(handle);
        if (blocks == nullptr || block == nullptr) return TesseraV2_InvalidInput;
        // The capacity must cover the whole packet, not just the range: for a packet of 1200
        // bytes, a buffer of 300 is refused even if the range itself is that small. The length is
        // asked for by id because it can differ between packets.
        if (capacity < blocks->PacketLength(packetId)) return TesseraV2_BufferTooSmall;
        return MapResult(blocks->EvaluateRange(packetId, index, block));
    });
}

// Makes a ranged decoder from a descriptor, the only source of its dimensions and code. The steps
// mirror PrepareEncoder, with the engine attached only once prepared and Publish last, so
// handleOut stays null on failure.
extern "C" TesseraV2Result_t tessera_v2_decoder_prepare(const uint8_t* descriptor,
                                                        uint32_t descriptorBytes,
                                                        uint32_t rangeCount,
                                                        Codec** handleOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        TesseraV2Profile_t host{};
        tessera_v2::SeedProfile profile;
        const TesseraV2Result_t read =
            tessera_v2::ReadStoredProfile(descriptor, descriptorBytes, handleOut, host, profile);
        if (read != TesseraV2_Success) return read;
        // Checked before the handle is allocated, and possible only now because the block size
        // comes from the descriptor.
        if (!RangeCountFits(host.blockBytes, rangeCount)) return TesseraV2_InvalidInput;
        NewHandle handle;
        if (handle.get() == nullptr) return TesseraV2_OOM;
        auto decoder = std::make_unique<tessera_v2::RangedDecoder>();
        const TesseraResult_t prepared =
            decoder->Prepare(host.messageBytes, host.blockBytes, rangeCount, profile);
        if (prepared != Tessera_Success) return MapResult(prepared);
        handle->rangedDecoder = std::move(decoder);
        handle.Publish(host.messageBytes, host.blockBytes, tessera_v2::kRoleRangedDecoder,
                       handleOut);
        return TesseraV2_Success;
    });
}

extern "C" TesseraV2Result_t tessera_v2_decoder_add(Codec* handle, uint32_t packetId,
                                                    const uint8_t* data,
                                                    uint32_t dataBytes) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        tessera_v2::RangedDecoder* decoder = RangedDecoderOf(handle);
        if (decoder == nullptr) return TesseraV2_InvalidInput;
        // The id, pointer and length go to Add as given, so judging a null pointer or a wrong
        // length is its job. NeedMore keeps its meaning through MapResult, so a result other than
        // Success isn't always a failure.
        return MapResult(decoder->Add(packetId, data, dataBytes));
    });
}

// Check takes no input but the handle, so its answer rests on what tessera_v2_decoder_add has
// given the decoder so far.
extern "C" TesseraV2Result_t tessera_v2_decoder_check(Codec* handle) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        tessera_v2::RangedDecoder* decoder = RangedDecoderOf(handle);
        if (decoder == nullptr) return TesseraV2_InvalidInput;
        return MapResult(decoder->Check());
    });
}

// The decoder's counterpart of tessera_v2_encoder_run_range, with the index again left to
// RunRange. tessera_v2_recover_range accepts the handle only once AllSolved() holds.
extern "C" TesseraV2Result_t tessera_v2_decoder_run_range(Codec* handle, uint32_t index) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        tessera_v2::RangedDecoder* decoder = RangedDecoderOf(handle);
        if (decoder == nullptr) return TesseraV2_InvalidInput;
        return MapResult(decoder->RunRange(index));
    });
}

// Writes one range of the wanted message blocks into a buffer that stands for the whole message.
// The list of ids and its count are passed on unchecked, for RecoverRange to judge.
extern "C" TesseraV2Result_t tessera_v2_recover_range(Codec* handle, uint32_t index,
                                                      const uint32_t* blockIds, uint32_t idCount,
                                                      uint8_t* out, uint64_t outCapacity) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        const tessera_v2::RangedDecoder* decoder = RangedDecoderOf(handle);
        // The solved state is tested before the engine is asked for any output, so a call made too
        // early gives InvalidInput and leaves the buffer alone.
        if (decoder == nullptr || !decoder->AllSolved() || out == nullptr) {
            return TesseraV2_InvalidInput;
        }
        // The full message length is required even for a single block id: with a message of 1000
        // bytes, a capacity of 999 is refused whatever the ids are.
        if (outCapacity < decoder->MessageBytes()) return TesseraV2_BufferTooSmall;
        // Tests the span of the whole message starting at out, so that address arithmetic for
        // later blocks can't wrap round past the end of the address space.
        if (tessera_v2::RangeWraps(out, decoder->MessageBytes())) return TesseraV2_InvalidInput;
        return MapResult(decoder->RecoverRange(index, blockIds, idCount, out));
    });
}
