// Part of TesseraV2Solve.h.
// VerifyPrecodeSolution: the independent check that a set of intermediate
// blocks satisfies every equation of a system and every given packet.
#include <cstring>
#include <vector>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/precode/TesseraV2GF16.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec/solve/TesseraV2SolveWork.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// Equals the largest int, so casting a block size to int for the gf256 calls cannot turn it
// negative.
constexpr uint32_t kMaxBlockBytes = 0x7FFFFFFFu;

// Evaluates one equation at a time over blocks it does not own. Every check shares the single
// scratch block and clears it first, so checks can run in any order but not concurrently on one
// checker.
class SolutionChecker {
public:
    SolutionChecker(const uint8_t* blocks, uint32_t blockBytes)
        : blocks_(blocks), bytes_(blockBytes), scratch_(blockBytes) {}

    // The XOR of the listed blocks equals `expected` (zero when null).
    template <typename Columns>
    bool XorEquals(const Columns& columns, const uint8_t* expected) {
        // Starting from zero makes the sum independent of the previous check. A column listed
        // twice cancels itself: {4, 9, 4} leaves only block 9.
        std::memset(scratch_.data(), 0, bytes_);
        for (const uint32_t column : columns) {
            gf256_add_mem(scratch_.data(), Block(column), static_cast<int>(bytes_));
        }
        // With an empty column list the scratch is still zero, so the row holds when nothing is
        // expected or the expected block is itself all zero.
        if (expected == nullptr) return IsZeroBlock(scratch_.data(), bytes_);
        return std::memcmp(scratch_.data(), expected, bytes_) == 0;
    }

    // Sum over all columns of coefficient(c) * X_c is zero, GF(256)
    // coefficients applied to every byte.
    template <typename Coefficient>
    bool ByteRowIsZero(uint32_t columnCount, Coefficient coefficient) {
        std::memset(scratch_.data(), 0, bytes_);
        for (uint32_t c = 0; c < columnCount; ++c) {
            const uint8_t value = coefficient(c);
            // Multiplying by 1 changes nothing, so a plain XOR does; a coefficient of 0
            // contributes nothing and its block is not read.
            if (value == 1) {
                gf256_add_mem(scratch_.data(), Block(c), static_cast<int>(bytes_));
            } else if (value != 0) {
                gf256_muladd_mem(scratch_.data(), value, Block(c), static_cast<int>(bytes_));
            }
        }
        return IsZeroBlock(scratch_.data(), bytes_);
    }

    // The same with GF(2^16) coefficients on 16-bit words.
    template <typename Coefficient>
    bool WordRowIsZero(uint32_t columnCount, Coefficient coefficient) {
        std::memset(scratch_.data(), 0, bytes_);
        for (uint32_t c = 0; c < columnCount; ++c) {
            // A multiply-add that reports failure fails the whole row, since the sum would then
            // lack a term.
            if (!GF16MulAddMem(scratch_.data(), coefficient(c), Block(c), bytes_)) return false;
        }
        return IsZeroBlock(scratch_.data(), bytes_);
    }

private:
    const uint8_t* Block(uint32_t column) const {
        // The product is widened before multiplying: column 70000 with 65536-byte blocks starts at
        // byte 4587520000, past the 32-bit range.
        return blocks_ + static_cast<uint64_t>(column) * bytes_;
    }

    const uint8_t* blocks_;
    uint32_t bytes_;
    std::vector<uint8_t> scratch_;
};

// Checks the rows that carry field coefficients, each over all columns, stopping at the first one
// that does not sum to zero. Family 0 computes its coefficients from the parameters; otherwise
// they come from the mixed table, which the caller must already have found to be non-null.
bool HeavyRowsHold(const PrecodeSystem& system, uint32_t columnCount, SolutionChecker& checker) {
    const PrecodeParams& params = system.params;
    if (params.coefficientFamily == 0) {
        for (uint32_t h = 0; h < params.heavyCount; ++h) {
            if (!checker.ByteRowIsZero(columnCount, [&](uint32_t c) {
                    return HeavyCoefficientForParams(params, h, c);
                })) {
                return false;
            }
        }
        return true;
    }
    const MixedCoefficientRows* rows = GetMixedCoefficientRows();
    for (uint32_t h = 0; h < ActiveMixedGF256Rows(); ++h) {
        if (!checker.ByteRowIsZero(columnCount, [&](uint32_t c) {
                return rows->byteRows[h][ActiveMixedCoefficientResidue(c)];
            })) {
            return false;
        }
    }
    // The word rows reduce the column with a different residue function from the byte rows, so the
    // two lookups are not interchangeable.
    for (uint32_t w = 0; w < ActiveMixedGF16Rows(); ++w) {
        if (!checker.WordRowIsZero(columnCount, [&](uint32_t c) {
                return rows->wordRows[w][ActiveMixedExtensionCoefficientResidue(c)];
            })) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Rejects unusable arguments first, then prepares the field arithmetic, and only then reads
// blocks. False covers both bad input and a wrong solution, so a caller cannot tell them apart.
// The caller must supply N + E consecutive blocks, as their total size is not a parameter and is
// not checked. With no packets, only the system's own equations are tested.
bool VerifyPrecodeSolution(const PrecodeSystem& system, const PacketRowConfig& config,
                           std::span<const SolvePacket> packets, const uint8_t* blocks,
                           uint32_t blockBytes) {
    const PrecodeParams& params = system.params;
    if (blocks == nullptr || blockBytes == 0 || blockBytes > kMaxBlockBytes) return false;
    const bool mixed = params.coefficientFamily == 1;
    // GF(2^16) coefficients act on 16-bit words, so an odd block size would leave half a word at
    // the end.
    if (mixed && (blockBytes & 1) != 0) return false;
    const uint64_t extraCount = ExtraCountOf(params);
    // Tested while still 64 bits wide, because the narrowing to E below would silently drop the
    // high bits.
    if (extraCount > UINT32_MAX) return false;
    const uint32_t N = params.blockCount;
    const uint32_t E = static_cast<uint32_t>(extraCount);
    if (!IsPacketRowDomainValid(N, E, config.packetRowKind)) return false;
    if (!ValidatePrecodeSystem(system)) return false;
    if (gf256_init_(2) != 0) return false;
    if (mixed && (!InitializeGF16() || GetMixedCoefficientRows() == nullptr)) return false;

    SolutionChecker checker(blocks, blockBytes);
    // Precode rows have no right-hand side, so null is passed and their blocks must XOR to zero.
    for (const auto& row : system.denseRows) {
        if (!checker.XorEquals(row, nullptr)) return false;
    }
    for (const auto& row : system.binaryRows) {
        if (!checker.XorEquals(row, nullptr)) return false;
    }
    PacketRowRuntime runtime;
    runtime.Initialize(N, E, config.packetRowKind);
    uint32_t columns[kMaxPacketRowColumns];
    for (const SolvePacket& packet : packets) {
        // Must be caught here: XorEquals reads null as an expected zero block, and would accept a
        // packet without data whenever its row happened to sum to zero.
        if (packet.data == nullptr) return false;
        const uint32_t length = ListPacketRowColumns(N, E, packet.id, config, runtime, columns);
        if (length == 0) return false;
        // The column buffer is reused for every packet, so the span covers only the entries just
        // written and not leftovers from a longer row.
        if (!checker.XorEquals(std::span<const uint32_t>(columns, length), packet.data)) {
            return false;
        }
    }
    return HeavyRowsHold(system, N + E, checker);
}

}  // namespace tessera_v2
