// The codec object: construction, the allocation gate, its two allocations
// and the code shape chosen at every initialisation.

#include "codec/firstgen/TesseraCodec.h"

#include <cstring>

#include "codec/common/TesseraMatrix.h"
#include "codec/common/TesseraMemory.h"
#include "codec/firstgen/TesseraFirstGenerationSeeds.h"
#include "galois/gf256.h"

namespace tessera {

namespace {

// Counts up to this fit `uint16_t` and leave `kNoIndex` (0xFFFF) free to mean no entry.
constexpr uint16_t kMaxBlockCount = 64000;
constexpr uint16_t kMaxDenseCount = 500;

uint64_t RoundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Gives 8 for 5 and 1 for 0; n must not exceed 2^31, the largest power p can hold.
uint32_t NextPowerOfTwo(uint32_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

Codec::Codec() noexcept = default;

Codec::~Codec() {
    FreeWorkspace();
    FreeMatrix();
    FreeInput();
}

// Nothing is checked here: a dense count of 0 or above 500 is refused later by `ChooseCodeShape`.
void Codec::OverrideSeeds(uint16_t dense, uint16_t peel, uint16_t denseSeedValue) noexcept {
    denseCount = dense;
    peelSeed = peel;
    denseSeed = denseSeedValue;
    seedsOverridden = 1;
}

// A budget of 2 lets two allocations through and refuses the third; a negative budget never counts
// down. Callers ask only when they are about to allocate, so reusing a buffer costs nothing.
bool Codec::TestingAllowAllocation() noexcept {
    if (allocationBudget == 0) {
        return false;
    }
    if (allocationBudget > 0) {
        --allocationBudget;
    }
    return true;
}

// Leaves `ownedInputBytes` at 0, which marks the pointer as borrowed. Any owned buffer is released
// first, so `data` must not point into it.
void Codec::SetInput(const void* data) noexcept {
    FreeInput();
    input = static_cast<const uint8_t*>(data);
}

bool Codec::AllocateInput() noexcept {
    // Room for the N message blocks plus the extra rows, each a full block, so the block count,
    // block size and `extraCount` must be set beforehand.
    const uint64_t needed = (static_cast<uint64_t>(blockCount) + extraCount) * blockBytes;
    if (ownedInputBytes >= needed && input != nullptr) {
        return true;
    }
    FreeInput();
    if (!TestingAllowAllocation()) {
        return false;
    }
    void* buffer = SIMDSafeAllocate(needed);
    if (buffer == nullptr) {
        return false;
    }
    input = static_cast<const uint8_t*>(buffer);
    ownedInputBytes = needed;
    return true;
}

// A non-zero `ownedInputBytes` is the sign of ownership; a borrowed message is only forgotten.
void Codec::FreeInput() noexcept {
    if (ownedInputBytes != 0) {
        SIMDSafeFree(const_cast<uint8_t*>(input));
        ownedInputBytes = 0;
    }
    input = nullptr;
}

bool Codec::AllocateWorkspace() noexcept {
    const uint32_t n = blockCount;
    const uint32_t rows = n + extraCount;
    workspaceBlocks = n + mixCount + 1u;
    // Only this offset needs rounding before the record arrays: `PeelRow` comes first, and the
    // arrays after it hold nothing wider than `uint16_t`.
    const uint64_t blocksBytes = RoundUp8(static_cast<uint64_t>(workspaceBlocks) * blockBytes);
    const uint64_t rowsAt = blocksBytes;
    const uint64_t columnsAt = rowsAt + sizeof(PeelRow) * static_cast<uint64_t>(rows);
    const uint64_t refsAt = columnsAt + sizeof(PeelColumn) * static_cast<uint64_t>(n);
    const uint64_t stackAt = refsAt + sizeof(PeelRefs) * static_cast<uint64_t>(n);
    const uint64_t originalAt = stackAt + sizeof(PeelAvalancheFrame) * static_cast<uint64_t>(n);
    const uint64_t marksAt = originalAt + sizeof(uint16_t) * static_cast<uint64_t>(n);
    uint64_t end = marksAt + n + extraCount;
    uint64_t tableAt = 0;
    uint32_t capacity = 0;
    if (packetRecordLimit != 0) {
        // The byte marks can end at an odd offset, while the packet records begin with 64-bit
        // fingerprints.
        tableAt = RoundUp8(end);
        // At least twice the record limit, so a table filled to the limit is at most half full: a
        // limit of 1100 gives 4096 slots.
        capacity = NextPowerOfTwo(2 * packetRecordLimit);
        end = tableAt + sizeof(ReceivedPacketRecord) * static_cast<uint64_t>(capacity);
    }
    const bool reused = workspace != nullptr && workspaceBytes >= end;
    if (!reused) {
        FreeWorkspace();
        if (!TestingAllowAllocation()) {
            return false;
        }
        workspace = static_cast<uint8_t*>(SIMDSafeAllocate(end));
        if (workspace == nullptr) {
            return false;
        }
        workspaceBytes = end;
    }
    // The offsets depend on the current counts, so the pointers are set again even when the
    // allocation is reused. This also has to follow `FreeWorkspace`, which clears them and the
    // table fields.
    peelRows = reinterpret_cast<PeelRow*>(workspace + rowsAt);
    peelColumns = reinterpret_cast<PeelColumn*>(workspace + columnsAt);
    columnRefs = reinterpret_cast<PeelRefs*>(workspace + refsAt);
    avalancheStack = reinterpret_cast<PeelAvalancheFrame*>(workspace + stackAt);
    originalRow = reinterpret_cast<uint16_t*>(workspace + originalAt);
    reconstructMarks = workspace + marksAt;
    packetTableCapacity = capacity;
    packetRecordCount = 0;
    packetTable = capacity != 0 ? reinterpret_cast<ReceivedPacketRecord*>(workspace + tableAt)
                                : nullptr;
    // A reused workspace still holds bytes from its earlier use, which could pass for packets
    // already received.
    if (reused && packetTable != nullptr) {
        std::memset(packetTable, 0, sizeof(ReceivedPacketRecord) * capacity);
    }
    // Peeling starts from columns with no users, no mark and no original row. The blocks, peel
    // rows and reconstruct marks are not cleared here.
    for (uint32_t c = 0; c < n; ++c) {
        columnRefs[c].count = 0;
        peelColumns[c].weight2 = 0;
        peelColumns[c].mark = kUnmarked;
        originalRow[c] = kNoIndex;
    }
    return true;
}

void Codec::FreeWorkspace() noexcept {
    SIMDSafeFree(workspace);
    workspace = nullptr;
    workspaceBytes = 0;
    peelRows = nullptr;
    peelColumns = nullptr;
    columnRefs = nullptr;
    avalancheStack = nullptr;
    originalRow = nullptr;
    reconstructMarks = nullptr;
    // Points into the workspace, so it must not outlive it.
    solvedRowTail = nullptr;
    packetTable = nullptr;
    packetTableCapacity = 0;
    packetRecordCount = 0;
}

// Runs after peeling, because `deferCount` sets the matrix width. One allocation holds the peel
// bit rows, the elimination bit rows, the heavy byte rows and three index arrays, in that order.
bool Codec::AllocateMatrix() noexcept {
    const uint32_t columns = static_cast<uint32_t>(deferCount) + mixCount;
    gePitch = (columns + 63) / 64;
    geRows = static_cast<uint32_t>(extraCount) + deferCount + denseCount + 1;
    geColumns = columns;
    heavyColumns = mixCount < kHeavyColumnLimit ? mixCount : kHeavyColumnLimit;
    // A multiple of 4 with at least 3 spare bytes per row: 16 columns give 20, 18 give 24.
    heavyPitch = (heavyColumns + 6) & ~3u;
    // Extra rows get byte rows too, placed ahead of the heavy ones, as `HeavyRow` and `IsHeavyRow`
    // expect.
    heavyRows = static_cast<uint32_t>(extraCount) + kHeavyRowCount;
    firstHeavyColumn = columns - heavyColumns;
    const uint32_t indexEntries = static_cast<uint32_t>(extraCount) + columns;

    const uint64_t peelWords = static_cast<uint64_t>(blockCount) * gePitch;
    const uint64_t geWords = static_cast<uint64_t>(geRows) * gePitch;
    const uint64_t heavyAt = (peelWords + geWords) * 8;
    const uint64_t pivotsAt = RoundUp8(heavyAt + static_cast<uint64_t>(heavyRows) * heavyPitch);
    const uint64_t rowValueAt = pivotsAt + 2 * static_cast<uint64_t>(indexEntries);
    const uint64_t columnBlockAt = rowValueAt + 2 * static_cast<uint64_t>(indexEntries);
    const uint64_t end = columnBlockAt + 2 * static_cast<uint64_t>(columns);

    if (matrixAllocation == nullptr || matrixBytes < end) {
        FreeMatrix();
        if (!TestingAllowAllocation()) {
            return false;
        }
        matrixAllocation = static_cast<uint64_t*>(SIMDSafeAllocate(end));
        if (matrixAllocation == nullptr) {
            return false;
        }
        matrixBytes = end;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(matrixAllocation);
    geMatrix = matrixAllocation + peelWords;
    heavyMatrix = bytes + heavyAt;
    pivots = reinterpret_cast<uint16_t*>(bytes + pivotsAt);
    geRowValue = reinterpret_cast<uint16_t*>(bytes + rowValueAt);
    geColumnBlock = reinterpret_cast<uint16_t*>(bytes + columnBlockAt);
    // The peel rows lie directly before the elimination rows, so one memset clears both.
    // Elimination rows from index `geColumns` on, the byte rows and the index arrays keep old
    // contents and must be written before they are read.
    const uint32_t zeroedRows = geRows < geColumns ? geRows : geColumns;
    std::memset(matrixAllocation, 0, (peelWords + static_cast<uint64_t>(zeroedRows) * gePitch) * 8);
    return true;
}

// The other pointers lead into this single allocation, so they are only cleared.
void Codec::FreeMatrix() noexcept {
    SIMDSafeFree(matrixAllocation);
    matrixAllocation = nullptr;
    geMatrix = nullptr;
    matrixBytes = 0;
    heavyMatrix = nullptr;
    pivots = nullptr;
    geRowValue = nullptr;
    geColumnBlock = nullptr;
}

TesseraResult_t Codec::ChooseCodeShape(uint64_t messageBytes, uint32_t bytes,
                                       bool seedsGiven) noexcept {
    // The last test refuses block sizes above 2^31 - 1, which would turn negative in the `int`
    // lengths passed to the gf256 routines.
    if (messageBytes == 0 || bytes == 0 || static_cast<int32_t>(bytes) < 0) {
        return Tessera_InvalidInput;
    }
    // Rounds up without adding to `messageBytes`, which could overflow: 1001 bytes in blocks of
    // 100 give 10 + 1 = 11.
    const uint64_t n = messageBytes / bytes + (messageBytes % bytes != 0 ? 1 : 0);
    if (n <= 1) {
        return Tessera_BadInput_SmallN;
    }
    if (n > kMaxBlockCount) {
        return Tessera_BadInput_LargeN;
    }
    blockBytes = bytes;
    blockCount = static_cast<uint16_t>(n);
    // Column walks step modulo this prime and skip values at or above N, so a step that is not a
    // multiple of it can reach every column.
    blockNextPrime = NextPrime16(blockCount);
    if (!seedsGiven) {
        denseCount = GetDenseCount(blockCount);
        denseSeed = useFixedUpSeeds != 0 ? tessera::GetDenseSeed(blockCount, denseCount)
                                         : GetDenseSeedPreFixup(blockCount, denseCount);
        // The shared tables' peel seed, unless this generation needs another
        // one to solve this count's code.
        peelSeed = GetFirstGenerationPeelSeed(blockCount, useFixedUpSeeds != 0);
    }
    // Covers overridden counts as well as table ones. Unlike the earlier refusals, this one comes
    // after the block size, block count and seeds have been replaced.
    if (denseCount < 1 || denseCount > kMaxDenseCount) {
        return Tessera_InvalidInput;
    }
    mixCount = static_cast<uint16_t>(denseCount + kHeavyRowCount);
    mixNextPrime = NextPrime16(mixCount);
    solvedRowHead = kNoIndex;
    solvedRowTail = nullptr;
    deferredRowHead = kNoIndex;
    deferredColumnHead = kNoIndex;
    deferCount = 0;
    return Tessera_Success;
}

TesseraResult_t Codec::ChooseMatrix(uint64_t messageBytes, uint32_t bytes) noexcept {
    const bool given = seedsOverridden != 0;
    // Cleared before the choice is made, so an override is used up even when the call fails.
    seedsOverridden = 0;
    return ChooseCodeShape(messageBytes, bytes, given);
}

// `extraCount` enters the buffer sizes, so this has to run before the allocations that depend on
// it. The peeling lists and `deferCount` are reset by `ChooseCodeShape` instead.
void Codec::ResetProgress(uint16_t extraRows) noexcept {
    poisoned = 0;
    extraCount = extraRows;
    rowCount = 0;
    solved = 0;
    recoveryBuilt = 0;
}

// --- Rows --------------------------------------------------------------------

void Codec::GetMixColumns(const PeelRowParameters& params, uint16_t mix[3]) const noexcept {
    // Walks modulo the prime and skips values that are not mix columns. With `mixCount` 10, prime
    // 11, first 9 and step 1, the walk passes over 10 and gives 9, 0, 1. A step of 0 would repeat
    // the first column.
    uint32_t m = params.mixFirst;
    mix[0] = static_cast<uint16_t>(m);
    for (int k = 1; k < 3; ++k) {
        do {
            m = (m + params.mixStep) % mixNextPrime;
        } while (m >= mixCount);
        mix[k] = static_cast<uint16_t>(m);
    }
}

void Codec::SetFromInput(uint8_t* dst, uint32_t row) const noexcept {
    const uint32_t n = InputBytes(row);
    std::memcpy(dst, InputBlock(row), n);
    // Only the last message block can be short; padding it with zeros makes it a full block
    // without reading past the message.
    if (n < blockBytes) {
        std::memset(dst + n, 0, blockBytes - n);
    }
}

// A short last block needs no padding here, since XOR with zero bytes would leave the rest of
// `dst` unchanged.
void Codec::AddInput(uint8_t* dst, uint32_t row) const noexcept {
    gf256_add_mem(dst, InputBlock(row), static_cast<int>(InputBytes(row)));
}

// The intermediate blocks must already be solved. XOR works byte by byte, so a `bytes` below the
// block size yields a correct prefix of the block.
void Codec::WriteRowEquation(uint32_t packetId, uint8_t* destination,
                             uint32_t bytes) const noexcept {
    PeelRowParameters params;
    params.Initialize(packetId, peelSeed, blockCount, mixCount);
    uint16_t mix[3];
    GetMixColumns(params, mix);
    const int n = static_cast<int>(bytes);
    // Overwrites `destination` with the first two mix blocks, so it need not be cleared first. Mix
    // columns lie after the N peel columns, hence the `blockCount` offset.
    gf256_addset_mem(destination, Block(blockCount + mix[0]), Block(blockCount + mix[1]), n);
    gf256_add_mem(destination, Block(blockCount + mix[2]), n);
    ForEachPeelColumn(params, [&](uint16_t column) { gf256_add_mem(destination, Block(column), n); });
}

}  // namespace tessera
