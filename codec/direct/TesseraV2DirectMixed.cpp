// Part of TesseraV2Direct.h: the heavy values of the mixed family. Ten byte
// rows and two GF(2^16) rows share one residue period; the sums of the two
// word rows are kept as planes, and the 12 x 12 system of the heavy columns
// is solved over GF(2^16), where the byte rows are the subfield elements.
#include <cstring>
#include <vector>

#include "codec/direct/TesseraV2DirectHeavy.h"
#include "codec/direct/TesseraV2DirectInternal.h"
#include "codec/precode/TesseraV2GF16.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "galois/gf256.h"

namespace tessera_v2::direct {
namespace {

// Every row index below runs over the byte rows first, then the word rows; the matrix, the planes
// and Coefficient all rely on that order. The gathering step addresses exactly two word rows by
// position, so changing kWordRows means changing that step too.
constexpr uint32_t kByteRows = ActiveMixedGF256Rows();
constexpr uint32_t kWordRows = ActiveMixedGF16Rows();
constexpr uint32_t kRows = kByteRows + kWordRows;

// Twelve rows of right-hand sides, each a low and a high plane.
class PlanarRows {
public:
    // The storage must start at zero because the word rows are accumulated straight into it. The
    // size is computed in 64 bits, since the planes of all rows together can pass 32 bits for
    // large blocks.
    explicit PlanarRows(uint32_t planeBytes)
        : planeBytes_(planeBytes), storage_(uint64_t{kRows} * 2 * planeBytes, 0) {}

    // A row's two planes are adjacent: with planeBytes_ = 4, row 3 has its low plane at offset 24
    // and its high plane at 28.
    uint8_t* Low(uint32_t row) { return storage_.data() + uint64_t{row} * 2 * planeBytes_; }
    uint8_t* High(uint32_t row) { return Low(row) + planeBytes_; }
    uint32_t PlaneBytes() const { return planeBytes_; }

private:
    uint32_t planeBytes_;
    std::vector<uint8_t> storage_;
};

// Takes the absolute column number and reduces it here, by a separate residue function for each
// kind of row. A byte coefficient is widened with a zero high byte.
uint16_t Coefficient(const MixedCoefficientRows& rows, uint32_t row, uint32_t column) {
    if (row < kByteRows) return rows.byteRows[row][ActiveMixedCoefficientResidue(column)];
    return rows.wordRows[row - kByteRows][ActiveMixedExtensionCoefficientResidue(column)];
}

// Row k -= e * pivot row, for the listed rows with their factors: two rows
// per pass over the pivot planes.
bool ReduceRows(PlanarRows& planes, uint32_t pivot, const std::vector<uint32_t>& rows,
                const std::vector<uint16_t>& factors, PrecodeEncodeStats& stats) {
    const uint32_t n = planes.PlaneBytes();
    size_t i = 0;
    // The pivot must not be in the list, as its planes are read while the listed rows change. Five
    // rows take two paired passes and one single pass, counted as three plane operations; an empty
    // list does nothing and succeeds.
    for (; i + 1 < rows.size(); i += 2) {
        const uint32_t a = rows[i], b = rows[i + 1];
        if (!GF16MulAddPlanar2(planes.Low(a), planes.High(a), factors[i], planes.Low(b),
                               planes.High(b), factors[i + 1], planes.Low(pivot),
                               planes.High(pivot), n)) {
            return false;
        }
        ++stats.planeOperations;
    }
    if (i < rows.size()) {
        const uint32_t a = rows[i];
        if (!GF16MulAddPlanar(planes.Low(a), planes.High(a), factors[i], planes.Low(pivot),
                              planes.High(pivot), n)) {
            return false;
        }
        ++stats.planeOperations;
    }
    return true;
}

// Gauss-Jordan over GF(2^16), columns in order, the first unused row with a
// non-zero entry as pivot; pivotOf[k] is column k's row.
bool SolveGF16(uint16_t (&matrix)[kRows][kRows], PlanarRows& planes, uint32_t (&pivotOf)[kRows],
               PrecodeEncodeStats& stats) {
    std::vector<uint8_t> scratch(planes.PlaneBytes());
    // A used row cannot be a pivot again, but later columns still reduce it, so no back
    // substitution is needed.
    bool used[kRows] = {};
    std::vector<uint32_t> rows;
    std::vector<uint16_t> factors;
    for (uint32_t k = 0; k < kRows; ++k) {
        uint32_t pivot = kRows;
        for (uint32_t r = 0; r < kRows && pivot == kRows; ++r) {
            if (!used[r] && matrix[r][k] != 0) pivot = r;
        }
        if (pivot == kRows) return false;
        used[pivot] = true;
        pivotOf[k] = pivot;
        if (matrix[pivot][k] != 1) {
            const uint16_t inverse = GF16InverseInitialized(matrix[pivot][k]);
            if (inverse == 0) return false;
            // The matrix row and its planes must be scaled by the same inverse, or the equation no
            // longer holds.
            for (uint16_t& e : matrix[pivot]) e = GF16MultiplyInitialized(e, inverse);
            if (!GF16ScalePlanar(planes.Low(pivot), planes.High(pivot), inverse, scratch.data(),
                                 planes.PlaneBytes())) {
                return false;
            }
            ++stats.planeOperations;
        }
        rows.clear();
        factors.clear();
        for (uint32_t r = 0; r < kRows; ++r) {
            // The factor is copied first because the loop below clears this entry: the pivot entry
            // is 1 by now, so e ^ e * 1 = 0. The planes need the old value afterwards.
            const uint16_t e = matrix[r][k];
            if (r == pivot || e == 0) continue;
            for (uint32_t j = 0; j < kRows; ++j) {
                matrix[r][j] ^= GF16MultiplyInitialized(e, matrix[pivot][j]);
            }
            rows.push_back(r);
            factors.push_back(e);
        }
        if (!ReduceRows(planes, pivot, rows, factors, stats)) return false;
    }
    return true;
}

}  // namespace

// Reads the dense and binary values through Column, so both must already be in the parity area.
// Heavy blocks are written only by the last loop; a failure before it leaves them untouched.
bool ComputeMixedHeavy(const PrecodeSystem& system, const DirectColumns& columns,
                       HeavySchedule schedule, PrecodeEncodeStats& stats) {
    const PrecodeParams& params = system.params;
    const uint32_t bytes = columns.blockBytes;
    // A 16-bit element takes two bytes, hence the even size, and the matrix and pivot arrays are
    // fixed at kRows.
    if (params.heavyCount != kRows || (bytes & 1) != 0) return false;
    if (!InitializeGF16()) return false;
    const MixedCoefficientRows* table = GetMixedCoefficientRows();
    if (table == nullptr) return false;
    const uint32_t period = ActiveMixedCoefficientPeriod();
    const uint32_t known = params.blockCount + params.denseCount + params.binaryCount;
    const uint32_t half = bytes / 2;

    // The table is turned around so that one residue's factors lie together: with ten byte rows,
    // residue 2 and row 3 land at index 23.
    std::vector<uint8_t> byteCoefficients(uint64_t{period} * kByteRows);
    for (uint32_t residue = 0; residue < period; ++residue) {
        for (uint32_t row = 0; row < kByteRows; ++row) {
            byteCoefficients[residue * kByteRows + row] = table->byteRows[row][residue];
        }
    }
    std::vector<uint8_t> byteSums(uint64_t{kByteRows} * bytes, 0);
    void* byteDestinations[kByteRows];
    for (uint32_t row = 0; row < kByteRows; ++row) {
        byteDestinations[row] = byteSums.data() + uint64_t{row} * bytes;
    }
    PlanarRows planes(half);
    std::vector<uint8_t> split(bytes);
    uint8_t* splitLow = split.data();
    uint8_t* splitHigh = split.data() + half;
    const uint32_t w0 = kByteRows, w1 = kByteRows + 1;
    // Byte rows multiply each byte separately and can use the block as it is; word rows need it
    // split into planes first. The split buffer is overwritten for each block.
    const bool gathered = ForEachResidueSum(
        columns, known, period, schedule, stats, [&](const uint8_t* block, uint32_t residue) {
            gf256_muladd_multi_mem(byteDestinations, &byteCoefficients[residue * kByteRows],
                                   static_cast<int>(kByteRows), block, static_cast<int>(bytes));
            stats.heavyMultiplyAdds += kByteRows;
            stats.planeOperations += 2;
            return GF16Deinterleave(block, splitLow, splitHigh, bytes) &&
                   GF16MulAddPlanar2(planes.Low(w0), planes.High(w0), table->wordRows[0][residue],
                                     planes.Low(w1), planes.High(w1), table->wordRows[1][residue],
                                     splitLow, splitHigh, half);
        });
    if (!gathered) return false;
    // Byte coefficients act alike before and after splitting, so one conversion per finished sum
    // replaces working on planes throughout.
    for (uint32_t row = 0; row < kByteRows; ++row) {
        if (!GF16Deinterleave(byteDestinations[row], planes.Low(row), planes.High(row), bytes)) {
            return false;
        }
        ++stats.planeOperations;
    }

    // Addition is XOR, so the known columns' sums serve as right-hand sides without a sign change.
    uint16_t matrix[kRows][kRows];
    for (uint32_t row = 0; row < kRows; ++row) {
        for (uint32_t k = 0; k < kRows; ++k) matrix[row][k] = Coefficient(*table, row, known + k);
    }
    uint32_t pivotOf[kRows];
    if (!SolveGF16(matrix, planes, pivotOf, stats)) return false;
    const uint32_t firstHeavy = params.denseCount + params.binaryCount;
    // After elimination, row pivotOf[k] has its only non-zero entry, 1, in column k, so its planes
    // are heavy value k. If column 0 took row 4, the first heavy block comes from row 4.
    for (uint32_t k = 0; k < kRows; ++k) {
        if (!GF16Interleave(planes.Low(pivotOf[k]), planes.High(pivotOf[k]),
                            columns.Parity(firstHeavy + k), bytes)) {
            return false;
        }
        ++stats.heavyBlockCopies;
    }
    return true;
}

}  // namespace tessera_v2::direct
