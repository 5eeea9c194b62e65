/*
 * Turns a packet id into a row of intermediate block columns and XORs those blocks into the
 * packet's bytes. A PacketRowRuntime is initialized first, from N, E and the row kind, and carries
 * the two walk primes; row listing and evaluation refuse a runtime that does not match their
 * arguments. The evaluation entry points differ in what they check beforehand, then share
 * EvaluateChecked, which lists the columns, maps them to block addresses and hands them to one of
 * three XOR strategies. The attempt functions shift the seeds when another systematic attempt is
 * used.
 */
#include "codec/precode/TesseraV2SolvePacketRows.h"

#include <new>

#include "codec/blocks/TesseraV2Ranges.h"
#include "codec/common/TesseraTools.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kMaxExtraCount = 65521;  // the largest 16-bit prime
constexpr uint32_t kMaxRowKind = 3;
constexpr uint32_t kMaxSetXorTerms = 16;
constexpr uint32_t kMaxBlockBytes = 0x7FFFFFFFu;  // the region kernels take int counts

// Both steps are odd, so different 32-bit attempts give different seeds even after the sum wraps.
constexpr uint64_t kMatrixSeedAttemptStep = 0x9E3779B97F4A7C15ULL;
constexpr uint32_t kPacketSeedAttemptStep = 0x9E3779B9u;

// Thresholds of the evaluation strategies.
constexpr uint32_t kDirectAboveBlockBytes = 32768;
constexpr uint32_t kDirectUpToTerms = 5;
constexpr uint32_t kSetXorMinBlockBytes = 1280;
// Must not exceed kMaxSetXorTerms, the size of the source array; longer rows would fall back to
// the tail-paired form.
constexpr uint32_t kSetXorMaxTerms = 16;
constexpr uint32_t kSetXorMinBlockCount = 10000;

// The primes are tested as well as the counts, because a default runtime would otherwise match a
// request whose counts and row kind are all zero.
bool RuntimeMatches(const PacketRowRuntime& runtime, uint32_t blockCount, uint32_t extraCount,
                    uint32_t rowKind) {
    return runtime.blockPrime != 0 && runtime.extraPrime != 0 &&
           runtime.blockCount == blockCount && runtime.extraCount == extraCount &&
           runtime.packetRowKind == rowKind;
}

// E of a system, summed in 64 bits: a corrupt system must not wrap into a
// small count.
uint64_t ExtraCountOf(const PrecodeParams& params) {
    // Widening the first operand makes the whole sum 64-bit.
    return static_cast<uint64_t>(params.denseCount) + params.binaryCount + params.heavyCount;
}

// Writes the row's columns; the runtime must match (checked by the callers).
uint32_t WriteRowColumns(uint32_t blockCount, uint32_t extraCount, uint32_t packetId,
                         const PacketRowConfig& config, const PacketRowRuntime& runtime,
                         uint32_t* columns) {
    // The 16-bit casts lose nothing: a matching runtime from Initialize limits N to 64000 and E to
    // 65521.
    tessera::PeelRowParameters row;
    row.Initialize(packetId, config.packetPeelSeed, static_cast<uint16_t>(blockCount),
                   static_cast<uint16_t>(extraCount));
    uint32_t count = 0;
    uint32_t peel = row.peelFirst;
    columns[count++] = peel;
    for (uint32_t i = 1; i < row.peelCount; ++i) {
        // The walk skips residues from N up to the prime. With N = 10 and prime 11, column 7 and
        // step 3 reach 10, which is no column, so the walk goes on to 13 - 11 = 2. A repeated
        // column would cancel itself in the XOR.
        peel = NextPacketWalkColumn(peel, row.peelStep, blockCount, runtime.blockPrime);
        columns[count++] = peel;
    }
    uint32_t mix = row.mixFirst;
    // The mix walk runs over 0..E-1 and is shifted past the peel columns, so with N = 1000 a mix
    // value of 7 becomes column 1007.
    columns[count++] = blockCount + mix;
    for (uint32_t i = 1; i < config.packetRowKind; ++i) {
        mix = NextPacketWalkColumn(mix, row.mixStep, extraCount, runtime.extraPrime);
        columns[count++] = blockCount + mix;
    }
    return count;
}

// Shared end of the three evaluation entry points. Every check comes before the first write, so a
// false result leaves both destination and termCount untouched.
bool EvaluateChecked(const PrecodeSystem& system, const PacketRowConfig& config,
                     const PacketRowRuntime& runtime, const uint8_t* blocks, uint32_t blockBytes,
                     uint32_t packetId, uint8_t* destination, uint64_t* termCount) {
    if (blocks == nullptr || destination == nullptr) return false;
    if (blockBytes == 0 || blockBytes > kMaxBlockBytes) return false;
    const uint64_t extraCount = ExtraCountOf(system.params);
    // Must precede the casts to 32 bits below, which could otherwise cut a huge count down to one
    // that matches the runtime.
    if (extraCount > UINT32_MAX) return false;
    const uint32_t blockCount = system.params.blockCount;
    if (!RuntimeMatches(runtime, blockCount, static_cast<uint32_t>(extraCount),
                        config.packetRowKind)) {
        return false;
    }
    // N and E are 32-bit and a block is below 2^31 bytes: no 64-bit overflow.
    const uint64_t areaBytes = (blockCount + extraCount) * blockBytes;
    // The strategies write destination in several passes while still reading terms, so an overlap
    // would corrupt blocks not yet added. The wrap tests come first, so the overlap test sees only
    // ranges that do not wrap.
    if (RangeWraps(destination, blockBytes) || RangeWraps(blocks, areaBytes) ||
        RangesOverlap(destination, blockBytes, blocks, areaBytes)) {
        return false;
    }

    uint32_t columns[kMaxPacketRowColumns];
    const uint32_t count = WriteRowColumns(blockCount, static_cast<uint32_t>(extraCount),
                                           packetId, config, runtime, columns);
    const uint8_t* terms[kMaxPacketRowColumns];
    for (uint32_t i = 0; i < count; ++i) {
        // The offset needs 64 bits: column 60000 with blocks of 100000 bytes starts at 6000000000,
        // beyond the 32-bit range.
        terms[i] = blocks + static_cast<uint64_t>(columns[i]) * blockBytes;
    }
    // The mix columns are the last packetRowKind entries of the row, so 8 terms with kind 3 leave
    // 5 peel terms. At least one peel and one mix term exist, which gives each strategy the two
    // terms it starts from.
    const uint32_t peelCount = count - config.packetRowKind;
    const int bytes = static_cast<int>(blockBytes);
    switch (SelectPacketEvaluationStrategy(blockBytes, count, blockCount)) {
        case PacketEvaluationStrategy::Direct:
            EvaluatePacketDirect(destination, terms, peelCount, config.packetRowKind, bytes);
            break;
        case PacketEvaluationStrategy::SetXor:
            EvaluatePacketSetXor(destination, terms, count, bytes);
            break;
        case PacketEvaluationStrategy::TailPaired:
            EvaluatePacketTailPaired(destination, terms, count, bytes);
            break;
    }
    if (termCount != nullptr) *termCount = count;
    return true;
}

// The runtime of a system after the domain check; invalid (all zero) when
// the system or config lies outside the domain.
PacketRowRuntime RuntimeForSystem(const PrecodeSystem& system, const PacketRowConfig& config) {
    PacketRowRuntime runtime;
    const uint64_t extraCount = ExtraCountOf(system.params);
    if (extraCount <= UINT32_MAX) {
        // The result can be ignored, since a failed Initialize leaves the runtime zeroed and
        // EvaluateChecked then rejects it.
        runtime.Initialize(system.params.blockCount, static_cast<uint32_t>(extraCount),
                           config.packetRowKind);
    }
    return runtime;
}

}  // namespace

bool IsPacketRowDomainValid(uint32_t blockCount, uint32_t extraCount, uint32_t rowKind) noexcept {
    if (blockCount < kPrecodeMinBlockCount || blockCount > kPrecodeMaxBlockCount) return false;
    if (extraCount < 2 || extraCount > kMaxExtraCount) return false;
    // The separate limits are not enough: N = 64000 and E = 2000 pass both, but N = 64000 leaves
    // room for only 1535 extra columns.
    if (static_cast<uint64_t>(blockCount) + extraCount > kMaxPrecodeColumns) return false;
    // The mix walk needs as many different columns as the row kind, so E = 2 rules out kind 3.
    return rowKind >= 1 && rowKind <= kMaxRowKind && rowKind <= extraCount;
}

bool PacketRowRuntime::Initialize(uint32_t n, uint32_t e, uint32_t rowKind) noexcept {
    *this = PacketRowRuntime{};
    // The reset above comes before this check, so a failed call on a runtime already in use cannot
    // leave the old primes valid.
    if (!IsPacketRowDomainValid(n, e, rowKind)) return false;
    const uint16_t nPrime = tessera::NextPrime16(static_cast<uint16_t>(n));
    const uint16_t ePrime = tessera::NextPrime16(static_cast<uint16_t>(e));
    // A zero prime marks a runtime as invalid, so it counts as failure here and no field is filled
    // until both primes are known.
    if (nPrime == 0 || ePrime == 0) return false;
    blockCount = n;
    extraCount = e;
    packetRowKind = rowKind;
    blockPrime = nPrime;
    extraPrime = ePrime;
    return true;
}

bool PacketRowRuntime::IsValidFor(uint32_t n, uint32_t e, uint32_t rowKind) const noexcept {
    return RuntimeMatches(*this, n, e, rowKind);
}

uint32_t PacketPeelSeedFromProfile(const SeedProfile& profile, uint64_t tag) noexcept {
    const uint64_t seed = MatrixSeedFromProfile(profile, 0, tag);
    // Folding lets both halves affect the result: a seed of 0x0000000500000003 gives 5 XOR 3 = 6.
    return static_cast<uint32_t>(seed >> 32) ^ static_cast<uint32_t>(seed);
}

// Expects the attempt-0 config, because the step is added to whatever seed is passed in; shifting
// an already shifted config adds the attempts together. Attempt 2 adds 0x3C6EF372, which is twice
// the step modulo 2^32, and attempt 0 changes nothing.
PacketRowConfig PacketConfigForAttempt(const PacketRowConfig& config, uint32_t attempt) noexcept {
    PacketRowConfig result = config;
    result.packetPeelSeed = config.packetPeelSeed + attempt * kPacketSeedAttemptStep;
    return result;
}

// Also starts from the attempt-0 params. Use the same attempt number as for
// PacketConfigForAttempt, or the matrix and the packet rows belong to different attempts.
PrecodeParams PrecodeParamsForAttempt(const PrecodeParams& params, uint32_t attempt) noexcept {
    PrecodeParams result = params;
    result.matrixSeed = params.matrixSeed + static_cast<uint64_t>(attempt) * kMatrixSeedAttemptStep;
    return result;
}

uint32_t ListPacketRowColumns(uint32_t blockCount, uint32_t extraCount, uint32_t packetId,
                              const PacketRowConfig& config, const PacketRowRuntime& runtime,
                              uint32_t* columns) noexcept {
    // On a mismatch the columns array is left unwritten, so callers must go by the returned count.
    if (!RuntimeMatches(runtime, blockCount, extraCount, config.packetRowKind)) return 0;
    return WriteRowColumns(blockCount, extraCount, packetId, config, runtime, columns);
}

std::vector<uint32_t> GeneratePacketMatrixRowWithRuntime(uint32_t blockCount, uint32_t extraCount,
                                                         uint32_t packetId,
                                                         const PacketRowConfig& config,
                                                         const PacketRowRuntime& runtime) {
    uint32_t columns[kMaxPacketRowColumns];
    const uint32_t count =
        ListPacketRowColumns(blockCount, extraCount, packetId, config, runtime, columns);
    // A count of 0 makes both iterators equal, which turns a mismatch into an empty vector without
    // reading the unset array.
    return std::vector<uint32_t>(columns, columns + count);
}

std::vector<uint32_t> GeneratePacketMatrixRow(uint32_t blockCount, uint32_t extraCount,
                                              uint32_t packetId, const PacketRowConfig& config) {
    PacketRowRuntime runtime;
    // Runs the prime search on each call; callers listing many rows should keep one runtime and
    // use the form above.
    if (!runtime.Initialize(blockCount, extraCount, config.packetRowKind)) return {};
    return GeneratePacketMatrixRowWithRuntime(blockCount, extraCount, packetId, config, runtime);
}

bool EvaluatePacketBlockForValidatedSystemWithRuntime(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    const uint8_t* blocks, uint32_t blockBytes, uint32_t packetId, uint8_t* destination,
    uint64_t* termCount) noexcept {
    return EvaluateChecked(system, config, runtime, blocks, blockBytes, packetId, destination,
                           termCount);
}

bool EvaluatePacketBlockForValidatedSystem(const PrecodeSystem& system,
                                           const PacketRowConfig& config, const uint8_t* blocks,
                                           uint32_t blockBytes, uint32_t packetId,
                                           uint8_t* destination, uint64_t* termCount) noexcept {
    // A system outside the packet-row domain yields a zeroed runtime, which makes the next call
    // return false.
    const PacketRowRuntime runtime = RuntimeForSystem(system, config);
    return EvaluateChecked(system, config, runtime, blocks, blockBytes, packetId, destination,
                           termCount);
}

bool EvaluatePacketBlock(const PrecodeSystem& system, const PacketRowConfig& config,
                         const uint8_t* blocks, uint32_t blockBytes, uint32_t packetId,
                         uint8_t* destination, uint64_t* termCount) noexcept {
    if (gf256_init_(2) != 0) return false;
    const PacketRowRuntime runtime = RuntimeForSystem(system, config);
    // The function is noexcept, so an allocation failure escaping from validation would end the
    // program; it is reported as false instead.
    try {
        if (!ValidatePrecodeSystem(system)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return EvaluateChecked(system, config, runtime, blocks, blockBytes, packetId, destination,
                           termCount);
}

// The Direct test comes first and overrides the others. With 12 terms and N = 20000, blocks of
// 4096 bytes select SetXor and blocks of 65536 bytes select Direct; at N = 5000 the 4096-byte case
// becomes TailPaired. A block of exactly 32768 bytes is not yet above the Direct limit.
PacketEvaluationStrategy SelectPacketEvaluationStrategy(uint32_t blockBytes, uint32_t termCount,
                                                        uint32_t blockCount) noexcept {
    if (blockBytes > kDirectAboveBlockBytes || termCount <= kDirectUpToTerms) {
        return PacketEvaluationStrategy::Direct;
    }
    if (blockBytes >= kSetXorMinBlockBytes && termCount <= kSetXorMaxTerms &&
        blockCount >= kSetXorMinBlockCount) {
        return PacketEvaluationStrategy::SetXor;
    }
    return PacketEvaluationStrategy::TailPaired;
}

// Needs at least one peel block and a row kind of 1 to 3. For example, 5 peel blocks with kind 1
// run as set(p0, p1), add p2, add p3, add2(p4, m0).
void EvaluatePacketDirect(uint8_t* destination, const uint8_t* const* terms, uint32_t peelCount,
                          uint32_t rowKind, int bytes) noexcept {
    const uint8_t* const* peel = terms;
    const uint8_t* const* mix = terms + peelCount;
    // A lone peel block has no peel partner, so the first mix block joins the opening set; kind 1
    // is then complete.
    if (peelCount == 1) {
        gf256_addset_mem(destination, peel[0], mix[0], bytes);
        if (rowKind == 2) gf256_add_mem(destination, mix[1], bytes);
        if (rowKind == 3) gf256_add2_mem(destination, mix[1], mix[2], bytes);
        return;
    }
    gf256_addset_mem(destination, peel[0], peel[1], bytes);
    // Kind 1 pairs its last peel block with the mix block; kinds 2 and 3
    // pair the last two mix blocks.
    const uint32_t singlePeelEnd = (rowKind == 1 && peelCount >= 3) ? peelCount - 1 : peelCount;
    for (uint32_t i = 2; i < singlePeelEnd; ++i) gf256_add_mem(destination, peel[i], bytes);
    switch (rowKind) {
        case 1:
            // With only two peel blocks, the last one is already in the opening set, and pairing
            // it again would cancel it out of the result.
            if (peelCount >= 3) {
                gf256_add2_mem(destination, peel[peelCount - 1], mix[0], bytes);
            } else {
                gf256_add_mem(destination, mix[0], bytes);
            }
            break;
        case 2:
            gf256_add2_mem(destination, mix[0], mix[1], bytes);
            break;
        default:
            gf256_add_mem(destination, mix[0], bytes);
            gf256_add2_mem(destination, mix[1], mix[2], bytes);
            break;
    }
}

void EvaluatePacketSetXor(uint8_t* destination, const uint8_t* const* terms, uint32_t termCount,
                          int bytes) noexcept {
    if (termCount > kMaxSetXorTerms) {
        // Never chosen by the selector; keeps the fixed array in bounds.
        EvaluatePacketTailPaired(destination, terms, termCount, bytes);
        return;
    }
    const void* sources[kMaxSetXorTerms];
    // The pointers are copied because an array of byte pointers does not convert to the array of
    // void pointers passed below.
    for (uint32_t i = 0; i < termCount; ++i) sources[i] = terms[i];
    gf256_addset_multi_mem(destination, sources, static_cast<int>(termCount), bytes);
}

void EvaluatePacketTailPaired(uint8_t* destination, const uint8_t* const* terms,
                              uint32_t termCount, int bytes) noexcept {
    // The opening set overwrites destination, so its old contents do not matter.
    gf256_addset_mem(destination, terms[0], terms[1], bytes);
    uint32_t i = 2;
    // Stops while a full pair remains: 7 terms give pairs (2,3) and (4,5) and leave term 6 for the
    // single add, while 8 terms leave nothing over.
    for (; i + 1 < termCount; i += 2) gf256_add2_mem(destination, terms[i], terms[i + 1], bytes);
    if (i < termCount) gf256_add_mem(destination, terms[i], bytes);
}

}  // namespace tessera_v2
