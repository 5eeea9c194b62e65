// Packet rows of the V2 codec: which intermediate blocks make up each packet.
//
// Every block the codec hands out or takes in has a 32-bit packet id; ids
// 0..N-1 are the source blocks (the code is systematic), ids from N on the
// recovery blocks. The packet row of an id is a short list of columns: 1 to
// N/2 peel columns below N, then 1 to 3 mix columns among the E extra columns
// N..N+E-1, each part walked through a residue ring modulo a prime. The XOR of
// the intermediate blocks of the row is the packet's block, so the row and
// the bytes it produces are part of the recovery data format.
//
// Everything here is pure apart from writing its outputs: any number of
// threads may generate rows and evaluate blocks over the same read-only
// intermediate blocks at once. Evaluation allocates nothing and never throws;
// the per-thread wide-XOR switch of the GF(256) library only changes which
// kernel the set-XOR strategy reaches, never a byte.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/precode/TesseraV2Precode.h"

namespace tessera_v2 {

struct SeedProfile;

// Packet-row settings of one precode system and systematic attempt.
struct PacketRowConfig {
    uint32_t packetPeelSeed = 0;  // peel seed of every packet row's parameters
    uint32_t packetRowKind = 0;   // mix columns per row, 1..3
};

// Constants derived once per precode system so that row generation needs no
// prime search. Valid when both primes are non-zero.
struct PacketRowRuntime {
    uint32_t blockCount = 0;     // N
    uint32_t extraCount = 0;     // E
    uint32_t packetRowKind = 0;  // copy of the config's row kind
    uint16_t blockPrime = 0;     // NextPrime16(N), modulus of the peel walk
    uint16_t extraPrime = 0;     // NextPrime16(E), modulus of the mix walk

    // Fills all five fields, or zeroes them all and returns false when the
    // arguments lie outside the packet-row domain.
    bool Initialize(uint32_t blockCount, uint32_t extraCount, uint32_t rowKind) noexcept;
    bool IsValidFor(uint32_t blockCount, uint32_t extraCount, uint32_t rowKind) const noexcept;
};

// The largest packet row: 64 peel columns and 3 mix columns.
inline constexpr uint32_t kMaxPacketRowColumns = 64 + 3;

// 2 <= N <= 64000, 2 <= E <= 65521, N + E <= 65535, 1 <= row kind <= min(3, E).
bool IsPacketRowDomainValid(uint32_t blockCount, uint32_t extraCount, uint32_t rowKind) noexcept;

// Attempt-0 packet peel seed: the high half XOR the low half of
// MatrixSeedFromProfile(profile, 0, tag).
uint32_t PacketPeelSeedFromProfile(const SeedProfile& profile, uint64_t tag) noexcept;

// Seeds of systematic attempt k: the packet peel seed grows by k * 0x9E3779B9
// (mod 2^32), the matrix seed by k * 0x9E3779B97F4A7C15 (mod 2^64); nothing
// else changes.
PacketRowConfig PacketConfigForAttempt(const PacketRowConfig& config, uint32_t attempt) noexcept;
PrecodeParams PrecodeParamsForAttempt(const PrecodeParams& params, uint32_t attempt) noexcept;

// Successor of `column` (below `limit`) in the walk with `step` modulo `prime`
// that skips residues at or above `limit` (1 <= step < limit <= prime).
inline uint32_t NextPacketWalkColumn(uint32_t column, uint32_t step, uint32_t limit,
                                     uint32_t prime) noexcept {
    uint32_t next = column + step;
    if (next >= prime) next -= prime;  // column + step < 2 * prime
    if (next < limit) return next;
    // Passing the top of the ring: the first residue reached after it.
    const uint32_t gap = prime - next;
    if (step >= gap) return next + step - prime;
    return (step * 65536u - gap) % step;
}

// Writes the columns of packet row `packetId` into `columns` (room for
// kMaxPacketRowColumns) in row order and returns how many; 0 when the runtime
// is invalid or does not match N, E and the config's row kind.
uint32_t ListPacketRowColumns(uint32_t blockCount, uint32_t extraCount, uint32_t packetId,
                              const PacketRowConfig& config, const PacketRowRuntime& runtime,
                              uint32_t* columns) noexcept;

// The packet row as a new vector; empty when the runtime does not match (or,
// for GeneratePacketMatrixRow, when the domain check fails). Throws
// std::bad_alloc when the vector cannot grow.
std::vector<uint32_t> GeneratePacketMatrixRowWithRuntime(uint32_t blockCount, uint32_t extraCount,
                                                         uint32_t packetId,
                                                         const PacketRowConfig& config,
                                                         const PacketRowRuntime& runtime);
std::vector<uint32_t> GeneratePacketMatrixRow(uint32_t blockCount, uint32_t extraCount,
                                              uint32_t packetId, const PacketRowConfig& config);

// Writes the block of packet `packetId` (blockBytes bytes) into `destination`
// from the intermediate blocks (column c at offset c * blockBytes) and stores
// the number of blocks combined through `termCount` when it is given. Returns
// false, writing nothing, for a null pointer, a block size of 0 or of 2^31 and
// more, a runtime that is invalid or does not match the system and config, a
// block area or destination that would wrap the address space, or a
// destination overlapping the block area.
//
// The runtime form trusts the system to be valid; the second form builds the
// runtime itself after the domain check; EvaluatePacketBlock also requires the
// GF(256) setup and validates the system.
bool EvaluatePacketBlockForValidatedSystemWithRuntime(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    const uint8_t* blocks, uint32_t blockBytes, uint32_t packetId, uint8_t* destination,
    uint64_t* termCount = nullptr) noexcept;
bool EvaluatePacketBlockForValidatedSystem(const PrecodeSystem& system,
                                           const PacketRowConfig& config, const uint8_t* blocks,
                                           uint32_t blockBytes, uint32_t packetId,
                                           uint8_t* destination,
                                           uint64_t* termCount = nullptr) noexcept;
bool EvaluatePacketBlock(const PrecodeSystem& system, const PacketRowConfig& config,
                         const uint8_t* blocks, uint32_t blockBytes, uint32_t packetId,
                         uint8_t* destination, uint64_t* termCount = nullptr) noexcept;

// How an evaluation splits the XOR of its terms over the region operations.
// All three write the same bytes; the thresholds are fixed.
enum class PacketEvaluationStrategy : uint8_t {
    Direct,      // pairwise set, single adds, a final paired add
    SetXor,      // one multi-source set over all terms (at most 16)
    TailPaired,  // set from two peel terms, then the rest two at a time
};
PacketEvaluationStrategy SelectPacketEvaluationStrategy(uint32_t blockBytes, uint32_t termCount,
                                                        uint32_t blockCount) noexcept;

// The three strategies over a list of term blocks: `peelCount` peel blocks
// followed by `rowKind` mix blocks. Exposed so that the strategies can be
// compared with each other on the same terms.
void EvaluatePacketDirect(uint8_t* destination, const uint8_t* const* terms, uint32_t peelCount,
                          uint32_t rowKind, int bytes) noexcept;
// termCount <= 16.
void EvaluatePacketSetXor(uint8_t* destination, const uint8_t* const* terms, uint32_t termCount,
                          int bytes) noexcept;
// termCount >= 2; the first two terms are peel blocks.
void EvaluatePacketTailPaired(uint8_t* destination, const uint8_t* const* terms,
                              uint32_t termCount, int bytes) noexcept;

}  // namespace tessera_v2
