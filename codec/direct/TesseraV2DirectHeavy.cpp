// Part of TesseraV2Direct.h: the heavy values. Both families first gather the
// heavy sums of the known columns (by one of the three schedules), then
// solve the H x H system of the heavy columns themselves.
#include <cstring>
#include <vector>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/direct/TesseraV2DirectHeavy.h"
#include "codec/direct/TesseraV2DirectInternal.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "galois/gf256.h"

namespace tessera_v2::direct {
namespace {

// Beyond this the residue blocks would cost more memory than they save.
constexpr uint64_t kResidueBufferLimit = 0x4000000;

int Bytes(uint32_t blockBytes) { return static_cast<int>(blockBytes); }

uint8_t Multiply(uint8_t a, uint8_t b) { return GF256Ctx.MulTable[b * 256u + a]; }

// Gauss-Jordan over GF(256) on the H x H matrix (row-major) with one block
// of right-hand side per row, columns in order, the first unused row with a
// non-zero entry as pivot. pivotOf[k] is column k's row. False when singular.
bool SolveGF256(std::vector<uint8_t>& matrix, uint8_t* rhs, uint32_t h, uint32_t bytes,
                std::vector<uint32_t>& pivotOf, PrecodeEncodeStats& stats) {
    auto entry = [&](uint32_t r, uint32_t k) -> uint8_t& { return matrix[r * h + k]; };
    auto block = [&](uint32_t r) { return rhs + uint64_t{r} * bytes; };
    std::vector<uint8_t> used(h, 0);
    std::vector<void*> destinations;
    std::vector<uint8_t> factors;
    pivotOf.assign(h, 0);
    for (uint32_t k = 0; k < h; ++k) {
        uint32_t pivot = h;
        for (uint32_t r = 0; r < h && pivot == h; ++r) {
            if (!used[r] && entry(r, k) != 0) pivot = r;
        }
        if (pivot == h) return false;
        used[pivot] = 1;
        pivotOf[k] = pivot;
        if (entry(pivot, k) != 1) {
            const uint8_t inverse = GF256Ctx.InvTable[entry(pivot, k)];
            for (uint32_t j = 0; j < h; ++j) entry(pivot, j) = Multiply(entry(pivot, j), inverse);
            gf256_mul_mem(block(pivot), block(pivot), inverse, Bytes(bytes));
            ++stats.heavyScalings;
        }
        destinations.clear();
        factors.clear();
        for (uint32_t r = 0; r < h; ++r) {
            const uint8_t e = entry(r, k);
            if (r == pivot || e == 0) continue;
            for (uint32_t j = 0; j < h; ++j) entry(r, j) ^= Multiply(e, entry(pivot, j));
            destinations.push_back(block(r));
            factors.push_back(e);
        }
        if (!destinations.empty()) {
            // One pass over the pivot block reduces every other row.
            gf256_muladd_multi_mem(destinations.data(), factors.data(),
                                   static_cast<int>(destinations.size()), block(pivot),
                                   Bytes(bytes));
            stats.heavyMultiplyAdds += destinations.size();
        }
    }
    return true;
}

bool ComputeCertifiedHeavy(const PrecodeSystem& system, const DirectColumns& columns,
                           HeavySchedule schedule, PrecodeEncodeStats& stats) {
    const PrecodeParams& params = system.params;
    if (params.hashedHeavy != 0) return false;
    const uint32_t h = params.heavyCount;
    const uint32_t period = 256 - h;
    const uint32_t known = params.blockCount + params.denseCount + params.binaryCount;
    const uint32_t bytes = columns.blockBytes;

    // The H coefficients of each residue side by side, one multi-destination
    // multiply-add's worth.
    std::vector<uint8_t> coefficients(uint64_t{period} * h);
    for (uint32_t residue = 0; residue < period; ++residue) {
        for (uint32_t row = 0; row < h; ++row) {
            coefficients[residue * h + row] = HeavyCoefficient(row, residue, h);
        }
    }
    std::vector<uint8_t> sums(uint64_t{h} * bytes, 0);
    std::vector<void*> destinations(h);
    for (uint32_t row = 0; row < h; ++row) destinations[row] = sums.data() + uint64_t{row} * bytes;
    ForEachResidueSum(columns, known, period, schedule, stats,
                      [&](const uint8_t* block, uint32_t residue) {
                          gf256_muladd_multi_mem(destinations.data(), &coefficients[residue * h],
                                                 static_cast<int>(h), block, Bytes(bytes));
                          stats.heavyMultiplyAdds += h;
                          return true;
                      });

    // The heavy columns continue the periodic numbering after the known ones.
    std::vector<uint8_t> matrix(uint64_t{h} * h);
    for (uint32_t row = 0; row < h; ++row) {
        for (uint32_t k = 0; k < h; ++k) matrix[row * h + k] = HeavyCoefficient(row, known + k, h);
    }
    std::vector<uint32_t> pivotOf;
    if (!SolveGF256(matrix, sums.data(), h, bytes, pivotOf, stats)) return false;
    const uint32_t firstHeavy = params.denseCount + params.binaryCount;
    for (uint32_t k = 0; k < h; ++k) {
        std::memcpy(columns.Parity(firstHeavy + k), sums.data() + uint64_t{pivotOf[k]} * bytes,
                    bytes);
        ++stats.heavyBlockCopies;
    }
    return true;
}

}  // namespace

HeavySchedule ChooseHeavySchedule(uint32_t knownColumns, uint32_t period, uint32_t blockBytes) {
    if (knownColumns < 2 * uint64_t{period}) return HeavySchedule::PerColumn;
    if (uint64_t{blockBytes} * period <= kResidueBufferLimit) return HeavySchedule::ResidueBuffer;
    return HeavySchedule::ResidueScratch;
}

bool ComputeHeavyValues(const PrecodeSystem& system, const DirectColumns& columns,
                        HeavySchedule schedule, PrecodeEncodeStats& stats) {
    if (system.params.heavyCount == 0) return true;
    if (system.params.coefficientFamily == 0) {
        return ComputeCertifiedHeavy(system, columns, schedule, stats);
    }
    if (system.params.coefficientFamily == 1) {
        return ComputeMixedHeavy(system, columns, schedule, stats);
    }
    return false;
}

}  // namespace tessera_v2::direct
