// Part of TesseraV2Direct.h: the dense values (a running XOR) and the binary
// values (Gauss-Jordan over GF(2)), and the invertibility of the binary
// corner.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/direct/TesseraV2Direct.h"
#include "codec/direct/TesseraV2DirectInternal.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace direct {
namespace {

constexpr uint32_t kMaxBinaryCount = 64;
// Source columns gathered together by the dense phase: about half of a
// level-2 cache.
constexpr uint32_t kDenseTileBytes = 512 * 1024;

// Collects the blocks of one sum into `destination` (zero when there are
// none), 16 sources per pass, and counts them.
class BlockSum {
public:
    BlockSum(uint8_t* destination, uint32_t blockBytes)
        : batch_(SumInto(destination, blockBytes)) {}

    void Add(const uint8_t* block) {
        batch_.Add(block);
        ++terms_;
    }
    // Returns the number of blocks summed.
    uint64_t Finish() {
        batch_.Flush();
        return terms_;
    }

private:
    BatchedBlockXorInitializer batch_;
    uint64_t terms_ = 0;
};

void CountSum(uint64_t terms, uint64_t& copies, uint64_t& xors) {
    if (terms == 0) return;
    ++copies;
    xors += terms - 1;
}

// Gauss-Jordan over GF(2) on `count` row masks, columns 0..count-1 in order;
// the pivot of a column is the first row, in row order, not yet a pivot that
// holds it. `reduce(k, p)` is told each row k that takes pivot row p.
// Returns false when a column has no pivot; pivotOf[j] is column j's row.
template <typename Reduce>
bool EliminateMasks(uint64_t* masks, uint32_t count, std::array<uint32_t, kMaxBinaryCount>& pivotOf,
                    Reduce&& reduce) {
    uint64_t usedRows = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint64_t bit = uint64_t{1} << j;
        uint32_t pivot = count;
        for (uint32_t r = 0; r < count; ++r) {
            if ((usedRows >> r & 1) == 0 && (masks[r] & bit) != 0) {
                pivot = r;
                break;
            }
        }
        if (pivot == count) return false;
        usedRows |= uint64_t{1} << pivot;
        pivotOf[j] = pivot;
        for (uint32_t k = 0; k < count; ++k) {
            if (k != pivot && (masks[k] & bit) != 0) {
                masks[k] ^= masks[pivot];
                reduce(k, pivot);
            }
        }
    }
    return true;
}

// Row r of the differential system: binary row 0 for r = 0, else the
// symmetric difference of rows r - 1 and r, in increasing order. XORing
// consecutive equations keeps the solution and leaves each later row with
// only the few columns that changed.
template <typename Visit>
void ForEachDifferentialColumn(const PrecodeSystem& system, uint32_t r, Visit&& visit) {
    const std::vector<uint32_t>& row = system.binaryRows[r];
    if (r == 0) {
        for (const uint32_t c : row) visit(c);
        return;
    }
    const std::vector<uint32_t>& previous = system.binaryRows[r - 1];
    size_t i = 0, j = 0;
    while (i < previous.size() || j < row.size()) {
        if (j == row.size() || (i < previous.size() && previous[i] < row[j])) {
            visit(previous[i++]);
        } else if (i == previous.size() || row[j] < previous[i]) {
            visit(row[j++]);
        } else {
            ++i;
            ++j;
        }
    }
}

}  // namespace

bool ComputeDenseValues(const PrecodeSystem& system, const DirectColumns& columns,
                        PrecodeEncodeStats& stats) {
    const uint32_t n = system.params.blockCount;
    const uint32_t d = system.params.denseCount;
    const uint32_t bytes = columns.blockBytes;
    // Only the chain columns lie at N and above: N + i and, from row 1 on,
    // N + i - 1, the value just computed. That makes dense value i the
    // previous one XOR this row's source blocks.
    std::vector<size_t> sourceEnd(d);
    for (uint32_t i = 0; i < d; ++i) {
        const std::vector<uint32_t>& row = system.denseRows[i];
        size_t end = 0;
        while (end < row.size() && row[end] < n) ++end;
        for (size_t k = end; k < row.size(); ++k) {
            if (row[k] != n + i && !(i > 0 && row[k] == n + i - 1)) return false;
        }
        sourceEnd[i] = end;
        std::memset(columns.Parity(i), 0, bytes);
    }
    // The rows' source sums, gathered over one tile of source columns at a
    // time: every source block joins several rows, and its later reads then
    // come from cache instead of memory.
    const uint32_t tile = std::max<uint32_t>(1, kDenseTileBytes / bytes);
    std::vector<size_t> next(d, 0);
    for (uint32_t first = 0; first < n; first += tile) {
        const uint64_t end = uint64_t{first} + tile;
        for (uint32_t i = 0; i < d; ++i) {
            const std::vector<uint32_t>& row = system.denseRows[i];
            BatchedBlockXorAccumulator sum{columns.Parity(i), bytes, {}, 0};
            size_t k = next[i];
            for (; k < sourceEnd[i] && row[k] < end; ++k) sum.Add(columns.Column(row[k]));
            sum.Flush();
            stats.denseBlockXors += k - next[i];
            next[i] = k;
        }
    }
    for (uint32_t i = 1; i < d; ++i) {
        gf256_add_mem(columns.Parity(i), columns.Parity(i - 1), static_cast<int>(bytes));
        ++stats.denseBlockXors;
    }
    return true;
}

bool ComputeBinaryValues(const PrecodeSystem& system, const DirectColumns& columns,
                         PrecodeEncodeStats& stats) {
    const PrecodeParams& params = system.params;
    const uint32_t b = params.binaryCount;
    if (b == 0) return true;
    if (b > kMaxBinaryCount) return false;
    const uint32_t firstBinary = params.blockCount + params.denseCount;
    const uint32_t bytes = columns.blockBytes;

    std::vector<uint8_t> accumulators(uint64_t{b} * bytes);
    auto accumulator = [&](uint32_t r) { return accumulators.data() + uint64_t{r} * bytes; };
    uint64_t masks[kMaxBinaryCount] = {};
    for (uint32_t r = 0; r < b; ++r) {
        BlockSum sum(accumulator(r), bytes);
        bool fits = true;
        ForEachDifferentialColumn(system, r, [&](uint32_t c) {
            if (c >= firstBinary + b) {
                fits = false;
            } else if (c >= firstBinary) {
                masks[r] ^= uint64_t{1} << (c - firstBinary);
            } else {
                sum.Add(columns.Column(c));
            }
        });
        CountSum(sum.Finish(), stats.binaryBlockCopies, stats.binaryBlockXors);
        if (!fits) return false;
    }

    std::array<uint32_t, kMaxBinaryCount> pivotOf{};
    const bool solved = EliminateMasks(masks, b, pivotOf, [&](uint32_t k, uint32_t pivot) {
        gf256_add_mem(accumulator(k), accumulator(pivot), static_cast<int>(bytes));
        ++stats.binaryBlockXors;
    });
    if (!solved) return false;
    for (uint32_t j = 0; j < b; ++j) {
        std::memcpy(columns.Parity(params.denseCount + j), accumulator(pivotOf[j]), bytes);
        ++stats.binaryBlockCopies;
    }
    return true;
}

}  // namespace direct

bool DenseCornerInvertible(const PrecodeSystem& system) {
    if (!ValidatePrecodeSystem(system)) return false;
    const PrecodeParams& params = system.params;
    const uint32_t b = params.binaryCount;
    if (b == 0) return true;
    if (b > direct::kMaxBinaryCount) return false;
    const uint32_t firstBinary = params.blockCount + params.denseCount;
    uint64_t masks[direct::kMaxBinaryCount] = {};
    for (uint32_t r = 0; r < b; ++r) {
        for (const uint32_t c : system.binaryRows[r]) {
            if (c >= firstBinary + b) return false;
            if (c >= firstBinary) masks[r] |= uint64_t{1} << (c - firstBinary);
        }
    }
    std::array<uint32_t, direct::kMaxBinaryCount> pivotOf{};
    return direct::EliminateMasks(masks, b, pivotOf, [](uint32_t, uint32_t) {});
}

}  // namespace tessera_v2
