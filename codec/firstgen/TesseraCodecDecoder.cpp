// Part of TesseraCodec.h.
// Decoder intake with its received-packet table, rebuilding the message and
// single blocks, and turning a decoded object into an encoder.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

#include "codec/common/TesseraMix64.h"
#include "codec/firstgen/TesseraCodec.h"

namespace tessera {

namespace {

// Takes packets in any order, keeps each accepted payload as a row, and peels rows as they come
// in. When rowCount reaches blockCount the matrix is solved, and further new packets resume that
// solve while it still lacks equations. Once state is Decoded, the rebuild methods copy blocks
// that arrived as originals and compute the others from their row equations. InitializeDecoder has
// to succeed before DecodeFeed, and InitializeEncoderFromDecoder reuses the decoded rows so that
// Encode can serve packets.
std::atomic<uint32_t> saltSequence{0x6A09E667u};

uint64_t NewPacketIdHashSalt(const void* object) {
    // The step is odd, so the counter passes through all 2^32 values before one repeats, even when
    // many objects start within one clock tick. Relaxed order is enough because only the distinct
    // value matters, not the order of other memory writes.
    const uint32_t sequence = saltSequence.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
    const auto now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t address =
        std::rotl(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)), 23);
    return SplitMix64Finish(now ^ address ^ sequence);
}

struct SipLane {
    uint64_t v[4];

    void Round() {
        v[0] += v[1];
        v[1] = std::rotl(v[1], 13);
        v[1] ^= v[0];
        v[0] = std::rotl(v[0], 32);
        v[2] += v[3];
        v[3] = std::rotl(v[3], 16);
        v[3] ^= v[2];
        v[0] += v[3];
        v[3] = std::rotl(v[3], 21);
        v[3] ^= v[0];
        v[2] += v[1];
        v[1] = std::rotl(v[1], 17);
        v[1] ^= v[2];
        v[2] = std::rotl(v[2], 32);
    }
    void Absorb(uint64_t m) {
        v[3] ^= m;
        Round();
        Round();
        v[0] ^= m;
    }
    uint64_t Finish() {
        v[2] ^= 0xff;
        for (int i = 0; i < 4; ++i) Round();
        return v[0] ^ v[1] ^ v[2] ^ v[3];
    }
};

// Fixed lane states: fingerprints are compared within one process only.
constexpr uint64_t kLaneA[4] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL,
                                0x082efa98ec4e6c89ULL};
constexpr uint64_t kLaneB[4] = {0x452821e638d01377ULL, 0xbe5466cf34e90c6cULL, 0xc0ac29b7c97c50ddULL,
                                0x3f84d5b5b5470917ULL};

}  // namespace

// Runs two SipHash-style lanes over the same words from different starting states, giving 128 bits
// in one pass. Words are assembled byte by byte in little-endian order, so the result does not
// depend on host byte order or on the alignment of data.
void Codec::TestingPacketFingerprint128(const void* data, uint32_t bytes, uint64_t& first,
                                        uint64_t& second) noexcept {
    SipLane a{{kLaneA[0], kLaneA[1], kLaneA[2], kLaneA[3]}};
    SipLane b{{kLaneB[0], kLaneB[1], kLaneB[2], kLaneB[3]}};
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t left = bytes;
    for (; left >= 8; left -= 8, p += 8) {
        uint64_t m = 0;
        for (int k = 0; k < 8; ++k) m |= static_cast<uint64_t>(p[k]) << (8 * k);
        a.Absorb(m);
        b.Absorb(m);
    }
    // The low eight bits of the length fill the top byte, so a short tail differs from the same
    // tail padded with zeros. For 13 bytes, one full word is absorbed above, and this word holds
    // 13 in its top byte and the five remaining bytes below.
    uint64_t last = static_cast<uint64_t>(bytes & 0xff) << 56;
    for (uint32_t k = 0; k < left; ++k) last |= static_cast<uint64_t>(p[k]) << (8 * k);
    a.Absorb(last);
    b.Absorb(last);
    first = a.Finish();
    second = b.Finish();
}

TesseraResult_t Codec::InitializeDecoder(uint64_t messageBytes, uint32_t bytes) noexcept {
    // Failed stands until the end, so an early return leaves an object that DecodeFeed refuses.
    state = State::Failed;
    const TesseraResult_t shape = ChooseMatrix(messageBytes, bytes);
    if (shape != Tessera_Success) {
        return shape;
    }
    ResetProgress(kDecoderExtraRows);
    // Received rows are stored padded to a whole block, so every input row counts as full. Only
    // outputFinalBytes keeps the real tail: 1000 message bytes in blocks of 300 give 100, while
    // 900 give 300.
    inputFinalBytes = bytes;
    const uint32_t rest = static_cast<uint32_t>(messageBytes % bytes);
    outputFinalBytes = rest == 0 ? bytes : rest;
    packetRecordLimit = static_cast<uint32_t>(blockCount) + kDecoderExtraRecords;
    packetIdSalt = NewPacketIdHashSalt(this);
    allOriginal = 1;
    originalsDetached = 1;
    if (!AllocateInput()) {
        return Tessera_OOM;
    }
    if (!AllocateWorkspace()) {
        return Tessera_OOM;
    }
    state = State::Decoding;
    return Tessera_Success;
}

// Returns 1 for a known id, 0 for a new id with record set to its free slot, and 2 when there is
// no table or no room. The chain is searched before the limit is tested, so a repeat is still
// recognised when the table is at its limit.
int Codec::FindReceivedPacket(uint32_t packetId, ReceivedPacketRecord*& record) noexcept {
    record = nullptr;
    if (packetTable == nullptr || packetTableCapacity == 0) {
        return 2;
    }
    // The mask works as a modulo only if the capacity is a power of two. With capacity 8, the slot
    // after 7 is 0.
    const uint32_t mask = packetTableCapacity - 1;
    uint32_t slot = static_cast<uint32_t>(SplitMix64Finish(packetId ^ packetIdSalt)) & mask;
    for (uint32_t probe = 0; probe < packetTableCapacity; ++probe) {
        ReceivedPacketRecord* candidate = &packetTable[slot];
        // An empty slot ends the search, which proves absence only as long as entries are not
        // removed one at a time.
        if (candidate->inUse == 0) {
            record = candidate;
            return packetRecordCount >= packetRecordLimit ? 2 : 0;
        }
        if (candidate->packetId == packetId) {
            record = candidate;
            return 1;
        }
        slot = (slot + 1) & mask;
    }
    return 2;
}

// Expects the free slot that FindReceivedPacket gave for this same id, with no insertion in
// between. An unusable slot or a reached limit is ignored silently.
void Codec::RememberReceivedPacket(ReceivedPacketRecord* record, uint32_t packetId, uint64_t first,
                                   uint64_t second) noexcept {
    if (record == nullptr || record->inUse != 0 || packetRecordCount >= packetRecordLimit) {
        return;
    }
    record->fingerprint[0] = first;
    record->fingerprint[1] = second;
    record->packetId = packetId;
    record->inUse = 1;
    ++packetRecordCount;
}

// Counts distinct original ids, so a repeated id cannot stand in for a missing one. It overwrites
// reconstructMarks, which ReconstructOutput also uses as scratch and clears for itself.
bool Codec::IsAllOriginalData() noexcept {
    std::memset(reconstructMarks, 0, blockCount);
    uint32_t distinct = 0;
    for (uint32_t r = 0; r < rowCount; ++r) {
        const uint32_t id = peelRows[r].id;
        if (id < blockCount && reconstructMarks[id] == 0) {
            reconstructMarks[id] = 1;
            ++distinct;
        }
    }
    return distinct >= blockCount;
}

// Both fields are needed: DecodeFeed stops on the state, while DecodeFeedMatrixOnly looks at the
// flag and not at the state.
void Codec::Poison() noexcept {
    poisoned = 1;
    state = State::Failed;
}

TesseraResult_t Codec::FinishDecoding() noexcept {
    // Recovery blocks come before the Decoded state, because that state lets the rebuild methods
    // evaluate row equations for blocks that did not arrive.
    GenerateRecoveryBlocks();
    state = State::Decoded;
    solved = 1;
    return Tessera_Success;
}

TesseraResult_t Codec::DecodeFeed(uint32_t packetId, const void* data, uint32_t bytes) noexcept {
    if ((state != State::Decoding && state != State::Decoded) || data == nullptr) {
        return Tessera_InvalidInput;
    }
    const bool last = packetId == blockCount - 1u;
    // The last original block may be passed with extra bytes, which are ignored; any other packet
    // must be exactly one block. With a 100-byte tail and 300-byte blocks, a 300-byte last packet
    // is accepted and its first 100 bytes are used.
    if (last ? bytes < outputFinalBytes : bytes != blockBytes) {
        return Tessera_InvalidInput;
    }
    const uint32_t used = last ? outputFinalBytes : static_cast<uint32_t>(blockBytes);
    if (poisoned != 0) {
        state = State::Failed;
        return Tessera_InvalidInput;
    }
    ReceivedPacketRecord* record = nullptr;
    const int found = FindReceivedPacket(packetId, record);
    const bool done = state == State::Decoded || solved != 0;
    uint64_t first = 0, second = 0;
    // A repeat with the same content is harmless and reports current progress. The same id with
    // other content is rejected without changing the decoder.
    if (found == 1) {
        TestingPacketFingerprint128(data, used, first, second);
        if (record->fingerprint[0] != first || record->fingerprint[1] != second) {
            return Tessera_InvalidInput;
        }
        return done ? Tessera_Success : Tessera_NeedMore;
    }
    if (found == 2) {
        return Tessera_ExtraInsufficient;
    }
    TestingPacketFingerprint128(data, used, first, second);
    // After decoding, a new packet adds no equation, but its fingerprint is kept so that a later
    // conflicting repeat is still noticed.
    if (done) {
        RememberReceivedPacket(record, packetId, first, second);
        return Tessera_Success;
    }
    if (packetId >= blockCount) {
        allOriginal = 0;
    }
    if (rowCount < blockCount) {
        const uint16_t row = rowCount;
        // On refusal neither rowCount nor the packet table has changed, so the next packet takes
        // the same row number.
        if (!OpportunisticPeeling(row, packetId)) {
            return Tessera_NeedMore;
        }
        uint8_t* target = OwnedInputBlock(row);
        std::memcpy(target, data, used);
        // The solver works on whole blocks, so the short last block must be followed by zeros
        // rather than old buffer contents.
        std::memset(target + used, 0, blockBytes - used);
        if (packetId < blockCount) {
            originalRow[packetId] = row;
        }
        ++rowCount;
        RememberReceivedPacket(record, packetId, first, second);
        if (rowCount < blockCount) {
            return Tessera_NeedMore;
        }
        // With only originals received, every block already lies in the input and no solve is run.
        // Recovery blocks therefore stay unbuilt until InitializeEncoderFromDecoder asks for them.
        if (allOriginal != 0) {
            if (IsAllOriginalData()) {
                solved = 1;
                state = State::Decoded;
                return Tessera_Success;
            }
            allOriginal = 0;
            Poison();
            return Tessera_InvalidInput;
        }
        const TesseraResult_t result = SolveMatrix();
        // This is not a failure: state stays Decoding and rowCount now equals blockCount, so the
        // next new packet goes to the resume path below.
        if (result == Tessera_NeedMore) {
            return result;
        }
        if (result != Tessera_Success) {
            Poison();
            return result;
        }
        return FinishDecoding();
    }
    const TesseraResult_t result = ResumeSolveMatrixInternal(packetId, data, true);
    // The comparison relies on the result codes being ordered, with success and NeedMore below the
    // errors.
    if (result > Tessera_NeedMore) {
        Poison();
        return result;
    }
    // Recorded only after the solver has taken the packet without an error.
    RememberReceivedPacket(record, packetId, first, second);
    if (result == Tessera_NeedMore) {
        return result;
    }
    return FinishDecoding();
}

// Follows the same peel and solve path as DecodeFeed without payloads, packet records or changes
// to state; progress shows only in solved and the result. The input is zeroed before the first row
// so that block arithmetic reads defined bytes.
TesseraResult_t Codec::DecodeFeedMatrixOnly(uint32_t packetId) noexcept {
    if (rowCount == 0 && input != nullptr && ownedInputBytes != 0) {
        std::memset(OwnedInputBlock(0), 0,
                    (static_cast<uint64_t>(blockCount) + extraCount) * blockBytes);
    }
    if (solved != 0) return Tessera_Success;
    if (poisoned != 0) return Tessera_InvalidInput;
    if (packetId >= blockCount) allOriginal = 0;
    TesseraResult_t result;
    if (rowCount >= blockCount) {
        result = ResumeSolveMatrixInternal(packetId, nullptr, false);
    } else {
        if (!OpportunisticPeeling(rowCount, packetId)) return Tessera_NeedMore;
        ++rowCount;
        if (rowCount < blockCount) return Tessera_NeedMore;
        // A repeated original id leaves the shortcut for the solve, which
        // reports what is missing.
        if (allOriginal != 0 && IsAllOriginalData()) {
            solved = 1;
            return Tessera_Success;
        }
        allOriginal = 0;
        result = SolveMatrix();
    }
    if (result == Tessera_Success) solved = 1;
    return result;
}

TesseraResult_t Codec::ReconstructOutput(void* destination, uint64_t destinationBytes) noexcept {
    if (destination == nullptr) return Tessera_InvalidInput;
    if (state != State::Decoded) {
        return state == State::Decoding ? Tessera_NeedMore : Tessera_InvalidInput;
    }
    // The size must match exactly. Four blocks of 300 bytes with a 100-byte tail give 3 * 300 +
    // 100 = 1000.
    const uint64_t expected = (blockCount - 1ull) * blockBytes + outputFinalBytes;
    if (destinationBytes != expected || poisoned != 0) return Tessera_InvalidInput;
    if (solved == 0) return Tessera_NeedMore;
    auto* out = static_cast<uint8_t*>(destination);
    std::memset(reconstructMarks, 0, blockCount);
    // Rows are in arrival order, so the id decides where each block lands. Rows with recovery ids
    // are skipped, and the marks leave the gaps for the second loop.
    for (uint32_t r = 0; r < rowCount; ++r) {
        const uint32_t k = peelRows[r].id;
        if (k >= blockCount) continue;
        const uint32_t n =
            k == blockCount - 1u ? outputFinalBytes : static_cast<uint32_t>(blockBytes);
        std::memcpy(out + k * blockBytes, InputBlock(r), n);
        reconstructMarks[k] = 1;
    }
    for (uint32_t k = 0; k < blockCount; ++k) {
        if (reconstructMarks[k] != 0) continue;
        const uint32_t n =
            k == blockCount - 1u ? outputFinalBytes : static_cast<uint32_t>(blockBytes);
        WriteRowEquation(k, out + k * blockBytes, n);
    }
    return Tessera_Success;
}

TesseraResult_t Codec::ReconstructBlock(uint16_t blockId, void* destination,
                                        uint32_t destinationBytes,
                                        uint32_t* bytesWritten) noexcept {
    if (bytesWritten == nullptr) return Tessera_InvalidInput;
    *bytesWritten = 0;
    if (destination == nullptr || blockId >= blockCount) return Tessera_InvalidInput;
    if (state != State::Decoded) {
        return state == State::Decoding ? Tessera_NeedMore : Tessera_InvalidInput;
    }
    if (poisoned != 0) return Tessera_InvalidInput;
    if (solved == 0) return Tessera_NeedMore;
    const uint32_t n =
        blockId == blockCount - 1u ? outputFinalBytes : static_cast<uint32_t>(blockBytes);
    if (destinationBytes < n) return Tessera_InvalidInput;
    auto* out = static_cast<uint8_t*>(destination);
    // originalRow maps a block id to the row that holds its payload; kNoIndex means the block has
    // to be computed.
    if (originalRow[blockId] != kNoIndex) {
        std::memcpy(out, InputBlock(originalRow[blockId]), n);
    } else {
        WriteRowEquation(blockId, out, n);
    }
    *bytesWritten = n;
    return Tessera_Success;
}

TesseraResult_t Codec::InitializeEncoderFromDecoder() noexcept {
    if (state != State::Decoded || rowCount < blockCount) return Tessera_InvalidInput;
    // True after the all-originals shortcut, which skipped the solve. The stored rows are enough
    // to run it now.
    if (recoveryBuilt == 0) {
        if (!GreedyPeeling()) {
            state = State::Failed;
            return Tessera_Error;
        }
        if (!AllocateMatrix()) {
            state = State::Failed;
            return Tessera_OOM;
        }
        if (SolveMatrixBody() != Tessera_Success) {
            state = State::Failed;
            return Tessera_BadPeelSeed;
        }
        GenerateRecoveryBlocks();
    }
    // Encode takes the length of the last original packet from this field. It changes only after
    // the solve, which works on rows padded to full blocks.
    inputFinalBytes = outputFinalBytes;
    // Input rows follow arrival order, not block order. originalsDetached is still 1 from
    // InitializeDecoder, so Encode computes original ids too instead of indexing the input with
    // them.
    for (uint32_t k = 0; k < blockCount; ++k) originalRow[k] = kNoIndex;
    state = State::DecoderEncoder;
    return Tessera_Success;
}

}  // namespace tessera
