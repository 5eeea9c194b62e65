/*
 * Cuts every block of a message into byte ranges that are solved separately, and joins their
 * results into whole blocks again. An encoder is prepared, optionally told which recovery blocks
 * to keep, and run once per range; a decoder is prepared, given packets and then run the same way.
 * The first range to run records the shared plan or schedule under a lock while the others wait
 * for it, and each range then writes only its own slot and slice. Blocks can be evaluated once
 * every range has succeeded, because a single unsolved range would leave a hole in them.
 */
#include "codec/handle/TesseraV2RangedCodec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/blocks/TesseraV2SolveMemory.h"
#include "codec/message/TesseraV2Profile.h"
#include "codec/program/TesseraV2SolveProgram.h"
#include "codec/solve/TesseraV2Solve.h"

namespace tessera_v2 {
namespace {

uint32_t LineCount(uint32_t blockBytes) {
    // The sum is made in 64 bits, so rounding up cannot wrap for block sizes near the 32-bit
    // limit.
    return static_cast<uint32_t>((uint64_t{blockBytes} + kRangeAlignBytes - 1) / kRangeAlignBytes);
}

// The fields that decide the code of a range encoder's bound profile.
bool SameBinding(const SeedProfile& a, const SeedProfile& b) {
    return a.attempt == b.attempt && a.boundMatrixSeed == b.boundMatrixSeed &&
           a.boundPacketPeelSeed == b.boundPacketPeelSeed &&
           a.boundPacketRowKind == b.boundPacketRowKind &&
           a.boundCoefficientFamily == b.boundCoefficientFamily;
}

// A range's slot back to not run and its slice's block memory freed, its
// pages handed back first so that ranges released at once free in parallel.
template <typename Slice>
void ReleaseSlice(RangeSlot& slot, Slice& slice) noexcept {
    // Only the bounds survive; the result and the `ran` flag return to their defaults, so the
    // range can be run again.
    slot = RangeSlot{slot.lo, slot.hi};
    std::vector<uint8_t> blocks = slice.ReleaseBlocks();
    FreeBlockStorage(blocks);
    slice = Slice{};
}

}  // namespace

// More ranges than lines would leave some of them empty, so the wish is capped at one line per
// range. A block size of 0 gives 0 ranges.
uint32_t ByteRangeCount(uint32_t blockBytes, uint32_t wanted) noexcept {
    return std::min(wanted, LineCount(blockBytes));
}

bool ByteRangeBounds(uint32_t blockBytes, uint32_t count, uint32_t index, uint32_t& lo,
                     uint32_t& hi) noexcept {
    if (count == 0 || index >= count || count > ByteRangeCount(blockBytes, count)) return false;
    // Whole lines shared out as evenly as they go; the last range ends at the
    // block's end, which need not be a whole line.
    const uint64_t lines = LineCount(blockBytes);
    // The division must come before the multiplication by the line size, or the bound would not
    // fall on a whole line. The end below uses the same formula for index + 1, so neighbouring
    // ranges meet without gap or overlap.
    lo = static_cast<uint32_t>(lines * index / count * kRangeAlignBytes);
    const uint64_t end = lines * (index + 1) / count * kRangeAlignBytes;
    hi = index + 1 == count ? blockBytes : static_cast<uint32_t>(end);
    return true;
}

// Only the last source block can be short; recovery ids, from `blockCount` up, have the full size.
// With 2500 bytes in blocks of 1000, ids 0 and 1 give 1000, id 2 gives 500 and id 3 gives 1000
// again.
uint32_t RangedBlocks::PacketLength(uint32_t packetId) const noexcept {
    if (packetId + 1 != blockCount) return blockBytes;
    const uint64_t rest = messageBytes - uint64_t{packetId} * blockBytes;
    return rest < blockBytes ? static_cast<uint32_t>(rest) : blockBytes;
}

bool RangedBlocks::AllSolved() const noexcept { return Outcome() == Tessera_Success; }

// Reports the first slot, in index order, that has not succeeded. A range that has not run
// therefore hides a failure in a later one, so the answer is final only after every range has run.
TesseraResult_t RangedBlocks::Outcome() const noexcept {
    if (slots.empty()) return Tessera_InvalidInput;
    for (const RangeSlot& slot : slots) {
        if (!slot.ran) return Tessera_NeedMore;
        if (slot.result != Tessera_Success) return slot.result;
    }
    return Tessera_Success;
}

// Every check comes before the first assignment, so refused dimensions leave the former shape and
// slots in place. Success forgets all earlier range results.
bool RangedBlocks::SetShape(uint64_t length, uint32_t bytes, uint32_t rangeCount) {
    // The cast refuses block sizes above INT32_MAX as well as 0.
    if (length == 0 || static_cast<int32_t>(bytes) <= 0) return false;
    const uint64_t count = MessageBlockCount(length, bytes);
    if (count < kPrecodeMinBlockCount || count > kPrecodeMaxBlockCount) return false;
    if (rangeCount == 0 || rangeCount > ByteRangeCount(bytes, rangeCount)) return false;
    messageBytes = length;
    blockBytes = bytes;
    blockCount = static_cast<uint32_t>(count);
    slots.assign(rangeCount, RangeSlot{});
    // The return value can be ignored because the range count was checked above.
    for (uint32_t i = 0; i < rangeCount; ++i) ByteRangeBounds(bytes, rangeCount, i, slots[i].lo, slots[i].hi);
    return true;
}

// `block` points to the start of the whole block, and only the bytes from `lo` to the smaller of
// `hi` and the packet's length are written. Kept recovery blocks are copied; otherwise the range's
// slice computes the bytes.
TesseraResult_t RangedBlocks::EvaluateRange(uint32_t packetId, uint32_t index,
                                            uint8_t* block) const {
    if (block == nullptr || index >= slots.size() || !AllSolved()) return Tessera_InvalidInput;
    const RangeSlot& slot = slots[index];
    const uint32_t length = PacketLength(packetId);
    if (slot.lo >= length) return Tessera_Success;  // the short last block ends before
    // With 100 source blocks and 5 kept recovery blocks, ids 100 to 104 pass and everything else,
    // source ids included, is refused. The first comparison keeps the unsigned subtraction from
    // wrapping.
    if (keptCount != 0 && (packetId < keptFirst || packetId - keptFirst >= keptCount)) {
        return Tessera_InvalidInput;
    }
    if (keptBlocks != nullptr) {
        const uint8_t* kept = keptBlocks + uint64_t{packetId - keptFirst} * blockBytes;
        std::memcpy(block + slot.lo, kept + slot.lo, std::min(slot.hi, length) - slot.lo);
        return Tessera_Success;
    }
    const PrecodeEncoder* slice = Slice(index);
    if (slice == nullptr) return Tessera_Error;
    if (slot.hi <= length) return slice->EncodeResult(packetId, block + slot.lo);
    // The slice produces its full width, which would run past the end of a short last block. For
    // range [640, 1000) and a 700-byte block, 360 bytes go to the scratch and 60 are copied.
    std::vector<uint8_t> scratch(slot.hi - slot.lo);
    const TesseraResult_t result = slice->EncodeResult(packetId, scratch.data());
    if (result == Tessera_Success) std::memcpy(block + slot.lo, scratch.data(), length - slot.lo);
    return result;
}

// Stops at the first range that fails, with the bytes of the ranges before it already written.
TesseraResult_t RangedBlocks::EvaluateWhole(uint32_t packetId, uint8_t* block) const {
    for (uint32_t i = 0; i < slots.size(); ++i) {
        const TesseraResult_t result = EvaluateRange(packetId, i, block);
        if (result != Tessera_Success) return result;
    }
    return Tessera_Success;
}

// Solves nothing yet. The message is borrowed and read when the ranges run, so it must stay in
// place until then. Former kept blocks and slice decisions are cleared, since they belong to the
// previous message.
TesseraResult_t RangedEncoder::Prepare(const uint8_t* data, uint64_t length, uint32_t bytes,
                                       uint32_t rangeCount, const SeedProfile* profile) {
    if (data == nullptr || !SetShape(length, bytes, rangeCount)) return Tessera_InvalidInput;
    if (profile != nullptr &&
        (profile->blockCount != blockCount || profile->blockBytes != bytes)) {
        return Tessera_InvalidInput;
    }
    message = data;
    hasProfile = profile != nullptr;
    if (hasProfile) givenProfile = *profile;
    // The ranges' encoders stay: each lends its block storage to the next
    // solve of its range, so a handle prepared again for the next segment
    // buys its block memory once. So do the ranges' work areas.
    encoders.resize(rangeCount);
    sliceAreas.resize(rangeCount);
    finished = false;
    keptBlocks = nullptr;
    keptCount = 0;
    const std::lock_guard<std::mutex> lock(planLock);
    recoveryWanted = 0;
    slicesDecided = false;
    sliced = false;
    // The plan follows from the block count and size alone (a short last
    // block only changes the bytes read, which every range pads itself), so
    // the full segments of a file share the first one's recording.
    if (!PlanFits()) {
        plan.reset();
        planTried = false;
    }
    return Tessera_Success;
}

// A plan made for a given profile, or wanted for one, is never reused, because the dimensions
// alone do not determine its code.
bool RangedEncoder::PlanFits() const noexcept {
    return plan != nullptr && planTried && planResult == Tessera_Success && !hasProfile &&
           !planForProfile && planBlockCount == blockCount && planBlockBytes == blockBytes;
}

// The first range makes the plan while the others wait on the lock. A failed attempt is remembered
// too, so later ranges return the same result instead of repeating the work.
TesseraResult_t RangedEncoder::PlanOnce() noexcept {
    const std::lock_guard<std::mutex> lock(planLock);
    if (!planTried) {
        planTried = true;
        planResult = ReportingOutOfMemory([&] {
            auto made = std::make_unique<MessageRangePlan>();
            const TesseraResult_t result =
                made->Make(messageBytes, blockBytes, hasProfile ? &givenProfile : nullptr);
            if (result == Tessera_Success) plan = std::move(made);
            planBlockCount = blockCount;
            planBlockBytes = blockBytes;
            planForProfile = hasProfile;
            return result;
        });
    }
    // Slices are prepared under the same lock, so when a range returns from here with success,
    // `sliced` and the kept block pointers are settled for it to read.
    if (planResult != Tessera_Success) return planResult;
    return PrepareSlices();
}

// Must come between Prepare and the first RunRange, as ranges that have run may already have
// solved in the other way. A count of 0 withdraws an earlier request.
TesseraResult_t RangedEncoder::KeepRecoveryBlocks(uint32_t count) noexcept {
    // Recovery ids start at `blockCount`, so the sum is limited to keep every kept id within 32
    // bits.
    if (slots.empty() || finished || uint64_t{blockCount} + count > UINT32_MAX) {
        return Tessera_InvalidInput;
    }
    for (const RangeSlot& slot : slots) {
        if (slot.ran) return Tessera_InvalidInput;
    }
    const std::lock_guard<std::mutex> lock(planLock);
    recoveryWanted = count;
    slicesDecided = false;
    sliced = false;
    keptBlocks = nullptr;
    keptCount = 0;
    return Tessera_Success;
}

// Called with `planLock` held and a plan in place. `slicesDecided` is set only once a way has been
// settled, so after a failed allocation the next range tries again.
TesseraResult_t RangedEncoder::PrepareSlices() noexcept {
    if (slicesDecided) return Tessera_Success;
    if (recoveryWanted == 0) {
        slicesDecided = true;
        return Tessera_Success;
    }
    const TesseraResult_t built = plan->MakeProgram();
    // Set before the program's result is looked at, so that the ids are limited in the same way
    // whether the blocks come from the program or from the ranges' own solves.
    keptFirst = blockCount;
    keptCount = recoveryWanted;
    // Without a program the ranges solve as they would without being asked
    // and keep their blocks, of which only the ids asked for evaluate.
    if (built == Tessera_InvalidInput) {
        slicesDecided = true;
        return Tessera_Success;
    }
    if (built != Tessera_Success) return built;
    const TesseraResult_t outputs = plan->MakeRecoveryOutputs(recoveryWanted);
    if (outputs != Tessera_Success) return outputs;
    const TesseraResult_t bought = ReportingOutOfMemory([&] {
        const uint64_t bytes = uint64_t{recoveryWanted} * blockBytes;
        // The buffer only grows, so later segments reuse it. Swapping in a new vector avoids
        // copying the old contents, which are about to be overwritten.
        if (recovery.size() < bytes) std::vector<uint8_t>(bytes).swap(recovery);
        return Tessera_Success;
    });
    if (bought != Tessera_Success) return bought;
    keptBlocks = recovery.data();
    sliced = true;
    slicesDecided = true;
    return Tessera_Success;
}

// Runs the shared program over this range's bytes only and writes the kept recovery blocks
// straight into `recovery`. Ranges do not overlap and each has its own work area, so they can run
// side by side.
TesseraResult_t RangedEncoder::RunSlices(uint32_t index) noexcept {
    const RangeSlot& slot = slots[index];
    const SolveProgram& program = plan->Program();
    const uint32_t slotCount = plan->Outputs().SlotCount(program);
    const uint32_t width = SliceWidthFor(slotCount, SliceCacheBytes(), slot.hi - slot.lo);
    std::vector<uint8_t>& area = sliceAreas[index];
    // Every slot's slice starts on a cache line.
    const uint64_t bytes = ProgramScratchBytes(slotCount, width) + kRangeAlignBytes;
    const TesseraResult_t bought = ReportingOutOfMemory([&] {
        if (area.size() < bytes) std::vector<uint8_t>(bytes).swap(area);
        return Tessera_Success;
    });
    if (bought != Tessera_Success) return bought;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area.data());
    // Moves the start up to the next line boundary. With a 64-byte line, a remainder of 10 adds
    // 54, and a remainder of 0 adds 64 % 64 = 0; the extra line bought above covers the shift.
    uint8_t* aligned =
        area.data() + (kRangeAlignBytes - start % kRangeAlignBytes) % kRangeAlignBytes;
    const ProgramBlocks blocks{message, messageBytes, blockBytes, recovery.data()};
    RunSolveProgram(program, plan->Outputs(), blocks, slot.lo, slot.hi, width, aligned);
    return Tessera_Success;
}

// Each index runs once until it is released or prepared again, even if it failed. Slots are not
// locked, so one index must not be given to two threads at once.
TesseraResult_t RangedEncoder::RunRange(uint32_t index) noexcept {
    if (index >= slots.size() || slots[index].ran || finished) return Tessera_InvalidInput;
    RangeSlot& slot = slots[index];
    slot.result = PlanOnce();
    if (slot.result == Tessera_Success && sliced) {
        slot.result = RunSlices(index);
    } else if (slot.result == Tessera_Success) {
        slot.result = encoders[index].InitializePlannedRangeResult(message, messageBytes, slot.lo,
                                                                   slot.hi, *plan);
    }
    slot.ran = true;
    return slot.result;
}

// Releasing one range stops evaluation for all of them, because EvaluateRange asks for every range
// to be solved.
void RangedEncoder::ReleaseRange(uint32_t index) noexcept {
    if (index >= slots.size() || index >= encoders.size()) return;
    ReleaseSlice(slots[index], encoders[index]);
    if (index < sliceAreas.size()) std::vector<uint8_t>().swap(sliceAreas[index]);
}

// With no slots left, running or evaluating a range is refused until the next Prepare. The
// encoders, work areas and recovery buffer keep their memory for it.
void RangedEncoder::Discard() noexcept {
    slots.clear();
    message = nullptr;
    finished = false;
    keptBlocks = nullptr;
    keptCount = 0;
    const std::lock_guard<std::mutex> lock(planLock);
    recoveryWanted = 0;
    slicesDecided = false;
    sliced = false;
    plan.reset();
    planTried = false;
}

// From here on RunRange and KeepRecoveryBlocks refuse, so the blocks cannot change.
void RangedEncoder::MarkFinished() noexcept { finished = true; }

TesseraResult_t RangedEncoder::Finish(SeedProfile& profileOut) const {
    const TesseraResult_t outcome = Outcome();
    if (outcome != Tessera_Success) return outcome;
    // In this case the ranges' encoders were never run, so the profile has to come from the plan.
    if (sliced) {
        profileOut = plan->Profile();
        return Tessera_Success;
    }
    // Every range must have bound the same code; otherwise the parts of one block would belong to
    // different codes and not fit together.
    for (const MessagePrecodeEncoder& encoder : encoders) {
        if (!SameBinding(encoder.Profile(), encoders.front().Profile())) return Tessera_Error;
    }
    profileOut = encoders.front().Profile();
    return Tessera_Success;
}

const PrecodeEncoder* RangedEncoder::Slice(uint32_t index) const noexcept {
    return index < encoders.size() ? &encoders[index].BlockEncoder() : nullptr;
}

// A profile is required here, since the packets can only be solved with the code they were made
// with. All packets, slices and the schedule of an earlier message are dropped.
TesseraResult_t RangedDecoder::Prepare(uint64_t length, uint32_t bytes, uint32_t rangeCount,
                                       const SeedProfile& profile) {
    if (!SetShape(length, bytes, rangeCount)) return Tessera_InvalidInput;
    const TesseraResult_t built = BuildDecoderCode(length, bytes, &profile, nullptr, code);
    if (built != Tessera_Success) return built;
    packets.clear();
    lengths.clear();
    seen.clear();
    slices.assign(rangeCount, PrecodeEncoder{});
    const std::lock_guard<std::mutex> lock(scheduleLock);
    schedule = SolveSchedule{};
    scheduleTried = false;
    return Tessera_Success;
}

// Keeps the pointer, not the bytes, so `data` must stay valid until the ranges have run. The
// length must be exact, and a repeated id is refused because it would add a row that says nothing
// new.
TesseraResult_t RangedDecoder::Add(uint32_t packetId, const uint8_t* data, uint32_t dataBytes) {
    if (slots.empty() || data == nullptr || dataBytes != PacketLength(packetId)) {
        return Tessera_InvalidInput;
    }
    // After ranges that found the blocks too few, more may come and every
    // range runs again; after any other outcome the blocks are fixed.
    for (const RangeSlot& slot : slots) {
        if (slot.ran && slot.result != Tessera_NeedMore) return Tessera_InvalidInput;
    }
    if (!seen.insert(packetId).second) return Tessera_InvalidInput;
    packets.push_back(SolvePacket{packetId, data});
    lengths.push_back(dataBytes);
    // A new packet changes the system for every range, so all results are cleared and the schedule
    // is recorded again on the next run.
    for (RangeSlot& slot : slots) slot = RangeSlot{slot.lo, slot.hi};
    const std::lock_guard<std::mutex> lock(scheduleLock);
    scheduleTried = false;
    return Tessera_Success;
}

// The schedule depends on the packet ids alone, not on their bytes, which is why one recording
// serves all ranges. Its result, failure included, holds until Add or Prepare clears it.
TesseraResult_t RangedDecoder::ScheduleOnce() noexcept {
    const std::lock_guard<std::mutex> lock(scheduleLock);
    if (!scheduleTried) {
        scheduleTried = true;
        scheduleResult = ReportingOutOfMemory([&] {
            std::vector<uint32_t> ids(packets.size());
            for (size_t i = 0; i < packets.size(); ++i) ids[i] = packets[i].id;
            return RecordPrecodeSolveSchedule(code.system, code.config, code.runtime, ids,
                                              schedule);
        });
    }
    return scheduleResult;
}

// Fewer packets than source blocks cannot determine the message, so that case is answered without
// recording. With enough of them, the recording itself tells whether they suffice, and the ranges
// reuse it.
TesseraResult_t RangedDecoder::Check() {
    if (slots.empty()) return Tessera_InvalidInput;
    if (packets.size() < blockCount) return Tessera_NeedMore;
    return ScheduleOnce();
}

TesseraResult_t RangedDecoder::RunRange(uint32_t index) noexcept {
    if (index >= slots.size() || slots[index].ran) return Tessera_InvalidInput;
    RangeSlot& slot = slots[index];
    slot.result = ScheduleOnce();
    // Too few blocks: each range's ordinary solve tells NeedMore, or Error
    // for a contradiction among the blocks it has, as without a schedule.
    if (slot.result == Tessera_Success || slot.result == Tessera_NeedMore) {
        slot.result = ReportingOutOfMemory([&] { return SolveRange(index); });
    }
    // Also set after Tessera_NeedMore, so the range cannot run again until Add resets the slots.
    slot.ran = true;
    return slot.result;
}

TesseraResult_t RangedDecoder::SolveRange(uint32_t index) {
    const RangeSlot& slot = slots[index];
    const uint32_t width = slot.hi - slot.lo;
    // Blocks are read where they lie; only a short block that ends inside the
    // range goes through a zero-padded copy of the range.
    std::vector<SolvePacket> view(packets.size());
    // One buffer is enough: only the last source block can be short, and Add refuses it a second
    // time, so this copy is filled at most once and the pointer in `view` stays valid.
    std::vector<uint8_t> padded;
    for (size_t i = 0; i < packets.size(); ++i) {
        view[i].id = packets[i].id;
        if (lengths[i] >= slot.hi) {
            view[i].data = packets[i].data + slot.lo;
            continue;
        }
        padded.assign(width, 0);
        // A block that ends before the range begins skips the copy and enters the solve as zeros.
        if (lengths[i] > slot.lo) {
            std::memcpy(padded.data(), packets[i].data + slot.lo, lengths[i] - slot.lo);
        }
        view[i].data = padded.data();
    }
    std::vector<uint8_t> blocks;
    const TesseraResult_t result = SolvePrecodeSystemWithSchedule(
        code.system, code.config, code.runtime, schedule, view, width, blocks);
    if (result != Tessera_Success) return result;
    // The solved blocks become the range's slice, from which EvaluateRange later computes any
    // packet's bytes.
    return slices[index].InitializeSolvedSystem(code.system, code.config, blocks, width);
}

// `out` is the start of the whole message; each block lands at id * blockBytes, and only this
// range's bytes of it are written. Null `ids` with a count of 0 means every source block, while
// non-null `ids` with 0 means none. A bad id stops the loop after earlier blocks have been
// written.
TesseraResult_t RangedDecoder::RecoverRange(uint32_t index, const uint32_t* ids, uint32_t idCount,
                                            uint8_t* out) const {
    if (out == nullptr || (ids == nullptr && idCount != 0)) return Tessera_InvalidInput;
    const uint32_t count = ids == nullptr ? blockCount : idCount;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = ids == nullptr ? i : ids[i];
        if (id >= blockCount) return Tessera_InvalidInput;
        const TesseraResult_t result = EvaluateRange(id, index, out + uint64_t{id} * blockBytes);
        if (result != Tessera_Success) return result;
    }
    return Tessera_Success;
}

// The packets and the schedule stay, so the range can be run again without a new recording.
void RangedDecoder::ReleaseRange(uint32_t index) noexcept {
    if (index >= slots.size() || index >= slices.size()) return;
    ReleaseSlice(slots[index], slices[index]);
}

const PrecodeEncoder* RangedDecoder::Slice(uint32_t index) const noexcept {
    return index < slices.size() ? &slices[index] : nullptr;
}

}  // namespace tessera_v2
