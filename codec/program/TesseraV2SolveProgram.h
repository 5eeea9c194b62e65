// A recorded solve flattened into a plain list of block steps, run over
// slices of every block narrow enough that all of them stay in the core's
// cache while the whole list runs.
//
// A replayed solve (TesseraV2SolveSchedule.h) still walks rows, projection
// bits and the residual elimination for every range, and each of its block
// operations streams whole blocks of the range from memory: a range's
// intermediate blocks are far larger than any cache, so every operation
// pays for memory again. Yet which blocks are combined, with which
// coefficients and in what order, follows from the schedule alone. So a
// program records it once, as steps over numbered slots (the intermediate
// columns and a few temporaries) and message blocks:
//   - gather steps: slot d = message block p (in increasing block order, so
//     the message is read in one sweep with its lines fetched ahead, and
//     only once);
//   - XOR steps: slot d = the XOR of some slots (d may be one of them: it is
//     read before it is written; none makes d zero);
//   - multiply steps: slot t ^= c * slot s for some slots t;
//   - scale steps: slot d = c * slot d;
// and the outputs (recovery blocks) as XORs of slots. A run then takes a
// slice of `width` bytes at one offset of every block, keeps every slot's
// slice in one compact scratch area and runs all steps over it: the message
// is read once, the outputs written once, and everything else stays in the
// cache.
//
// The program is built for the certified family over a schedule of the
// encoder's packets (ids 0 .. N - 1 in order). Its steps solve the same
// equations as the solver, so the blocks are the unique solution and equal
// the solver's byte for byte; its elimination is its own (an echelon of the
// binary residual rows, the heavy rows reduced by it, a small system for the
// open columns, then back-substitution), planned once on coefficients alone.
//
// Threads: building belongs to one thread; a built program is only read, so
// any number of threads may run it at once over their own scratch areas.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "codec/solve/TesseraV2SolveSchedule.h"

namespace tessera_v2 {

// A slice's padded copy is of no message block when the last one is whole.
inline constexpr uint32_t kNoMessageBlock = 0xFFFFFFFFu;
// Targets one multiply step adds into at most.
inline constexpr uint32_t kMaxMultiplyTargets = 16;

// slot `slot` = message block `block`.
struct GatherStep {
    uint32_t slot;
    uint32_t block;
};

// slot destination = the XOR of the slots sources[previous step's
// sourcesEnd .. sourcesEnd).
struct XorStep {
    uint32_t destination;
    uint32_t sourcesEnd;
};

// targets[previous targetsEnd .. targetsEnd) ^= coefficients[same] * slot
// source; no target is the source and no two are the same.
struct MultiplyStep {
    uint32_t source;
    uint32_t targetsEnd;
};

struct ScaleStep {
    uint32_t slot;
    uint8_t coefficient;
};

enum class StepKind : uint8_t { Gather, Xor, Multiply, Scale };

// `count` steps of one kind, the next ones of that kind's list.
struct StepRun {
    StepKind kind;
    uint32_t count;
};

// What a column's slot holds once every step ran: its value, or only
// d_c = X_c XOR b_c, b_c being its partial block after the forward pass.
// The outputs add the partial blocks of such columns in themselves while
// the partial blocks are there, so no right-hand side is read twice.
enum class ColumnEnd : uint8_t { Value, Difference };

struct SolveProgram {
    uint32_t slotCount = 0;             // the L columns (slot c is column c), then temporaries
    std::vector<ColumnEnd> columnEnds;  // per column
    // The runs before this one leave every peeled column's partial block in
    // its slot, which no run before the end of the list changes, until the
    // difference pass; the outputs take their partial share here.
    uint32_t partialRunsEnd = 0;
    std::vector<StepRun> runs;
    std::vector<GatherStep> gatherSteps;
    std::vector<XorStep> xorSteps;
    std::vector<uint32_t> xorSources;
    std::vector<MultiplyStep> multiplySteps;
    std::vector<uint32_t> multiplyTargets;
    std::vector<uint8_t> multiplyCoefficients;
    std::vector<ScaleStep> scaleSteps;

    bool Built() const noexcept { return slotCount != 0; }
};

// The outputs of a run: output i is the XOR of the slots
// columns[previous end .. ends[i]), which are its packet row's columns and,
// when some of them end as differences, a temporary slot (from the
// program's slotCount on) that the partial steps fill with those columns'
// partial blocks.
struct ProgramOutputs {
    std::vector<XorStep> partialSteps;
    std::vector<uint32_t> partialSources;
    std::vector<uint32_t> ends;
    std::vector<uint32_t> columns;

    uint32_t Count() const noexcept { return static_cast<uint32_t>(ends.size()); }
    // Slots a run needs for these outputs over `program`.
    uint32_t SlotCount(const SolveProgram& program) const noexcept {
        return program.slotCount + static_cast<uint32_t>(partialSteps.size());
    }
};

// Flattens a schedule recorded (with Success) for the encoder's packets of
// `system`. Tessera_InvalidInput when it does not apply (the mixed family, a
// schedule of other packets or not recorded); Tessera_Error when the
// schedule's residual system is not of full rank (it cannot be, once
// recorded); Tessera_OOM.
TesseraResult_t BuildSolveProgram(const PrecodeSystem& system, const SolveSchedule& schedule,
                                  SolveProgram& program) noexcept;

// The packet rows of ids firstId .. firstId + count - 1 as outputs of
// `program`. Tessera_InvalidInput for a program, runtime or config that does
// not fit; Tessera_OOM.
TesseraResult_t BuildProgramOutputs(const SolveProgram& program, const PrecodeSystem& system,
                                    const PacketRowConfig& config, const PacketRowRuntime& runtime,
                                    uint32_t firstId, uint32_t count,
                                    ProgramOutputs& outputs) noexcept;

// What a run reads and writes. Message block b starts at message + b *
// blockBytes and has blockBytes bytes, except the last, which holds the
// message's remaining bytes and counts as zero-padded; output i starts at
// outputs + i * blockBytes.
struct ProgramBlocks {
    const uint8_t* message = nullptr;
    uint64_t messageBytes = 0;
    uint32_t blockBytes = 0;
    uint8_t* outputs = nullptr;
};

// The slice width a run over blocks of bytes [lo, hi) takes for a program of
// `slotCount` slots, given the core's cache: the widest multiple of 64 (a
// cache line) whose slices of every slot fit in `cacheBytes`, at least 64,
// at most kMaxSliceWidth, and never wider than the range.
inline constexpr uint32_t kMaxSliceWidth = 1024;
uint32_t SliceWidthFor(uint32_t slotCount, uint64_t cacheBytes, uint32_t rangeBytes) noexcept;

// The cache a run's slices are sized for: this processor's second-level
// cache, or kDefaultSliceCacheBytes where it does not say.
inline constexpr uint64_t kDefaultSliceCacheBytes = 512 * 1024;
uint64_t SliceCacheBytes() noexcept;

// The bytes of scratch one run needs: every slot's slice (`slotCount`, as
// ProgramOutputs::SlotCount gives it) and one padded slice of the last
// message block.
uint64_t ProgramScratchBytes(uint32_t slotCount, uint32_t sliceWidth) noexcept;

// Runs the program over bytes [lo, hi) of every block, `sliceWidth` bytes
// at a time, in `scratch` (ProgramScratchBytes bytes): writes bytes [lo, hi)
// of every output. Allocates nothing; the multiplies need a successful
// gf256_init_(2).
void RunSolveProgram(const SolveProgram& program, const ProgramOutputs& outputs,
                     const ProgramBlocks& blocks, uint32_t lo, uint32_t hi, uint32_t sliceWidth,
                     uint8_t* scratch) noexcept;

// The run over one slice: slot s at slots + s * width, message block b from
// message + b * blockBytes + offset (`paddedBlock` in place of block
// `paddedIndex`), output i at outputs + i * blockBytes + offset.
struct SliceView {
    uint8_t* slots;
    const uint8_t* message;
    uint64_t blockBytes;
    uint32_t offset;
    uint32_t width;
    uint32_t paddedIndex;
    const uint8_t* paddedBlock;
    uint8_t* outputs;
};

// The XOR steps [first, first + count) over one slice (sources from
// `sourcesBegin`), the gather steps and the outputs, on the path the
// processor flags allow: every path writes the same bytes.
void RunXorSteps(const XorStep* steps, uint32_t count, const uint32_t* sources,
                 uint32_t sourcesBegin, const SliceView& view) noexcept;
void RunGatherSteps(const GatherStep* steps, uint32_t count, const SliceView& view) noexcept;
void RunOutputs(const ProgramOutputs& outputs, const SliceView& view) noexcept;

}  // namespace tessera_v2
