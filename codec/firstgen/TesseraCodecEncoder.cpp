// Part of TesseraCodec.h.
// Encoder set-up, feeding the message, and the block of any packet id.

#include <cstring>

#include "codec/firstgen/TesseraCodec.h"

namespace tessera {

// Turns a whole message into recovery blocks once, then produces packets on request.
// InitializeEncoder fixes the shape and workspace, EncodeFeed peels one row per message block and
// solves, and Encode then copies an original block or evaluates a row equation. Encode and
// DetachInput refuse to work until recoveryBuilt is set.
TesseraResult_t Codec::InitializeEncoder(uint64_t messageBytes, uint32_t bytes) noexcept {
    state = State::Failed;
    const TesseraResult_t shape = ChooseMatrix(messageBytes, bytes);
    if (shape != Tessera_Success) {
        return shape;
    }
    ResetProgress(0);
    packetRecordLimit = 0;
    originalsDetached = 0;
    allOriginal = 0;
    const uint32_t rest = static_cast<uint32_t>(messageBytes % bytes);
    inputFinalBytes = rest == 0 ? bytes : rest;
    outputFinalBytes = bytes;
    // With no owned buffer, input can only be a borrowed pointer from an earlier message, so it is
    // dropped. An owned buffer is kept for AllocateInput to deal with.
    if (ownedInputBytes == 0) {
        input = nullptr;
    }
    if (!AllocateWorkspace()) {
        return Tessera_OOM;
    }
    state = State::EncoderReady;
    return Tessera_Success;
}

TesseraResult_t Codec::EncodeFeed(const void* message, bool copyInput) noexcept {
    if (message == nullptr || state != State::EncoderReady) {
        state = State::Failed;
        return Tessera_InvalidInput;
    }
    // One feed per initialisation: the peel lists already hold the rows.
    if (rowCount != 0 || recoveryBuilt != 0) {
        return Tessera_InvalidInput;
    }
    if (copyInput) {
        if (!AllocateInput()) {
            state = State::Failed;
            return Tessera_OOM;
        }
        const uint64_t messageBytes = (blockCount - 1ull) * blockBytes + inputFinalBytes;
        uint8_t* owned = OwnedInputBlock(0);
        std::memcpy(owned, message, messageBytes);
        // Fills the last block up to full size; when the message ends on a block boundary the
        // length is zero.
        std::memset(owned + messageBytes, 0, blockBytes - inputFinalBytes);
    } else {
        SetInput(message);
    }
    // Row i is message block i, so the count is known before peeling, unlike in the decoder, where
    // it grows with each packet.
    rowCount = blockCount;
    TesseraResult_t result = Tessera_Success;
    for (uint32_t i = 0; i < blockCount && result == Tessera_Success; ++i) {
        if (!OpportunisticPeeling(static_cast<uint16_t>(i), i)) result = Tessera_BadPeelSeed;
    }
    if (result == Tessera_Success && !GreedyPeeling()) result = Tessera_Error;
    if (result == Tessera_Success && !AllocateMatrix()) result = Tessera_OOM;
    if (result == Tessera_Success) {
        result = SolveMatrixBody();
        // An encoder has no further packets to wait for, so an unsolvable matrix means that the
        // chosen seeds do not work for this shape.
        if (result == Tessera_NeedMore) result = Tessera_BadPeelSeed;
    }
    if (result != Tessera_Success) {
        state = State::Failed;
        return result;
    }
    GenerateRecoveryBlocks();
    return Tessera_Success;
}

TesseraResult_t Codec::EncodeFeedMatrixOnly() noexcept {
    // A borrowed message is read as it is; an owned buffer left by an earlier
    // initialisation may be too small for this one.
    if (input == nullptr || ownedInputBytes != 0) {
        if (!AllocateInput()) {
            return Tessera_OOM;
        }
        std::memset(OwnedInputBlock(0), 0, static_cast<uint64_t>(blockCount) * blockBytes);
    }
    for (uint32_t i = 0; i < blockCount; ++i) {
        if (!OpportunisticPeeling(static_cast<uint16_t>(i), i)) return Tessera_BadPeelSeed;
    }
    if (!GreedyPeeling()) return Tessera_Error;
    if (!AllocateMatrix()) return Tessera_OOM;
    const TesseraResult_t result = SolveMatrixBody();
    return result == Tessera_NeedMore ? Tessera_BadPeelSeed : result;
}

// Returns the number of bytes written, or 0 when nothing was written. Only the last original
// packet can be short; recovery packets are whole blocks.
uint32_t Codec::Encode(uint32_t packetId, void* destination, uint32_t destinationBytes) noexcept {
    if (destination == nullptr ||
        (state != State::EncoderReady && state != State::DecoderEncoder) || recoveryBuilt == 0) {
        return 0;
    }
    const uint32_t n =
        packetId == blockCount - 1u ? inputFinalBytes : static_cast<uint32_t>(blockBytes);
    if (destinationBytes < n) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(destination);
    // Direct copying needs the input in block order and still present. Once detached, original ids
    // go through the row equation like any other id.
    if (packetId < blockCount && originalsDetached == 0) {
        std::memcpy(out, InputBlock(packetId), n);
        return n;
    }
    WriteRowEquation(packetId, out, n);
    return n;
}

// A borrowed message must stay valid until this call, since Encode reads originals from it.
// Afterwards the recovery blocks alone serve every id.
TesseraResult_t Codec::DetachInput() noexcept {
    if ((state != State::EncoderReady && state != State::DecoderEncoder) || recoveryBuilt == 0) {
        return Tessera_InvalidInput;
    }
    FreeInput();
    originalsDetached = 1;
    return Tessera_Success;
}

}  // namespace tessera
