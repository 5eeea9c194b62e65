// Part of TesseraV2SolveProgram.h.
// Running a program slice by slice, and the portable XOR steps.
#include <algorithm>
#include <cstring>

#include "codec/program/TesseraV2SolveProgram.h"
#include "codec/program/TesseraV2SolveProgramPaths.h"
#include "galois/cpu_features.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// Goes through memcpy because a slice may start at any address: with a width of 100, slot 3 begins
// 300 bytes into the scratch area, which is no multiple of 8.
inline uint64_t Load64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline void Store64(uint8_t* p, uint64_t word) { std::memcpy(p, &word, sizeof word); }

}  // namespace

void XorSlicePortable(uint8_t* destination, const uint8_t* slots, const uint32_t* sources,
                      uint32_t count, uint32_t width) noexcept {
    uint32_t at = 0;
    // Each word is XORed over all sources before the next word is touched. With no sources the
    // word stays zero, so an empty step clears its destination.
    for (; at + 8 <= width; at += 8) {
        uint64_t word = 0;
        for (uint32_t i = 0; i < count; ++i) {
            word ^= Load64(slots + static_cast<size_t>(sources[i]) * width + at);
        }
        Store64(destination + at, word);
    }
    // The last width % 8 bytes: a width of 20 takes words at 0 and 8, then single bytes 16 to 19.
    for (; at < width; ++at) {
        uint8_t byte = 0;
        for (uint32_t i = 0; i < count; ++i) {
            byte ^= slots[static_cast<size_t>(sources[i]) * width + at];
        }
        destination[at] = byte;
    }
}

namespace {

// A step stores only where its sources end, so `begin` must be the end of the step before the
// first one, and the steps must be taken in order. With begin 0 and ends 3, 3, 5 the first step
// reads sources 0 to 2, the second has none and zeroes its slot, and the third reads sources 3 and
// 4.
void RunXorStepsPortable(const XorStep* steps, uint32_t count, const uint32_t* sources,
                         uint32_t begin, const SliceView& view) {
    for (uint32_t n = 0; n < count; ++n) {
        const XorStep& step = steps[n];
        XorSlicePortable(view.slots + static_cast<size_t>(step.destination) * view.width,
                         view.slots, sources + begin, step.sourcesEnd - begin, view.width);
        begin = step.sourcesEnd;
    }
}

void RunGatherStepsPortable(const GatherStep* steps, uint32_t count, const SliceView& view) {
    for (uint32_t n = 0; n < count; ++n) {
        std::memcpy(view.slots + static_cast<size_t>(steps[n].slot) * view.width,
                    MessageSlice(view, steps[n].block), view.width);
    }
}

// XORs slots straight into the output blocks. No output is a slot, so one output never changes
// what the next one reads.
void RunOutputsPortable(const ProgramOutputs& outputs, const SliceView& view) {
    uint32_t begin = 0;
    for (uint32_t i = 0; i < outputs.Count(); ++i) {
        const uint32_t end = outputs.ends[i];
        XorSlicePortable(OutputSlice(view, i), view.slots, outputs.columns.data() + begin,
                         end - begin, view.width);
        begin = end;
    }
}

// Both halves are needed: without the compiled kernels the AVX2 entry points do nothing, and the
// slots would keep stale bytes.
bool XorStepsOnAvx2() {
    GF256CpuFeatures features{};
    gf256_get_active_x86_cpu_features(&features);
    return features.HasAVX2 != 0 && XorStepsAvx2Available();
}

// Runs the multiply steps [first, first + count).
void RunMultiplySteps(const SolveProgram& program, uint32_t first, uint32_t count,
                      const SliceView& view) {
    // Holds one step's target addresses. The length is not tested here, so a program must keep
    // each step within kMaxMultiplyTargets targets.
    void* targets[kMaxMultiplyTargets];
    uint32_t begin = first == 0 ? 0 : program.multiplySteps[first - 1].targetsEnd;
    for (uint32_t n = first; n < first + count; ++n) {
        const MultiplyStep& step = program.multiplySteps[n];
        const uint32_t targetCount = step.targetsEnd - begin;
        for (uint32_t t = 0; t < targetCount; ++t) {
            targets[t] =
                view.slots + static_cast<size_t>(program.multiplyTargets[begin + t]) * view.width;
        }
        // Coefficients lie parallel to the targets, so the same `begin` indexes both lists.
        gf256_muladd_multi_mem(targets, program.multiplyCoefficients.data() + begin,
                               static_cast<int>(targetCount),
                               view.slots + static_cast<size_t>(step.source) * view.width,
                               static_cast<int>(view.width));
        begin = step.targetsEnd;
    }
}

void RunScaleSteps(const SolveProgram& program, uint32_t first, uint32_t count,
                   const SliceView& view) {
    for (uint32_t n = first; n < first + count; ++n) {
        const ScaleStep& step = program.scaleSteps[n];
        uint8_t* slot = view.slots + static_cast<size_t>(step.slot) * view.width;
        // Scales in place: the slot is both source and destination.
        gf256_mul_mem(slot, slot, step.coefficient, static_cast<int>(view.width));
    }
}

void RunXor(const XorStep* steps, uint32_t count, const uint32_t* sources, uint32_t begin,
            const SliceView& view, bool avx2) {
    if (avx2) {
        RunXorStepsAvx2(steps, count, sources, begin, view);
    } else {
        RunXorStepsPortable(steps, count, sources, begin, view);
    }
}

void RunSlice(const SolveProgram& program, const ProgramOutputs& outputs, const SliceView& view,
              bool avx2) {
    // One cursor per kind. A run names only its kind and count, so it takes the next steps of that
    // kind's list, and each cursor must advance by exactly the count that was run.
    uint32_t gatherAt = 0, xorAt = 0, multiplyAt = 0, scaleAt = 0;
    for (uint32_t r = 0; r < program.runs.size(); ++r) {
        // Has to come before run partialRunsEnd, as later runs may overwrite the partial blocks
        // these steps read. The outputs own their step and source lists, so the sources start at 0
        // and xorAt does not move.
        if (r == program.partialRunsEnd) {
            RunXor(outputs.partialSteps.data(), static_cast<uint32_t>(outputs.partialSteps.size()),
                   outputs.partialSources.data(), 0, view, avx2);
        }
        const StepRun& run = program.runs[r];
        switch (run.kind) {
            case StepKind::Gather:
                if (avx2) {
                    RunGatherStepsAvx2(program.gatherSteps.data() + gatherAt, run.count, view);
                } else {
                    RunGatherStepsPortable(program.gatherSteps.data() + gatherAt, run.count, view);
                }
                gatherAt += run.count;
                break;
            case StepKind::Xor: {
                // The step before may belong to an earlier run. For the runs Xor 2, Multiply 1,
                // Xor 3, the second Xor run starts at step 2 and finds its first source through
                // xorSteps[1].
                const uint32_t begin = xorAt == 0 ? 0 : program.xorSteps[xorAt - 1].sourcesEnd;
                RunXor(program.xorSteps.data() + xorAt, run.count, program.xorSources.data(), begin,
                       view, avx2);
                xorAt += run.count;
                break;
            }
            case StepKind::Multiply:
                RunMultiplySteps(program, multiplyAt, run.count, view);
                multiplyAt += run.count;
                break;
            case StepKind::Scale:
                RunScaleSteps(program, scaleAt, run.count, view);
                scaleAt += run.count;
                break;
        }
    }
    if (avx2) {
        RunOutputsAvx2(outputs, view);
    } else {
        RunOutputsPortable(outputs, view);
    }
}

}  // namespace

uint32_t SliceWidthFor(uint32_t slotCount, uint64_t cacheBytes, uint32_t rangeBytes) noexcept {
    // Dividing and multiplying by 64 rounds down to whole cache lines. With 524288 bytes of cache,
    // 3000 slots get 174 bytes each, hence 128; 10000 slots get 52, hence 0, which the clamp
    // raises to 64.
    const uint64_t fitting = slotCount == 0 ? kMaxSliceWidth : cacheBytes / slotCount / 64 * 64;
    const uint32_t width = static_cast<uint32_t>(std::clamp<uint64_t>(fitting, 64, kMaxSliceWidth));
    // A short range wins over the rounding, so the width need not be a multiple of 64: a range of
    // 100 bytes is one slice of 100.
    return std::min(width, rangeBytes);
}

uint64_t SliceCacheBytes() noexcept {
    const uint64_t detected = galois::DetectedL2CacheBytes();
    return detected != 0 ? detected : kDefaultSliceCacheBytes;
}

uint64_t ProgramScratchBytes(uint32_t slotCount, uint32_t sliceWidth) noexcept {
    // Widened to 64 bits before the addition, so neither the sum nor the product wraps at 32 bits.
    return (uint64_t{slotCount} + 1) * sliceWidth;
}

void RunSolveProgram(const SolveProgram& program, const ProgramOutputs& outputs,
                     const ProgramBlocks& blocks, uint32_t lo, uint32_t hi, uint32_t sliceWidth,
                     uint8_t* scratch) noexcept {
    // A zero slice width would never advance the loop, and a zero block size would divide by zero
    // below.
    if (lo >= hi || sliceWidth == 0 || blocks.blockBytes == 0) return;
    // Rounds up to count a partial last block: 1000 bytes in blocks of 300 make 4 blocks, the last
    // one holding 100 bytes.
    const uint64_t blockCount = (blocks.messageBytes + blocks.blockBytes - 1) / blocks.blockBytes;
    const uint64_t lastLength = blocks.messageBytes - (blockCount - 1) * blocks.blockBytes;
    const uint8_t* last = blocks.message + (blockCount - 1) * blocks.blockBytes;
    // Lies behind every slot, the outputs' temporaries included. It is placed by the full
    // sliceWidth, so it stays clear of the slots when the last slice is narrower.
    uint8_t* padded = scratch + static_cast<size_t>(outputs.SlotCount(program)) * sliceWidth;
    const bool avx2 = XorStepsOnAvx2();
    for (uint32_t offset = lo; offset < hi; offset += sliceWidth) {
        // The last slice may be narrower. Slots are addressed by view.width, so they simply pack
        // closer together for it.
        const uint32_t width = std::min(sliceWidth, hi - offset);
        SliceView view{scratch,         blocks.message, blocks.blockBytes, offset, width,
                       kNoMessageBlock, padded,         blocks.outputs};
        // The last block counts as zero-padded past its end.
        if (lastLength < uint64_t{offset} + width) {
            // With 100 bytes in the last block, slice [64, 128) copies 36 bytes and leaves 28
            // zero. Slice [128, 192) stays all zero, and the test skips a copy whose length would
            // wrap.
            std::memset(padded, 0, width);
            if (lastLength > offset) std::memcpy(padded, last + offset, lastLength - offset);
            // From here MessageSlice returns the padded copy for this block. In other slices the
            // index stays kNoMessageBlock and the last block is read in place.
            view.paddedIndex = static_cast<uint32_t>(blockCount - 1);
        }
        RunSlice(program, outputs, view, avx2);
    }
}

// Asks for the processor's features on each call, whereas RunSolveProgram asks once and hands the
// answer to every slice.
void RunXorSteps(const XorStep* steps, uint32_t count, const uint32_t* sources,
                 uint32_t sourcesBegin, const SliceView& view) noexcept {
    if (XorStepsOnAvx2()) {
        RunXorStepsAvx2(steps, count, sources, sourcesBegin, view);
    } else {
        RunXorStepsPortable(steps, count, sources, sourcesBegin, view);
    }
}

void RunGatherSteps(const GatherStep* steps, uint32_t count, const SliceView& view) noexcept {
    if (XorStepsOnAvx2()) {
        RunGatherStepsAvx2(steps, count, view);
    } else {
        RunGatherStepsPortable(steps, count, view);
    }
}

void RunOutputs(const ProgramOutputs& outputs, const SliceView& view) noexcept {
    if (XorStepsOnAvx2()) {
        RunOutputsAvx2(outputs, view);
    } else {
        RunOutputsPortable(outputs, view);
    }
}

}  // namespace tessera_v2
