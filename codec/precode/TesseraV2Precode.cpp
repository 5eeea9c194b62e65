#include "codec/precode/TesseraV2Precode.h"

#include <algorithm>
#include <new>

#include "codec/common/TesseraTools.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kStandardBinaryCount = 12;
constexpr uint32_t kStandardHeavyCount = 12;

// PCG32 (XSH-RR) with the reference seeding: initial state N, sequence number
// matrixSeed. One generator feeds every draw of one system, in a fixed order.
class SystemGenerator {
public:
    SystemGenerator(uint32_t blockCount, uint64_t matrixSeed)
        : increment_(2 * matrixSeed + 1),
          state_((blockCount + increment_) * kMultiplier + increment_) {}

    uint32_t Next() {
        const uint64_t old = state_;
        state_ = old * kMultiplier + increment_;
        const uint32_t x = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        const uint32_t r = static_cast<uint32_t>(old >> 59);
        return (x >> r) | (x << ((32 - r) & 31));
    }

    // Uniform value below `bound` by multiply-and-reject; bound 0 or 1
    // consumes no output.
    uint32_t Below(uint32_t bound) {
        if (bound <= 1) return 0;
        const uint32_t threshold = static_cast<uint32_t>(0u - bound) % bound;
        for (;;) {
            const uint64_t m = static_cast<uint64_t>(Next()) * bound;
            if (static_cast<uint32_t>(m) >= threshold) return static_cast<uint32_t>(m >> 32);
        }
    }

private:
    static constexpr uint64_t kMultiplier = 0x5851F42D4C957F2DULL;
    uint64_t increment_;
    uint64_t state_;
};

PrecodeParams MakeStandardParams(uint32_t blockCount, uint64_t matrixSeed, uint32_t family) {
    PrecodeParams params;
    params.blockCount = blockCount;
    params.denseCount = (blockCount >= kPrecodeMinBlockCount && blockCount <= kPrecodeMaxBlockCount)
                            ? tessera::GetDenseCount(blockCount)
                            : 0;
    params.binaryCount = kStandardBinaryCount;
    params.heavyCount = kStandardHeavyCount;
    params.denseDegree = blockCount > 9999 ? 3 : 2;
    params.coefficientFamily = family;
    params.seedVariant = 0;
    params.hashedHeavy = 0;
    params.matrixSeed = matrixSeed;
    return params;
}

// Each peel column joins min(degree, D) distinct dense rows; then the dense
// columns are chained into a running XOR.
void BuildDenseRows(const PrecodeParams& params, SystemGenerator& generator,
                    std::vector<std::vector<uint32_t>>& rows) {
    const uint32_t n = params.blockCount;
    const uint32_t d = params.denseCount;
    rows.assign(d, {});
    const size_t reserve = static_cast<size_t>(n) * params.denseDegree / d + 3;
    for (auto& row : rows) row.reserve(reserve);

    const uint32_t degree = std::min(params.denseDegree, d);
    uint32_t chosen[8];
    for (uint32_t column = 0; column < n; ++column) {
        for (uint32_t j = 0; j < degree; ++j) {
            uint32_t row;
            do {
                row = generator.Below(d);
            } while (std::find(chosen, chosen + j, row) != chosen + j);
            chosen[j] = row;
            rows[row].push_back(column);
        }
    }
    rows[0].push_back(n);
    for (uint32_t i = 1; i < d; ++i) {
        rows[i].push_back(n + i - 1);
        rows[i].push_back(n + i);
    }
}

// Working storage of the binary rows: a permutation of the covered columns
// and one mark per column; freed when the build ends, also on failure.
class BinaryRowBuilder {
public:
    BinaryRowBuilder(uint32_t width, SystemGenerator& generator)
        : permutation_(width), marks_(width, 0), generator_(generator) {}

    // Inside-out Sattolo-style shuffle; draws below i, never below i + 1.
    void Shuffle() {
        const uint32_t width = static_cast<uint32_t>(permutation_.size());
        permutation_[0] = 0;
        for (uint32_t i = 1; i < width; ++i) {
            const uint32_t j = generator_.Below(i);
            permutation_[i] = permutation_[j];
            permutation_[j] = static_cast<uint16_t>(i);
        }
    }

    void Toggle(uint32_t position) { marks_[permutation_[position]] ^= 1; }

    void AppendMarked(std::vector<uint32_t>& row) const {
        const uint32_t width = static_cast<uint32_t>(marks_.size());
        for (uint32_t column = 0; column < width; ++column) {
            if (marks_[column]) row.push_back(column);
        }
    }

private:
    std::vector<uint16_t> permutation_;
    std::vector<uint8_t> marks_;
    SystemGenerator& generator_;
};

// Row 0 marks half of a random permutation; every later row toggles two
// positions of a fresh permutation, so consecutive rows differ in exactly two
// columns. The seed variant covers only columns below N + D and adds each
// row's own binary column.
void BuildBinaryRows(const PrecodeParams& params, SystemGenerator& generator,
                     std::vector<std::vector<uint32_t>>& rows) {
    const uint32_t b = params.binaryCount;
    rows.assign(b, {});
    if (b == 0) return;
    const uint32_t firstBinaryColumn = params.blockCount + params.denseCount;
    const uint32_t width = params.seedVariant ? firstBinaryColumn : firstBinaryColumn + b;
    const uint32_t half = (width + 1) / 2;
    for (auto& row : rows) row.reserve(half + 8);

    BinaryRowBuilder builder(width, generator);
    auto finishRow = [&](uint32_t r) {
        builder.AppendMarked(rows[r]);
        if (params.seedVariant) rows[r].push_back(firstBinaryColumn + r);
    };

    builder.Shuffle();
    for (uint32_t k = 0; k < half; ++k) builder.Toggle(k);
    finishRow(0);

    const uint32_t groupSizes[2] = {b / 2, (b + 1) / 2 - 1};
    uint32_t r = 1;
    for (uint32_t groupSize : groupSizes) {
        builder.Shuffle();  // drawn even for an empty group
        for (uint32_t k = 0; k < groupSize; ++k, ++r) {
            builder.Toggle(k);
            builder.Toggle(half + k);
            finishRow(r);
        }
    }
}

bool StrictlyIncreasing(const std::vector<uint32_t>& row) {
    return std::adjacent_find(row.begin(), row.end(),
                              [](uint32_t a, uint32_t b) { return a >= b; }) == row.end();
}

// Dense row i: non-empty, increasing, below N + D, with exactly the chain
// columns N + i (and N + i - 1 for i > 0) at N and above.
bool DenseRowValid(const std::vector<uint32_t>& row, uint32_t i, uint32_t n, uint32_t d) {
    if (row.empty() || !StrictlyIncreasing(row) || row.back() >= n + d) return false;
    const auto chainBegin = std::lower_bound(row.begin(), row.end(), n);
    const size_t chainLength = static_cast<size_t>(row.end() - chainBegin);
    if (i == 0) return chainLength == 1 && chainBegin[0] == n;
    return chainLength == 2 && chainBegin[0] == n + i - 1 && chainBegin[1] == n + i;
}

size_t CountBelow(const std::vector<uint32_t>& row, uint32_t bound) {
    return static_cast<size_t>(std::lower_bound(row.begin(), row.end(), bound) - row.begin());
}

// Size of the symmetric difference of two increasing lists, counting only
// entries below `bound`.
size_t DifferenceBelow(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                       uint32_t bound) {
    size_t i = 0, j = 0, difference = 0;
    const size_t aEnd = CountBelow(a, bound), bEnd = CountBelow(b, bound);
    while (i < aEnd && j < bEnd) {
        if (a[i] == b[j]) {
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
            ++difference;
        } else {
            ++j;
            ++difference;
        }
    }
    return difference + (aEnd - i) + (bEnd - j);
}

bool BinaryRowsValid(const PrecodeSystem& system) {
    const PrecodeParams& params = system.params;
    const uint32_t b = params.binaryCount;
    if (b == 0) return true;
    const uint32_t firstBinaryColumn = params.blockCount + params.denseCount;
    const uint32_t columnEnd = firstBinaryColumn + b;
    const uint32_t covered = params.seedVariant ? firstBinaryColumn : columnEnd;
    const size_t half = (covered + 1) / 2;

    for (uint32_t r = 0; r < b; ++r) {
        const std::vector<uint32_t>& row = system.binaryRows[r];
        if (!StrictlyIncreasing(row) || (!row.empty() && row.back() >= columnEnd)) return false;
        if (params.seedVariant) {
            const size_t below = CountBelow(row, firstBinaryColumn);
            if (row.size() != below + 1 || row.back() != firstBinaryColumn + r) return false;
            if (r == 0 && below != half) return false;
        } else if (r == 0 && row.size() != half) {
            return false;
        }
        if (r > 0 && DifferenceBelow(system.binaryRows[r - 1], row, covered) != 2) return false;
    }
    return true;
}

bool DenseRowsValid(const PrecodeSystem& system) {
    const PrecodeParams& params = system.params;
    const uint32_t n = params.blockCount;
    const uint32_t d = params.denseCount;
    std::vector<uint8_t> occurrences(n, 0);
    for (uint32_t i = 0; i < d; ++i) {
        const std::vector<uint32_t>& row = system.denseRows[i];
        if (!DenseRowValid(row, i, n, d)) return false;
        for (uint32_t column : row) {
            if (column >= n) break;
            // Rows hold distinct entries and there are at most 8 per column
            // when valid; saturate so that a corrupt system cannot wrap.
            if (occurrences[column] != 0xFF) ++occurrences[column];
        }
    }
    const uint32_t degree = std::min(d, params.denseDegree);
    return std::all_of(occurrences.begin(), occurrences.end(),
                       [degree](uint8_t count) { return count == degree; });
}

}  // namespace

PrecodeParams MakeCertifiedParams(uint32_t blockCount, uint64_t matrixSeed) noexcept {
    return MakeStandardParams(blockCount, matrixSeed, 0);
}

PrecodeParams MakeMixedParams(uint32_t blockCount, uint64_t matrixSeed) noexcept {
    return MakeStandardParams(blockCount, matrixSeed, 1);
}

bool ValidatePrecodeParams(const PrecodeParams& params) noexcept {
    const uint64_t n = params.blockCount, d = params.denseCount;
    const uint64_t b = params.binaryCount, h = params.heavyCount;
    if (n < kPrecodeMinBlockCount || n > kPrecodeMaxBlockCount || d == 0) return false;
    if (params.denseDegree < 1 || params.denseDegree > 8) return false;
    if (b > 64 || h > 128 || params.coefficientFamily > 1 || params.hashedHeavy > 1) return false;
    if (n + d + b > kMaxPrecodeColumns || n + d + b + h > kMaxPrecodeColumns) return false;
    if (params.coefficientFamily == 1 && (h != 12 || params.hashedHeavy != 0)) return false;
    if (params.seedVariant != 0 && n + d < 2 * (b / 2)) return false;
    return true;
}

bool BuildPrecodeSystem(const PrecodeParams& params, PrecodeSystem& system) {
    if (!ValidatePrecodeParams(params)) return false;
    system.params = params;
    SystemGenerator generator(params.blockCount, params.matrixSeed);
    // Draw order is part of the format: all dense draws, then the shuffles.
    BuildDenseRows(params, generator, system.denseRows);
    BuildBinaryRows(params, generator, system.binaryRows);
    return ValidatePrecodeSystem(system);
}

bool ValidatePrecodeSystem(const PrecodeSystem& system) {
    const PrecodeParams& params = system.params;
    if (!ValidatePrecodeParams(params)) return false;
    if (system.denseRows.size() != params.denseCount ||
        system.binaryRows.size() != params.binaryCount) {
        return false;
    }
    return DenseRowsValid(system) && BinaryRowsValid(system);
}

}  // namespace tessera_v2
