// One segment on several threads: encoders and decoders whose blocks are
// split into fixed byte ranges that the caller's threads solve one each.
//
// Every solver step adds blocks byte position by byte position (16-bit
// symbol by symbol for the mixed family) in an order that depends only on
// the code, so narrowing every block to bytes [lo, hi) and solving gives
// exactly those bytes of the whole solve. Each range keeps its own slice of
// the intermediate blocks in a block encoder; a packet's bytes [lo, hi) are
// evaluated from the slice of their range, so slices are never stitched.
// The structural part of the solve (the code, peeling, projections) is done
// once per handle, by the first range that runs (or the decoder's check),
// and every range replays its schedule over its own bytes; an encoder
// prepared again for a message of the same block count and size keeps it.
//
// Threads: preparing, adding, checking and finishing belong to one thread;
// RunRange may run on several threads at once for distinct indices (each
// writes only its own slot; the first to arrive records the schedule under
// the handle's lock while the others wait for it, then all only read it);
// once every range ran, the evaluating calls only read and may run on any
// number of threads.
//
// An encoder told which recovery blocks it will be asked for (the block
// count's recovery ids from N on, KeepRecoveryBlocks) makes them itself
// while its ranges run and keeps nothing else: each range runs the plan's
// schedule flattened into a program (TesseraV2SolveProgram.h) over
// cache-sized slices of every block, so the intermediate blocks never leave
// the cache and need no memory of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/message/TesseraV2PrecodeDecode.h"
#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "codec/solve/TesseraV2SolveSchedule.h"

namespace tessera_v2 {

// Range boundaries are multiples of this (a cache line; even, so a 16-bit
// symbol never straddles two ranges).
inline constexpr uint32_t kRangeAlignBytes = 64;

// At most `wanted` ranges, none narrower than kRangeAlignBytes; 0 for a zero
// block size or wanted count.
uint32_t ByteRangeCount(uint32_t blockBytes, uint32_t wanted) noexcept;

// [lo, hi) of range `index` of `count`; false when count exceeds
// ByteRangeCount(blockBytes, count) or index is not below count.
bool ByteRangeBounds(uint32_t blockBytes, uint32_t count, uint32_t index, uint32_t& lo,
                     uint32_t& hi) noexcept;

// One range's slot: its bounds, its result and, once solved, its slice.
struct RangeSlot {
    uint32_t lo = 0;
    uint32_t hi = 0;
    TesseraResult_t result = Tessera_NeedMore;
    bool ran = false;
};

// What the encoder and the decoder share: the message's shape, the ranges
// and the evaluation of any packet's range from that range's slice.
class RangedBlocks {
public:
    uint64_t MessageBytes() const noexcept { return messageBytes; }
    uint32_t BlockBytes() const noexcept { return blockBytes; }
    uint32_t BlockCount() const noexcept { return blockCount; }
    uint32_t RangeCount() const noexcept { return static_cast<uint32_t>(slots.size()); }
    // Length of the block of `packetId`: the block size, or the last data
    // block's remainder.
    uint32_t PacketLength(uint32_t packetId) const noexcept;
    // True when every range ran and succeeded.
    bool AllSolved() const noexcept;
    // The first failing range's result, NeedMore when one has not run, else
    // Success.
    TesseraResult_t Outcome() const noexcept;

    // Bytes [lo, hi) of range `index` of packet `packetId`'s block, cut at
    // the block's length, written to block + lo. Needs AllSolved().
    TesseraResult_t EvaluateRange(uint32_t packetId, uint32_t index, uint8_t* block) const;
    // Every range of one block in turn.
    TesseraResult_t EvaluateWhole(uint32_t packetId, uint8_t* block) const;

protected:
    // The ids asked for (keptFirst .. keptFirst + keptCount - 1; none when
    // keptCount is 0): no other id evaluates. Where the ranges made them
    // whole, block i is at keptBlocks + i * blockBytes and Slice is not
    // asked.
    const uint8_t* keptBlocks = nullptr;
    uint32_t keptFirst = 0;
    uint32_t keptCount = 0;

    // Sets the shape and the slots; false when the range count does not fit.
    bool SetShape(uint64_t messageBytes, uint32_t blockBytes, uint32_t rangeCount);
    // The solved slice of range `index`.
    virtual const PrecodeEncoder* Slice(uint32_t index) const noexcept = 0;
    ~RangedBlocks() = default;

    uint64_t messageBytes = 0;
    uint32_t blockBytes = 0;
    uint32_t blockCount = 0;
    std::vector<RangeSlot> slots;
};

class RangedEncoder final : public RangedBlocks {
public:
    // Keeps the message pointer, which must stay readable until every range
    // ran; `profile` (optional) is a bound stored profile. Checks the shape
    // only. May be called again for another message: each range's block
    // storage is then reused by its next solve, and the plan too when the
    // block count and size are the same and no profile is given.
    TesseraResult_t Prepare(const uint8_t* message, uint64_t messageBytes, uint32_t blockBytes,
                            uint32_t rangeCount, const SeedProfile* profile);
    // After Prepare, before any range runs: the ranges make recovery blocks
    // N .. N + count - 1 of the message while they run and keep only those
    // (0: they keep the intermediate blocks, and every id evaluates, as after
    // Prepare); no other id evaluates. Where the code has no program (the
    // mixed family) the ranges solve and keep their blocks as without it.
    // InvalidInput once a range ran or when the ids would pass 2^32 - 1.
    TesseraResult_t KeepRecoveryBlocks(uint32_t count) noexcept;
    // Makes the plan now, reading no message byte, so that it can be made
    // while the message is still being read; the first range to run would
    // make it otherwise. Its result is what every range then returns.
    TesseraResult_t Plan() noexcept { return PlanOnce(); }
    // Solves range `index`: InvalidInput when it is out of range or ran.
    TesseraResult_t RunRange(uint32_t index) noexcept;
    // Gives back the block memory of range `index`, which then counts as not
    // run: nothing evaluates until the next Prepare and the range's solve.
    // Distinct ranges may be released on several threads at once, once no
    // evaluating call is running.
    void ReleaseRange(uint32_t index) noexcept;
    // After every range: the common bound profile (Error when the ranges
    // disagree, which would be a fault of the codec).
    TesseraResult_t Finish(SeedProfile& profileOut) const;
    bool Finished() const noexcept { return finished; }
    // No range runs again until the next Prepare, which keeps the plan when
    // the next message has the same shape.
    void MarkFinished() noexcept;
    // Forgets the message and every range's result (nothing runs, finishes
    // or evaluates until the next Prepare) but keeps the block storage.
    void Discard() noexcept;

private:
    const PrecodeEncoder* Slice(uint32_t index) const noexcept override;
    // The plan's result, making the plan on the first call.
    TesseraResult_t PlanOnce() noexcept;
    // True when the plan held was made, without a bound profile, for the
    // block count and size of the message now prepared. Needs planLock.
    bool PlanFits() const noexcept;
    // Readies the program, its outputs and the kept blocks' memory for the
    // recovery blocks asked for. Needs planLock and a plan.
    TesseraResult_t PrepareSlices() noexcept;
    // Runs range `index` through the program.
    TesseraResult_t RunSlices(uint32_t index) noexcept;

    const uint8_t* message = nullptr;
    SeedProfile givenProfile;
    bool hasProfile = false;
    bool finished = false;
    std::vector<MessagePrecodeEncoder> encoders;
    std::mutex planLock;
    std::unique_ptr<MessageRangePlan> plan;  // guarded by planLock until every range ran
    bool planTried = false;
    TesseraResult_t planResult = Tessera_InvalidInput;
    // The shape the plan was made for.
    uint32_t planBlockCount = 0;
    uint32_t planBlockBytes = 0;
    bool planForProfile = false;
    // The recovery blocks asked for, whether the ranges make them through
    // the program (decided once per message, under planLock), the memory
    // they go to and each range's work area; all kept from message to
    // message.
    uint32_t recoveryWanted = 0;
    bool slicesDecided = false;
    bool sliced = false;
    std::vector<uint8_t> recovery;
    std::vector<std::vector<uint8_t>> sliceAreas;
};

class RangedDecoder final : public RangedBlocks {
public:
    // Rebuilds the code of a bound profile.
    TesseraResult_t Prepare(uint64_t messageBytes, uint32_t blockBytes, uint32_t rangeCount,
                            const SeedProfile& profile);
    // Names a received block where it lies: InvalidInput for a wrong length,
    // a repeated id or a call after a range ran with another outcome than
    // NeedMore (after NeedMore every range runs again).
    TesseraResult_t Add(uint32_t packetId, const uint8_t* data, uint32_t dataBytes);
    // Success when the named ids rebuild the message, else NeedMore: a solve
    // of all-zero blocks of the smallest width, which only the ids decide,
    // and which records the schedule every range replays. Optional: the
    // first range does the same.
    TesseraResult_t Check();
    // Solves range `index` over the named blocks: NeedMore when they are too
    // few (every range alike), Error when they contradict each other.
    TesseraResult_t RunRange(uint32_t index) noexcept;
    // As the encoder's ReleaseRange.
    void ReleaseRange(uint32_t index) noexcept;
    // Writes the named data blocks' range (all with a null list) into the
    // message buffer `out`.
    TesseraResult_t RecoverRange(uint32_t index, const uint32_t* ids, uint32_t idCount,
                                 uint8_t* out) const;

private:
    const PrecodeEncoder* Slice(uint32_t index) const noexcept override;
    TesseraResult_t SolveRange(uint32_t index);
    // The recording's result, recording the schedule of the named ids on
    // the first call after they changed.
    TesseraResult_t ScheduleOnce() noexcept;

    DecoderCode code;
    std::vector<SolvePacket> packets;
    std::vector<uint32_t> lengths;
    std::unordered_set<uint32_t> seen;
    std::vector<PrecodeEncoder> slices;
    std::mutex scheduleLock;
    SolveSchedule schedule;  // guarded by scheduleLock while ranges run
    bool scheduleTried = false;
    TesseraResult_t scheduleResult = Tessera_InvalidInput;
};

}  // namespace tessera_v2
