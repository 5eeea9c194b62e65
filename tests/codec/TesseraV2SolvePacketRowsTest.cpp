/*
 * Checks how a packet id becomes a matrix row and how that row becomes a packet block. The first
 * half compares the closed-form column walk with a step-by-step one, then covers whole rows, the
 * limits on the counts, prepared runtimes and derived seeds. The second half takes rows from
 * GeneratePacketMatrixRow, XORs their blocks one byte at a time in EvaluationFixture, and requires
 * the strategies and entry points to give the same bytes. An error in the row rule itself may
 * therefore show only in the first half. The wide-XOR switch belongs to the thread, so tests
 * change it through WideXorScope, and PacketEvaluationTest initialises gf256 before each
 * evaluation test.
 */
#include "codec/precode/TesseraV2SolvePacketRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "codec/precode/TesseraV2Seeds.h"
#include "codec_test_support.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

using codec_test::ForEachProcessorPath;
using codec_test::RandomBytes;
using Row = std::vector<uint32_t>;

// The defining rule of the walk: step until a residue below the limit.
uint32_t SlowSuccessor(uint32_t column, uint32_t step, uint32_t limit, uint32_t prime) {
    // The walk ends because the modulus is prime and the step is not a multiple of it: the
    // residues visited cover the whole ring, so one below the limit must turn up. At least one
    // step is taken, so the starting column is not returned merely for being in range.
    uint32_t t = column;
    do {
        t = (t + step) % prime;
    } while (t >= limit);
    return t;
}

TEST(PacketColumnWalk, WorkedSuccessors) {
    struct Case {
        uint32_t column, step, limit, prime, successor;
    };
    // The third and fourth cases come from the first row of WorkedRows: 60 is not a column there,
    // but step 40 modulo 101 is its block walk, and 16 to 3 with step 18 modulo 31 is its extra
    // walk.
    const Case kCases[] = {
        {13, 1, 14, 17, 0},    // 14, 15 and 16 skipped
        {12, 2, 14, 17, 1},    // 14 and 16 skipped
        {60, 40, 100, 101, 39},  // 100 skipped
        {16, 18, 30, 31, 3},   // a wrap, nothing skipped
        {0, 1, 2, 2, 1},
        {1, 1, 2, 2, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(NextPacketWalkColumn(c.column, c.step, c.limit, c.prime), c.successor)
            << c.column << " +" << c.step << " below " << c.limit << " mod " << c.prime;
    }
}

TEST(PacketColumnWalk, ClosedFormEqualsRepeatedSteps) {
    // Every column, step and limit of small rings, including limits far below
    // the prime (long skips, P - t a multiple of the step).
    for (uint32_t prime : {2u, 3u, 5u, 7u, 11u, 17u, 31u, 101u}) {
        // The limit starts at 2 because a step must be at least 1 and below the limit; a limit of
        // 1 would leave nothing to test.
        for (uint32_t limit = 2; limit <= prime; ++limit) {
            for (uint32_t step = 1; step < limit; ++step) {
                for (uint32_t column = 0; column < limit; ++column) {
                    ASSERT_EQ(NextPacketWalkColumn(column, step, limit, prime),
                              SlowSuccessor(column, step, limit, prime))
                        << column << " " << step << " " << limit << " " << prime;
                }
            }
        }
    }
    // Samples of the largest rings.
    std::mt19937 random(2110);
    // The ring with limit 2 has the longest skips: from column 1 with step 1, the residues 2 to
    // 65520 are all rejected before 0 is reached, which takes 65520 steps.
    const uint32_t kRings[][2] = {{64000, 64007}, {65521, 65521}, {2, 65521}, {1000, 1009}};
    for (const auto& ring : kRings) {
        const uint32_t limit = ring[0], prime = ring[1];
        // The slow rule takes about prime / limit steps per call.
        const int samples = static_cast<int>(std::min<uint32_t>(20000, 400 * limit));
        // The sample count shrinks with the limit to bound the slow walk: limit 2 gets 800
        // samples, while limit 1000 would allow 400000 and is capped at 20000.
        for (int i = 0; i < samples; ++i) {
            // Keeps the step within 1 to limit - 1. A step of 0 would never leave the column, and
            // SlowSuccessor could then loop forever for a column at or above the limit. With limit
            // 2 the remainder is 0, so the step is 1.
            const uint32_t step = 1 + random() % (limit - 1);
            const uint32_t column = random() % limit;
            ASSERT_EQ(NextPacketWalkColumn(column, step, limit, prime),
                      SlowSuccessor(column, step, limit, prime));
        }
    }
}

TEST(PacketRows, WorkedRows) {
    struct Case {
        uint32_t seed, n, e, kind, id;
        Row row;
    };
    // A row lists block columns first, then as many extra columns as its kind, offset by N. In the
    // first case the block walk adds 40 modulo 101: 36, 76, 15, 55 and so on. The last three are
    // 100 + 16, 100 + 3 and 100 + 21, a walk of step 18 modulo 31. The other cases differ only in
    // kind, and a smaller kind just drops columns from the end.
    const Case kCases[] = {
        {0, 100, 30, 3, 0, {36, 76, 15, 55, 95, 34, 74, 13, 53, 116, 103, 121}},
        {12345, 1000, 80, 3, 5, {852, 128, 1037, 1062, 1004}},
        {12345, 1000, 80, 2, 5, {852, 128, 1037, 1062}},
        {12345, 1000, 80, 1, 5, {852, 128, 1037}},
    };
    for (const Case& c : kCases) {
        const PacketRowConfig config{c.seed, c.kind};
        EXPECT_EQ(GeneratePacketMatrixRow(c.n, c.e, c.id, config), c.row) << c.id;
        // A prepared runtime must not change the row; it only supplies the primes that belong to
        // the counts.
        PacketRowRuntime runtime;
        ASSERT_TRUE(runtime.Initialize(c.n, c.e, c.kind));
        EXPECT_EQ(GeneratePacketMatrixRowWithRuntime(c.n, c.e, c.id, config, runtime), c.row);
    }
}

TEST(PacketRows, RowsHaveDistinctColumnsInTheirTwoParts) {
    struct Case {
        uint32_t n, e;
    };
    // The last two cases both have N + E = 65535, the largest sum that DomainChecks accepts.
    const Case kCases[] = {{2, 2}, {2, 30}, {100, 30}, {1000, 80}, {64000, 1535}, {14, 65521}};
    for (const Case& c : kCases) {
        for (uint32_t kind = 1; kind <= 3; ++kind) {
            // Only the case with two extra columns is affected: three distinct ones cannot be
            // drawn from it.
            if (kind > c.e) continue;
            const PacketRowConfig config{0xA5A5A5A5u, kind};
            for (uint32_t id = 0; id < 300; ++id) {
                const Row row = GeneratePacketMatrixRow(c.n, c.e, id * 7919u, config);
                // Ensures at least one block column, and also keeps the unsigned subtraction below
                // from wrapping.
                ASSERT_GE(row.size(), kind + 1);
                const uint32_t peelCount = static_cast<uint32_t>(row.size()) - kind;
                ASSERT_LE(peelCount, std::max(1u, c.n / 2));
                if (c.n == 2) {
                    ASSERT_EQ(peelCount, 1u);
                }
                for (uint32_t i = 0; i < row.size(); ++i) {
                    // Tests both directions at once: a block column among the extras fails, and so
                    // does an extra column among the block columns.
                    ASSERT_EQ(row[i] < c.n, i < peelCount) << "column " << row[i];
                    ASSERT_LT(row[i], c.n + c.e);
                }
                // A repeated column would cancel itself in the XOR, so the packet would depend on
                // fewer blocks than its row lists.
                ASSERT_EQ(std::set<uint32_t>(row.begin(), row.end()).size(), row.size());
            }
        }
    }
}

TEST(PacketRows, DomainChecks) {
    struct Case {
        uint32_t n, e, kind;
        bool valid;
    };
    // Most refused cases sit one past an accepted limit. N runs from 2 to 64000, E starts at 2,
    // the kind is 1 to 3 and at most E. 64000 + 1536 is 65536, one more than the sum allowed. 13 +
    // 65522 keeps the sum at 65535, yet E is past 65521, the largest prime below 65536.
    const Case kCases[] = {
        {2, 2, 1, true},          {2, 2, 2, true},         {2, 2, 3, false},
        {1, 30, 1, false},        {64000, 30, 3, true},    {64001, 30, 3, false},
        {100, 1, 1, false},       {14, 65521, 3, true},    {13, 65522, 3, false},
        {64000, 1536, 3, false},  {100, 30, 0, false},     {100, 30, 4, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(IsPacketRowDomainValid(c.n, c.e, c.kind), c.valid) << c.n << " " << c.e;
        PacketRowRuntime runtime;
        EXPECT_EQ(runtime.Initialize(c.n, c.e, c.kind), c.valid);
        if (!c.valid) {
            // One sum checks all five fields, so a refused Initialize must not leave some counts
            // set without their primes.
            EXPECT_EQ(runtime.blockCount + runtime.extraCount + runtime.packetRowKind +
                          runtime.blockPrime + runtime.extraPrime,
                      0u);
            EXPECT_TRUE(GeneratePacketMatrixRow(c.n, c.e, 0, {1, c.kind}).empty());
        }
    }
}

TEST(PacketRows, RuntimeMustMatchItsSystem) {
    PacketRowRuntime runtime;
    ASSERT_TRUE(runtime.Initialize(100, 30, 3));
    // The primes are the smallest ones not below the counts: 101 for 100 and 31 for 30. A count
    // that is itself prime is its own modulus, as the ring of 2 shows further down.
    EXPECT_EQ(runtime.blockPrime, 101);
    EXPECT_EQ(runtime.extraPrime, 31);
    EXPECT_TRUE(runtime.IsValidFor(100, 30, 3));
    EXPECT_FALSE(runtime.IsValidFor(101, 30, 3));
    EXPECT_FALSE(runtime.IsValidFor(100, 31, 3));
    EXPECT_FALSE(runtime.IsValidFor(100, 30, 2));
    const PacketRowConfig config{0, 3};
    EXPECT_TRUE(GeneratePacketMatrixRowWithRuntime(100, 31, 0, config, runtime).empty());
    EXPECT_TRUE(GeneratePacketMatrixRowWithRuntime(100, 30, 0, {0, 2}, runtime).empty());
    // Matching fields are not enough: an uninitialised runtime holds zeros, equal to the arguments
    // here, and must still be refused.
    EXPECT_FALSE(PacketRowRuntime{}.IsValidFor(0, 0, 0));

    PacketRowRuntime small;
    ASSERT_TRUE(small.Initialize(2, 2, 1));
    EXPECT_EQ(small.blockPrime, 2);
}

TEST(PacketRows, AttemptSeeds) {
    // Both seeds start close to the top of their types, so that adding the attempt's multiple
    // wraps around.
    const PacketRowConfig config{0xFFFFFFF0u, 2};
    PrecodeParams params = MakeCertifiedParams(1000, 0xFFFFFFFFFFFFFF00ULL);

    const PacketRowConfig same = PacketConfigForAttempt(config, 0);
    EXPECT_EQ(same.packetPeelSeed, config.packetPeelSeed);
    EXPECT_EQ(same.packetRowKind, 2u);
    EXPECT_EQ(PrecodeParamsForAttempt(params, 0).matrixSeed, params.matrixSeed);

    const PacketRowConfig last = PacketConfigForAttempt(config, 255);
    // The sum is formed in 64 bits and cut to 32, which equals wrapping arithmetic: the seed
    // becomes 0x99423F37. Only the seed may change between attempts; the row kind and the counts
    // stay.
    EXPECT_EQ(last.packetPeelSeed, static_cast<uint32_t>(0xFFFFFFF0u + 255ull * 0x9E3779B9u));
    EXPECT_EQ(last.packetRowKind, 2u);
    const PrecodeParams lastParams = PrecodeParamsForAttempt(params, 255);
    EXPECT_EQ(lastParams.matrixSeed, 0xFFFFFFFFFFFFFF00ULL + 255ull * 0x9E3779B97F4A7C15ULL);
    EXPECT_EQ(lastParams.blockCount, params.blockCount);
    EXPECT_EQ(lastParams.denseCount, params.denseCount);
}

TEST(PacketRows, PeelSeedFromProfile) {
    // Value-initialisation gives the fields not assigned below a fixed content, so the expected
    // seed is reproducible.
    SeedProfile profile{};
    profile.blockCount = 1000;
    profile.blockBytes = 4096;
    profile.peelSeed = 7;
    profile.denseSeed = 100;
    profile.denseCount = 50;
    profile.policy.version = 1;
    profile.policy.structure = static_cast<PeelStructure>(5);
    profile.policy.codec.m = 1;
    profile.policy.codec.c = 64;
    profile.policy.codec.topK = 16;
    // Pins the derived seed to an exact number. Packet rows depend on this seed, so two builds
    // that derived it differently would give the same id different rows.
    EXPECT_EQ(PacketPeelSeedFromProfile(profile, kPacketTag), 0xF8E52957u);
}

// ---------------------------------------------------------------------------
// Packet block evaluation.

// A precode system's parameters with a block area of random intermediate
// blocks; the evaluation reads nothing of the system but its counts.
struct EvaluationFixture {
    PrecodeSystem system;
    PacketRowConfig config;
    uint32_t blockBytes;
    // Number of blocks after the N block columns: dense, binary and heavy together. It is the E
    // passed to the row functions.
    uint32_t extraCount;
    // Holds N + extraCount blocks back to back; column c starts at byte c * blockBytes.
    std::vector<uint8_t> blocks;

    EvaluationFixture(uint32_t n, uint32_t bytes, uint32_t kind = 3, uint32_t seed = 0x5EED)
        : config{seed, kind}, blockBytes(bytes) {
        // A non-fatal check, since gtest's fatal assertions cannot be used in a constructor.
        EXPECT_TRUE(BuildPrecodeSystem(MakeCertifiedParams(n, 17), system));
        extraCount = system.params.denseCount + system.params.binaryCount +
                     system.params.heavyCount;
        blocks = RandomBytes(static_cast<size_t>(n + extraCount) * bytes, n ^ bytes);
    }

    uint32_t N() const { return system.params.blockCount; }

    Row RowOf(uint32_t id) const { return GeneratePacketMatrixRow(N(), extraCount, id, config); }

    // Uses plain byte XOR and none of the gf256 kernels, so it stays independent of the processor
    // path and of the wide-XOR switch.
    std::vector<uint8_t> Reference(uint32_t id) const {
        std::vector<uint8_t> out(blockBytes, 0);
        for (uint32_t column : RowOf(id)) {
            const uint8_t* block = blocks.data() + static_cast<size_t>(column) * blockBytes;
            for (uint32_t i = 0; i < blockBytes; ++i) out[i] ^= block[i];
        }
        return out;
    }

    // The first id whose row has `terms` columns.
    uint32_t IdWithTerms(uint32_t terms) const {
        // The term count follows from the id and cannot be requested, so ids are tried in order.
        // If none fits, the failure is recorded but the caller goes on with id 0.
        for (uint32_t id = 0; id < 1000000; ++id) {
            if (RowOf(id).size() == terms) return id;
        }
        ADD_FAILURE() << "no row with " << terms << " terms";
        return 0;
    }

    std::vector<uint8_t> Evaluate(uint32_t id, uint64_t* termCount = nullptr) const {
        // The non-zero fill exposes an evaluation that XORs into the destination instead of
        // overwriting it, or that leaves a tail unwritten.
        std::vector<uint8_t> out(blockBytes, 0xEE);
        EXPECT_TRUE(EvaluatePacketBlock(system, config, blocks.data(), blockBytes, id, out.data(),
                                        termCount));
        return out;
    }
};

// Restores the calling thread's wide-XOR switch on every exit.
class WideXorScope {
public:
    // The setter returns the former value, which the destructor puts back; nested scopes therefore
    // unwind correctly.
    explicit WideXorScope(bool on) : previous_(gf256_set_thread_wide_xor(on ? 1 : 0)) {}
    ~WideXorScope() { gf256_set_thread_wide_xor(previous_); }
    WideXorScope(const WideXorScope&) = delete;
    WideXorScope& operator=(const WideXorScope&) = delete;

private:
    int previous_;
};

class PacketEvaluationTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without an initialised gf256.
    void SetUp() override { ASSERT_EQ(gf256_init_(2), 0); }
};

// Either side of every strategy threshold gives the XOR of the row's blocks,
// and the side chosen is the one the thresholds name.
TEST_F(PacketEvaluationTest, EveryThresholdGivesTheXorOfTheRow) {
    using S = PacketEvaluationStrategy;
    struct Case {
        const char* what;
        uint32_t n, blockBytes, terms;
        S strategy;
    };
    // The cases bracket each limit. Up to five terms, or more than 32768 bytes at N 200, go to
    // Direct. SetXor needs N of at least 10000, at least 1280 bytes and 6 to 16 terms. The
    // remaining cases use TailPaired.
    const Case kCases[] = {
        {"32768 bytes, many terms", 200, 32768, 8, S::TailPaired},
        {"32769 bytes, many terms", 200, 32769, 8, S::Direct},
        {"five terms", 200, 4096, 5, S::Direct},
        {"six terms", 200, 4096, 6, S::TailPaired},
        {"four terms", 200, 100, 4, S::Direct},
        {"N 9999", 9999, 1280, 9, S::TailPaired},
        {"N 10000", 10000, 1280, 9, S::SetXor},
        {"1279 bytes", 10000, 1279, 9, S::TailPaired},
        {"sixteen terms", 10000, 1280, 16, S::SetXor},
        {"seventeen terms", 10000, 1280, 17, S::TailPaired},
        {"six terms, large N", 10000, 2000, 6, S::SetXor},
        {"odd block size", 300, 1, 7, S::TailPaired},
    };
    for (const Case& c : kCases) {
        const EvaluationFixture fixture(c.n, c.blockBytes);
        const uint32_t id = fixture.IdWithTerms(c.terms);
        // The strategies give equal bytes, so a wrong choice would be visible only in this
        // comparison.
        EXPECT_EQ(SelectPacketEvaluationStrategy(c.blockBytes, c.terms, c.n), c.strategy) << c.what;
        for (bool wide : {false, true}) {
            WideXorScope scope(wide);
            ForEachProcessorPath([&](const char* path) {
                uint64_t termCount = 0;
                EXPECT_EQ(fixture.Evaluate(id, &termCount), fixture.Reference(id))
                    << c.what << " on " << path << (wide ? " with wide XOR" : "");
                EXPECT_EQ(termCount, c.terms);
            });
        }
    }
}

TEST_F(PacketEvaluationTest, StrategiesAgreeOnTheSameTerms) {
    const uint32_t kLengths[] = {1, 31, 32, 127, 1280, 4099};
    for (uint32_t bytes : kLengths) {
        // 67 blocks cover the longest row, 64 block columns plus 3 extra ones. The pointer table
        // below runs to kMaxPacketRowColumns, so raising that constant requires a larger pool.
        const auto pool = RandomBytes(static_cast<size_t>(bytes) * 67, bytes);
        const uint8_t* terms[kMaxPacketRowColumns];
        for (uint32_t i = 0; i < kMaxPacketRowColumns; ++i) terms[i] = pool.data() + i * bytes;
        for (uint32_t kind = 1; kind <= 3; ++kind) {
            for (uint32_t peel = 1; peel <= 64; ++peel) {
                const uint32_t count = peel + kind;
                std::vector<uint8_t> expected(bytes, 0);
                for (uint32_t t = 0; t < count; ++t) {
                    for (uint32_t i = 0; i < bytes; ++i) expected[i] ^= terms[t][i];
                }
                std::vector<uint8_t> out(bytes, 0x33);
                EvaluatePacketDirect(out.data(), terms, peel, kind, static_cast<int>(bytes));
                ASSERT_EQ(out, expected) << "direct " << peel << "+" << kind << " " << bytes;
                // The smallest count tried here is 2 + 1 = 3, below the six terms from which the
                // selection picks this strategy.
                if (peel >= 2) {
                    // Refilled before each strategy, because the buffer still holds the right
                    // answer from the previous one and a call that wrote nothing would pass.
                    std::fill(out.begin(), out.end(), 0x44);
                    EvaluatePacketTailPaired(out.data(), terms, count, static_cast<int>(bytes));
                    ASSERT_EQ(out, expected) << "tail-paired " << peel << "+" << kind;
                }
                // Sixteen terms is also the most for which the selection picks this strategy.
                if (count <= 16) {
                    WideXorScope scope(true);
                    std::fill(out.begin(), out.end(), 0x55);
                    EvaluatePacketSetXor(out.data(), terms, count, static_cast<int>(bytes));
                    ASSERT_EQ(out, expected) << "set-xor " << peel << "+" << kind;
                }
            }
        }
    }
}

TEST_F(PacketEvaluationTest, SourceIdsAndRecoveryIdsAlike) {
    const EvaluationFixture fixture(1000, 512, 2);
    // With N = 1000, id 999 is the last source id and 1000 the first recovery id. A source packet
    // is also the XOR of its row, not a copy of a block, so the same reference serves both.
    for (uint32_t id : {0u, 1u, 999u, 1000u, 1001u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(fixture.Evaluate(id), fixture.Reference(id)) << id;
    }
}

TEST_F(PacketEvaluationTest, EntryPointsAgree) {
    const EvaluationFixture fixture(500, 96, 1);
    PacketRowRuntime runtime;
    ASSERT_TRUE(runtime.Initialize(500, fixture.extraCount, 1));
    for (uint32_t id = 0; id < 50; ++id) {
        std::vector<uint8_t> a(96), b(96);
        // This entry takes the caller's runtime, the next one is given none, and Evaluate uses the
        // entry that also checks the system.
        ASSERT_TRUE(EvaluatePacketBlockForValidatedSystemWithRuntime(
            fixture.system, fixture.config, runtime, fixture.blocks.data(), 96, id, a.data()));
        ASSERT_TRUE(EvaluatePacketBlockForValidatedSystem(fixture.system, fixture.config,
                                                          fixture.blocks.data(), 96, id, b.data()));
        EXPECT_EQ(a, fixture.Evaluate(id));
        EXPECT_EQ(b, a);
    }
}

TEST_F(PacketEvaluationTest, RefusedArgumentsWriteNothing) {
    const uint32_t n = 100, bytes = 64;
    EvaluationFixture fixture(n, bytes);
    const size_t areaBytes = fixture.blocks.size();
    // One buffer with room for a destination on either side of the area.
    std::vector<uint8_t> memory(areaBytes + 2 * bytes, 0);
    std::memcpy(memory.data() + bytes, fixture.blocks.data(), areaBytes);
    // The area begins 64 bytes into the buffer. A destination at offset 1 covers bytes 1 to 64 and
    // so touches the area's first byte. One at the area's last byte runs 63 bytes past it, still
    // inside the buffer.
    const uint8_t* area = memory.data() + bytes;

    PacketRowRuntime runtime;
    ASSERT_TRUE(runtime.Initialize(n, fixture.extraCount, 3));
    // Each of these is a valid runtime that differs from the system in one value, so a refusal can
    // come only from the mismatch.
    PacketRowRuntime otherN, otherE, otherKind;
    ASSERT_TRUE(otherN.Initialize(n + 1, fixture.extraCount, 3));
    ASSERT_TRUE(otherE.Initialize(n, fixture.extraCount + 1, 3));
    ASSERT_TRUE(otherKind.Initialize(n, fixture.extraCount, 2));

    std::vector<uint8_t> destination(bytes, 0xAB);
    uint64_t termCount = 12345;
    struct Case {
        const char* what;
        const PacketRowRuntime* runtime;
        const uint8_t* area;
        uint32_t blockBytes;
        uint8_t* destination;
    };
    // The strategy functions take the length as an int, which 2^31 does not fit. The null runtime
    // stands for the default-constructed one chosen in the loop.
    const Case kCases[] = {
        {"null area", &runtime, nullptr, bytes, destination.data()},
        {"null destination", &runtime, area, bytes, nullptr},
        {"block size 0", &runtime, area, 0, destination.data()},
        {"block size 2^31", &runtime, area, 0x80000000u, destination.data()},
        {"runtime of another N", &otherN, area, bytes, destination.data()},
        {"runtime of another E", &otherE, area, bytes, destination.data()},
        {"runtime of another row kind", &otherKind, area, bytes, destination.data()},
        {"empty runtime", nullptr, area, bytes, destination.data()},
        {"destination overlaps the area's first byte", &runtime, area, bytes,
         memory.data() + 1},
        {"destination overlaps the area's last byte", &runtime, area, bytes,
         memory.data() + bytes + areaBytes - 1},
    };
    const PacketRowRuntime empty;
    // A snapshot of the whole buffer, so that a write into the area or into either margin is
    // noticed.
    const std::vector<uint8_t> before = memory;
    for (const Case& c : kCases) {
        EXPECT_FALSE(EvaluatePacketBlockForValidatedSystemWithRuntime(
            fixture.system, fixture.config, c.runtime ? *c.runtime : empty, c.area, c.blockBytes,
            7, c.destination, &termCount))
            << c.what;
        EXPECT_EQ(memory, before) << c.what;
    }
    // Must come before the accepted calls below, which do write to this destination.
    EXPECT_EQ(destination, std::vector<uint8_t>(bytes, 0xAB));
    EXPECT_EQ(termCount, 12345u);

    // Adjacent destinations on both sides are fine.
    EXPECT_TRUE(EvaluatePacketBlockForValidatedSystemWithRuntime(
        fixture.system, fixture.config, runtime, area, bytes, 7, memory.data()));
    // The previous destination ends at byte 63, just before the area, and this one starts just
    // after it. The overlap test must treat both ranges as half-open to accept them.
    EXPECT_TRUE(EvaluatePacketBlockForValidatedSystemWithRuntime(
        fixture.system, fixture.config, runtime, area, bytes, 7, memory.data() + bytes + areaBytes));

    // The checking entry refuses a damaged system; the others trust it.
    PrecodeSystem damaged = fixture.system;
    // Clearing a dense row leaves the counts alone, so the packet's row and the block area still
    // fit; only a check of the system's contents can notice it.
    damaged.denseRows[0].clear();
    EXPECT_FALSE(EvaluatePacketBlock(damaged, fixture.config, fixture.blocks.data(), bytes, 7,
                                     destination.data(), &termCount));
    EXPECT_TRUE(EvaluatePacketBlockForValidatedSystem(damaged, fixture.config,
                                                      fixture.blocks.data(), bytes, 7,
                                                      destination.data()));
    // A system whose extra count leaves the domain has no runtime.
    PrecodeSystem huge = fixture.system;
    // The area is still sized for the original counts, so the refusal has to come before any block
    // is read.
    huge.params.denseCount = 0xFFFFFFF0u;
    EXPECT_FALSE(EvaluatePacketBlockForValidatedSystem(huge, fixture.config,
                                                       fixture.blocks.data(), bytes, 7,
                                                       destination.data()));
}

}  // namespace
}  // namespace tessera_v2
