// The precode solver against a plain dense Gauss-Jordan solver written here
// from the equations alone: small random systems of both coefficient
// families, random packet sets with redundant, repeated and corrupted
// packets. Both must agree on success against non-success and, on success,
// on every byte of the intermediate blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "codec/solve/TesseraV2Solve.h"
#include "solve_fixture.h"

namespace {

using namespace solve_test;
using tessera_v2::PrecodeSolveStats;

// GF(2^16) = GF(256)[x] / (x^2 + x + 32), GF(256) with polynomial 0x14D,
// element a1 * x + a0 held as (a1 << 8) | a0; GF(256) is the subfield a1 = 0.
uint8_t SlowMul256(uint8_t a, uint8_t b) {
    unsigned product = 0, x = a;
    for (int bit = 0; bit < 8; ++bit, x <<= 1) {
        if (x & 0x100) x ^= 0x14D;
        if (b & (1u << bit)) product ^= x;
    }
    return static_cast<uint8_t>(product);
}

uint16_t SlowMul16(uint16_t a, uint16_t b) {
    const uint8_t a1 = a >> 8, a0 = a & 0xFF, b1 = b >> 8, b0 = b & 0xFF;
    const uint8_t high1 = SlowMul256(a1, b1);
    const uint8_t high = high1 ^ SlowMul256(a1, b0) ^ SlowMul256(a0, b1);
    const uint8_t low = SlowMul256(a0, b0) ^ SlowMul256(32, high1);
    return static_cast<uint16_t>((high << 8) | low);
}

// Log and exponent tables of the generator x + 10, built from the slow
// multiply.
class Field16 {
public:
    Field16() : exp_(2 * 65535), log_(65536) {
        uint16_t value = 1;
        for (uint32_t i = 0; i < 65535; ++i) {
            exp_[i] = exp_[i + 65535] = value;
            log_[value] = i;
            value = SlowMul16(value, 0x010A);
        }
    }
    uint16_t Mul(uint16_t a, uint16_t b) const {
        return a == 0 || b == 0 ? 0 : exp_[log_[a] + log_[b]];
    }
    uint16_t Inv(uint16_t a) const { return exp_[65535 - log_[a]]; }
    uint16_t Pow(uint32_t e) const { return exp_[e % 65535]; }

private:
    std::vector<uint16_t> exp_;
    std::vector<uint32_t> log_;
};

const Field16& F() {
    static const Field16 field;
    return field;
}

using Row = std::vector<uint16_t>;

// Heavy row coefficients of the system, from their defining formulas.
uint16_t HeavyCoefficient(const tessera_v2::PrecodeParams& p, uint32_t h, uint32_t c) {
    const uint32_t H = p.heavyCount;
    if (p.coefficientFamily == 1) {
        const uint32_t residue = c % 244;
        if (h < 10) return F().Inv(static_cast<uint16_t>((residue + 12) ^ h));
        return F().Inv(F().Pow(1000 + (h - 10)) ^ F().Pow(residue));
    }
    if (p.hashedHeavy == 0) return F().Inv(static_cast<uint16_t>((h ^ (H + c % (256 - H))) & 0xFF));
    uint64_t z = (uint64_t{c} * 0x9E3779B97F4A7C15ULL) ^ p.matrixSeed ^
                 (uint64_t{h} * 0xD6E8FEB86659FD93ULL) ^ 0x6865617679686173ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    const uint8_t low = static_cast<uint8_t>(z);
    return low == 0 ? 1 : low;
}

// Block bytes as field elements: one per byte for the certified family, one
// per little-endian word for the mixed family.
Row ToElements(const uint8_t* bytes, uint32_t blockBytes, bool words) {
    Row out;
    if (!words) {
        out.assign(bytes, bytes + blockBytes);
        return out;
    }
    for (uint32_t i = 0; i < blockBytes; i += 2) out.push_back(bytes[i] | (bytes[i + 1] << 8));
    return out;
}

void AppendElements(Bytes& out, const Row& elements, bool words) {
    for (const uint16_t e : elements) {
        out.push_back(static_cast<uint8_t>(e));
        if (words) out.push_back(static_cast<uint8_t>(e >> 8));
    }
}

// Gauss-Jordan over every equation; true with the solution at full column
// rank and no contradiction.
bool ReferenceSolve(std::vector<Row> rows, std::vector<Row> rhs, uint32_t columns,
                    std::vector<Row>& solution) {
    const size_t count = rows.size();
    size_t rank = 0;
    for (uint32_t c = 0; c < columns; ++c) {
        size_t pivot = rank;
        while (pivot < count && rows[pivot][c] == 0) ++pivot;
        if (pivot == count) return false;
        std::swap(rows[pivot], rows[rank]);
        std::swap(rhs[pivot], rhs[rank]);
        const uint16_t inverse = F().Inv(rows[rank][c]);
        for (auto& v : rows[rank]) v = F().Mul(v, inverse);
        for (auto& v : rhs[rank]) v = F().Mul(v, inverse);
        for (size_t r = 0; r < count; ++r) {
            const uint16_t factor = rows[r][c];
            if (r == rank || factor == 0) continue;
            for (uint32_t j = c; j < columns; ++j) rows[r][j] ^= F().Mul(factor, rows[rank][j]);
            for (size_t j = 0; j < rhs[r].size(); ++j) rhs[r][j] ^= F().Mul(factor, rhs[rank][j]);
        }
        ++rank;
    }
    for (size_t r = rank; r < count; ++r) {
        for (const uint16_t v : rhs[r]) {
            if (v != 0) return false;
        }
    }
    solution.assign(rhs.begin(), rhs.begin() + columns);
    return true;
}

// The equations of the system and the packets, solved densely; the blocks
// come back laid out like the solver's output.
bool ReferenceSolution(const SolvableSystem& s, const PacketSet& packets, Bytes& blocks) {
    const tessera_v2::PrecodeParams& p = s.system.params;
    const bool words = p.coefficientFamily == 1;
    const uint32_t L = s.L();
    const uint32_t bb = packets.blockBytes;
    const Row zero = ToElements(Bytes(bb).data(), bb, words);
    std::vector<Row> rows, rhs;
    auto addBinary = [&](const std::vector<uint32_t>& columns, const Row& value) {
        Row row(L, 0);
        for (const uint32_t c : columns) row[c] ^= 1;
        rows.push_back(row);
        rhs.push_back(value);
    };
    for (const auto& list : s.system.denseRows) addBinary(list, zero);
    for (const auto& list : s.system.binaryRows) addBinary(list, zero);
    for (size_t i = 0; i < packets.ids.size(); ++i) {
        addBinary(tessera_v2::GeneratePacketMatrixRow(s.N(), s.E(), packets.ids[i], s.config),
                  ToElements(packets.store.data() + i * bb, bb, words));
    }
    for (uint32_t h = 0; h < p.heavyCount; ++h) {
        Row row(L);
        for (uint32_t c = 0; c < L; ++c) row[c] = HeavyCoefficient(p, h, c);
        rows.push_back(row);
        rhs.push_back(zero);
    }
    std::vector<Row> solution;
    if (!ReferenceSolve(rows, rhs, L, solution)) return false;
    blocks.clear();
    for (const Row& block : solution) AppendElements(blocks, block, words);
    return true;
}

struct Case {
    uint32_t family;
    uint32_t hashedHeavy;
    uint8_t seedVariant;
    uint32_t rowKind;
    uint32_t blockBytes;
};

const Case kCases[] = {
    {0, 0, 0, 3, 5}, {0, 0, 1, 3, 8}, {0, 1, 0, 3, 7}, {0, 0, 0, 2, 4},
    {0, 0, 0, 1, 3}, {1, 0, 0, 3, 6}, {1, 0, 1, 2, 4}, {1, 0, 0, 1, 8},
};

bool MakeCaseSystem(const Case& c, uint32_t blockCount, uint64_t seed, SolvableSystem& s) {
    tessera_v2::PrecodeParams params = c.family == 1
                                           ? tessera_v2::MakeMixedParams(blockCount, seed)
                                           : tessera_v2::MakeCertifiedParams(blockCount, seed);
    params.hashedHeavy = c.hashedHeavy;
    params.seedVariant = c.seedVariant;
    // The variant needs N + D >= 12; the smallest systems go without it.
    if (!tessera_v2::ValidatePrecodeParams(params)) params.seedVariant = 0;
    const PacketRowConfig config{static_cast<uint32_t>(seed * 0x2545F491u), c.rowKind};
    return tessera_v2::SelectSystematicConfiguration(params, config, s.system, s.config,
                                                     &s.attempt) == Tessera_Success &&
           s.runtime.Initialize(s.N(), s.E(), s.config.packetRowKind);
}

// Random ids from the source and recovery range, some repeated, one
// perhaps corrupted; about N to N + 30 of them.
std::vector<uint32_t> RandomIds(std::mt19937_64& random, uint32_t blockCount, bool repeats) {
    std::vector<uint32_t> ids;
    const uint32_t count = blockCount - 2 + static_cast<uint32_t>(random() % 32);
    for (uint32_t i = 0; i < count; ++i) {
        if (repeats && !ids.empty() && random() % 8 == 0) {
            ids.push_back(ids[random() % ids.size()]);
        } else {
            ids.push_back(static_cast<uint32_t>(random() % (3 * blockCount + 40)));
        }
    }
    return ids;
}

TEST(PrecodeSolverDifferential, AgreesWithDenseReference) {
    ASSERT_EQ(gf256_init_(2), 0);
    const bool sanitized = std::getenv("DULO_SANITIZED") != nullptr;
    const std::vector<uint32_t> blockCounts =
        sanitized ? std::vector<uint32_t>{2, 7, 31, 120}
                  : std::vector<uint32_t>{2, 3, 5, 10, 17, 31, 64, 99, 150, 200};
    const int setsPerSystem = sanitized ? 3 : 6;
    uint64_t seed = 1;
    int successes = 0, failures = 0;
    for (const Case& c : kCases) {
        for (const uint32_t N : blockCounts) {
            SCOPED_TRACE(::testing::Message()
                         << "family " << c.family << " hashed " << c.hashedHeavy << " variant "
                         << int(c.seedVariant) << " kind " << c.rowKind << " bb " << c.blockBytes
                         << " N " << N);
            SolvableSystem s;
            ASSERT_TRUE(MakeCaseSystem(c, N, ++seed, s));
            const Bytes encoded = EncodeRandomMessage(s, c.blockBytes, seed);
            std::mt19937_64 random(seed);
            for (int set = 0; set < setsPerSystem; ++set) {
                PacketSet packets =
                    EvaluatePackets(s, encoded, c.blockBytes, RandomIds(random, N, set % 2 == 1));
                if (set % 3 == 2 && !packets.store.empty()) {
                    packets.store[random() % packets.store.size()] ^= 0x5A;
                }
                Bytes expected;
                const bool referenceSolved = ReferenceSolution(s, packets, expected);
                Bytes solved = {1, 2, 3};
                const auto list = packets.Packets();
                const TesseraResult_t result = tessera_v2::SolvePrecodeSystem(
                    s.system, s.config, list, c.blockBytes, solved, nullptr, nullptr);
                ASSERT_EQ(result == Tessera_Success, referenceSolved)
                    << "set " << set << " result " << result;
                if (referenceSolved) {
                    ++successes;
                    ASSERT_EQ(solved, expected) << "set " << set;
                } else {
                    ++failures;
                    EXPECT_TRUE(result == Tessera_NeedMore || result == Tessera_Error) << result;
                    EXPECT_EQ(solved, (Bytes{1, 2, 3}));
                }
            }
        }
    }
    // Both outcomes must have been exercised for the comparison to mean much.
    EXPECT_GT(successes, 10);
    EXPECT_GT(failures, 10);
}

TEST(PrecodeSolverDifferential, ReferenceFieldMatchesKnownCoefficients) {
    // The mixed rows' first GF(2^16) coefficients as the field setup fixes them.
    tessera_v2::PrecodeParams mixed = tessera_v2::MakeMixedParams(10, 0);
    EXPECT_EQ(HeavyCoefficient(mixed, 10, 0), 0x8864);
    EXPECT_EQ(HeavyCoefficient(mixed, 11, 0), 0x09A8);
    EXPECT_EQ(HeavyCoefficient(mixed, 10, 243), 0xE713);
}

}  // namespace
