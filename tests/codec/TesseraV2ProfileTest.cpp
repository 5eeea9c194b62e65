/*
 * Pins how a 32-byte descriptor is written, read back, validated and expanded into the seeds that
 * a codec is bound to. Host builds the public struct that the tests start from. The first tests
 * carry it through serialize and deserialize and fix the numeric result codes and the order of the
 * checks. The later ones pass it to ValidateHostProfile and ExpandProfile, then turn the expanded
 * SeedProfile back with MakePublicProfile. That return path must give the same struct byte for
 * byte, or a refusal when a bound field was altered.
 */
#include "codec/message/TesseraV2Profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/precode/TesseraV2PrecodeContract.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"

namespace tessera_v2 {
namespace {

// Fills in a size of 32 and version 1, so a caller names just the fields its case is about. Cases
// that need a wrong size or version write out the whole struct instead.
TesseraV2Profile_t Host(uint64_t id, uint64_t messageBytes, uint32_t blockBytes,
                        uint32_t attempt = 0) {
    TesseraV2Profile_t host{};
    host.size = 32;
    host.version = 1;
    host.profileId = id;
    host.messageBytes = messageBytes;
    host.blockBytes = blockBytes;
    host.attempt = attempt;
    return host;
}

TEST(CodecDescriptor, WorkedExampleBytes) {
    // Profile 0x4b295bbb47f4f9c9, 1000000 bytes in blocks of 4096, attempt 3.
    const uint8_t kExpected[32] = {0x57, 0x48, 0x56, 0x32, 0x01, 0x00, 0x20, 0x00,
                                   0xc9, 0xf9, 0xf4, 0x47, 0xbb, 0x5b, 0x29, 0x4b,
                                   0x40, 0x42, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x10, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    // Integers lie least significant byte first: 1000000 is 0x0F4240 and appears as 40 42 0f, 4096
    // is 0x1000 and appears as 00 10.
    const TesseraV2Profile_t host = Host(kProfileCertified, 1000000, 4096, 3);
    uint8_t bytes[32];
    uint32_t written = 0;
    ASSERT_EQ(tessera_v2_profile_serialize(&host, bytes, sizeof bytes, &written), 0u);
    EXPECT_EQ(written, 32u);
    EXPECT_EQ(std::memcmp(bytes, kExpected, 32), 0);

    TesseraV2Profile_t back{};
    // Reads the constant rather than the bytes just written. An error made the same way in both
    // directions would otherwise cancel out and go unnoticed.
    ASSERT_EQ(tessera_v2_profile_deserialize(kExpected, 32, &back), 0u);
    EXPECT_EQ(std::memcmp(&back, &host, sizeof host), 0);
}

// Where a case has two faults, the code returned shows which check comes first: size (6) before
// version (5), dimensions (9) before the buffer (3). The expected codes are plain numbers, so
// renumbering the results breaks this test.
TEST(CodecDescriptor, SerializeChecksInOrder) {
    struct Case {
        const char* name;
        TesseraV2Profile_t host;
        uint32_t capacity;
        bool nullOut;
        uint32_t expected;
    };
    // An attempt fits up to 255. One block is too few, so 4096 bytes in blocks of 4096 are
    // refused. In the mixed odd case, 8191 bytes in blocks of 4095 make three blocks, a count that
    // is allowed, which leaves the odd size as the reason for the 9.
    const Case kCases[] = {
        {"fine", Host(kProfileCertified, 8192, 4096), 32, false, 0},
        {"size field", {31, 1, kProfileCertified, 8192, 4096, 0}, 32, false, 6},
        {"version before size", {31, 2, kProfileCertified, 8192, 4096, 0}, 32, false, 6},
        {"version", {32, 2, kProfileCertified, 8192, 4096, 0}, 32, false, 5},
        {"attempt 255", Host(kProfileCertified, 8192, 4096, 255), 32, false, 0},
        {"attempt 256", Host(kProfileCertified, 8192, 4096, 256), 32, false, 7},
        {"unknown id", Host(0x1234, 8192, 4096), 32, false, 8},
        {"one block", Host(kProfileCertified, 4096, 4096), 32, false, 9},
        {"mixed odd block", Host(kProfileMixed, 8191, 4095), 32, false, 9},
        {"dimensions before buffer", Host(kProfileCertified, 4096, 4096), 31, false, 9},
        {"short buffer", Host(kProfileCertified, 8192, 4096), 31, false, 3},
        {"null buffer", Host(kProfileCertified, 8192, 4096), 32, true, 3},
    };
    for (const Case& c : kCases) {
        uint8_t bytes[32] = {};
        uint32_t written = 0;
        EXPECT_EQ(tessera_v2_profile_serialize(&c.host, c.nullOut ? nullptr : bytes, c.capacity,
                                               &written),
                  c.expected)
            << c.name;
        // The needed length is reported on failure as well as success, so a caller can learn it
        // from a refused call.
        EXPECT_EQ(written, 32u) << c.name;
    }
    uint32_t written = 0;
    // A null profile is reported as 2 although the buffer is null too, and the length is still
    // set. The length pointer itself may be null, as the last call shows.
    EXPECT_EQ(tessera_v2_profile_serialize(nullptr, nullptr, 32, &written), 2u);
    EXPECT_EQ(written, 32u);
    const TesseraV2Profile_t fine = Host(kProfileCertified, 8192, 4096);
    uint8_t bytes[32];
    EXPECT_EQ(tessera_v2_profile_serialize(&fine, bytes, 32, nullptr), 0u);
}

TEST(CodecDescriptor, DeserializeZeroesAndRefuses) {
    TesseraV2Profile_t profile;
    // The 0xAB fill makes the zeroes meaningful: a refusal has to clear the output rather than
    // leave it as it was, so a caller that ignores the result finds no stale profile.
    std::memset(&profile, 0xAB, sizeof profile);
    // The 28 bytes not listed are zero, which is how the version comes to be 0 below.
    const uint8_t bytes[32] = {0x57, 0x48, 0x56, 0x32};
    EXPECT_EQ(tessera_v2_profile_deserialize(nullptr, 32, &profile), 2u);
    EXPECT_EQ(profile.size, 0u);
    EXPECT_EQ(profile.profileId, 0u);

    std::memset(&profile, 0xAB, sizeof profile);
    EXPECT_EQ(tessera_v2_profile_deserialize(bytes, 0, &profile), 6u);
    EXPECT_EQ(profile.messageBytes, 0u);

    std::memset(&profile, 0xAB, sizeof profile);
    EXPECT_EQ(tessera_v2_profile_deserialize(bytes, 32, &profile), 5u);  // version 0
    const TesseraV2Profile_t zero{};
    EXPECT_EQ(std::memcmp(&profile, &zero, sizeof zero), 0);

    EXPECT_EQ(tessera_v2_profile_deserialize(bytes, 32, nullptr), 2u);
    EXPECT_EQ(tessera_v2_profile_validate(nullptr, 32), 2u);
}

TEST(HostProfile, ValidationEdges) {
    struct Case {
        const char* name;
        TesseraV2Profile_t host;
        TesseraV2Result_t expected;
    };
    // The block count is the message length divided by the block size, rounded up, and must lie
    // from 2 to 64000. So 63999 * 7 + 1 bytes still make 64000 blocks, and 64000 * 7 + 1 make
    // 64001. The negative block size would give 2^40 / 2^31 = 512 blocks, so its top bit is what
    // refuses it. The largest size passes with three blocks, since 2 * 0x7FFFFFFF is one less than
    // the message.
    const Case kCases[] = {
        {"two blocks", Host(kProfileCertified, 2, 1), TesseraV2_Success},
        {"64000 blocks", Host(kProfileCertified, 64000ull * 7, 7), TesseraV2_Success},
        {"64000 blocks with a remainder", Host(kProfileCertified, 63999ull * 7 + 1, 7),
         TesseraV2_Success},
        {"one block", Host(kProfileCertified, 7, 7), TesseraV2_InvalidDimensions},
        {"64001 blocks", Host(kProfileCertified, 64000ull * 7 + 1, 7),
         TesseraV2_InvalidDimensions},
        {"empty message", Host(kProfileCertified, 0, 7), TesseraV2_InvalidDimensions},
        {"block size 0", Host(kProfileCertified, 100, 0), TesseraV2_InvalidDimensions},
        {"negative block size", Host(kProfileCertified, 1ull << 40, 0x80000000u),
         TesseraV2_InvalidDimensions},
        // 2^32 + 5 blocks must not wrap into 5.
        {"block count above 2^32", Host(kProfileCertified, ((1ull << 32) + 5) * 4096, 4096),
         TesseraV2_InvalidDimensions},
        {"largest block size", Host(kProfileCertified, 0xFFFFFFFFull, 0x7FFFFFFFu),
         TesseraV2_Success},
        {"mixed, odd block", Host(kProfileMixed, 3 * 4095, 4095), TesseraV2_InvalidDimensions},
        {"mixed kind 2, odd block", Host(kProfileMixedKind2, 3 * 4095, 4095),
         TesseraV2_InvalidDimensions},
        {"certified, odd block", Host(kProfileCertified, 3 * 4095, 4095), TesseraV2_Success},
        {"mixed, even block", Host(kProfileMixed, 3 * 4096, 4096), TesseraV2_Success},
        {"attempt 255", Host(kProfileMixedKind2, 3 * 4096, 4096, 255), TesseraV2_Success},
        {"attempt 256", Host(kProfileMixedKind2, 3 * 4096, 4096, 256),
         TesseraV2_ReservedNonzero},
        {"unknown id", Host(0, 3 * 4096, 4096), TesseraV2_UnsupportedProfile},
        {"size before all", {0, 0, 0, 0, 0, 300}, TesseraV2_InvalidSize},
        {"version before attempt", {32, 0, 0, 0, 0, 300}, TesseraV2_UnsupportedVersion},
    };
    for (const Case& c : kCases) EXPECT_EQ(ValidateHostProfile(c.host), c.expected) << c.name;
}

// Expansion binds every seed of the attempt; the attempt moves exactly the
// two attempt seeds.
TEST(HostProfile, ExpansionOfAnAttempt) {
    for (const V2ProfileContract& contract : kV2ProfileContracts) {
        const SeedProfile base = ExpandProfile(Host(contract.profileId, 1000000, 4096, 0));
        const SeedProfile moved = ExpandProfile(Host(contract.profileId, 1000000, 4096, 7));
        EXPECT_EQ(base.contractBound, 1);
        // 1000000 / 4096 is a little over 244, so the short last block makes it 245.
        EXPECT_EQ(base.blockCount, 245u);
        EXPECT_EQ(base.boundCoefficientFamily, contract.coefficientFamily);
        EXPECT_EQ(base.boundPacketRowKind, contract.packetRowKind);
        EXPECT_EQ(base.boundMatrixTag, kMatrixTag);
        EXPECT_EQ(base.boundPacketTag, kPacketTag);
        EXPECT_EQ(base.contractVersion, 4u);
        EXPECT_EQ(base.familyCode, contract.coefficientFamily == 0 ? 2u : 3u);
        // At attempt 0 the bound seeds are the derived ones with nothing added, which gives the
        // base for the steps checked below.
        EXPECT_EQ(base.boundMatrixSeed, MatrixSeedFromProfile(base, 0, kMatrixTag));
        EXPECT_EQ(base.boundPacketPeelSeed, PacketPeelSeedFromProfile(base, kPacketTag));

        EXPECT_EQ(moved.attempt, 7u);
        // The step is added once per attempt in unsigned arithmetic that wraps. For the 32-bit
        // seed, 7 * 0x9E3779B9 leaves 0x5384540F.
        EXPECT_EQ(moved.boundMatrixSeed, base.boundMatrixSeed + 7 * 0x9E3779B97F4A7C15ULL);
        EXPECT_EQ(moved.boundPacketPeelSeed, base.boundPacketPeelSeed + 7 * 0x9E3779B9u);
        // A retry with another attempt must keep the shape and the remaining seeds, so these
        // fields are compared one by one.
        EXPECT_EQ(moved.blockCount, base.blockCount);
        EXPECT_EQ(moved.blockBytes, base.blockBytes);
        EXPECT_EQ(moved.denseCount, base.denseCount);
        EXPECT_EQ(moved.peelSeed, base.peelSeed);
        EXPECT_EQ(moved.denseSeed, base.denseSeed);
        EXPECT_EQ(moved.boundDenseCount, base.boundDenseCount);
        EXPECT_EQ(moved.boundBinaryRows, base.boundBinaryRows);
        EXPECT_EQ(moved.boundHeavyRows, base.boundHeavyRows);
        EXPECT_EQ(moved.boundDenseDegree, base.boundDenseDegree);
        EXPECT_EQ(moved.boundCoefficientFamily, base.boundCoefficientFamily);
        EXPECT_EQ(moved.boundPacketRowKind, base.boundPacketRowKind);
        EXPECT_EQ(moved.boundSeedVariant, base.boundSeedVariant);
    }
    // An unknown id has no contract to expand; a block count of 0 is how the caller can tell.
    EXPECT_EQ(ExpandProfile(Host(0x99, 1000000, 4096)).blockCount, 0u);
}

// A descriptor expanded and made public again is the same descriptor; a
// profile that does not reproduce its own code gets no descriptor.
TEST(HostProfile, PublicProfileRoundTripAndRefusals) {
    for (const V2ProfileContract& contract : kV2ProfileContracts) {
        for (uint32_t attempt : {0u, 1u, 255u}) {
            // Three bytes short of 5000 full blocks, which is 6399997 bytes. The exact length is
            // handed to MakePublicProfile separately, and the last block of 1277 bytes shows that
            // it is not rounded up to whole blocks.
            const TesseraV2Profile_t host = Host(contract.profileId, 5000 * 1280 - 3, 1280, attempt);
            TesseraV2Profile_t made{};
            ASSERT_EQ(MakePublicProfile(ExpandProfile(host), host.messageBytes, made), 0u);
            EXPECT_EQ(std::memcmp(&made, &host, sizeof host), 0);
        }
    }
    const TesseraV2Profile_t host = Host(kProfileCertified, 100 * 512, 512, 2);
    const SeedProfile bound = ExpandProfile(host);
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*change)(SeedProfile&);
        uint64_t messageBytes;
        TesseraV2Result_t expected;
    };
    // Each row alters one thing in a profile of 100 blocks. A length of 101 * 512 disagrees with
    // the bound count and is an error, while 512 bytes are one block and fail as dimensions before
    // that comparison matters.
    const Case kCases[] = {
        {"unbound", [](SeedProfile& p) { p.contractBound = 0; }, 100 * 512, TesseraV2_Error},
        {"attempt 256", [](SeedProfile& p) { p.attempt = 256; }, 100 * 512, TesseraV2_Error},
        {"family code", [](SeedProfile& p) { p.familyCode = 3; }, 100 * 512, TesseraV2_Error},
        {"constant", [](SeedProfile& p) { p.contractVersion = 3; }, 100 * 512, TesseraV2_Error},
        {"certified kind 2", [](SeedProfile& p) { p.boundPacketRowKind = 2; }, 100 * 512,
         TesseraV2_UnsupportedProfile},
        {"matrix seed", [](SeedProfile& p) { p.boundMatrixSeed ^= 1; }, 100 * 512,
         TesseraV2_Error},
        {"packet seed", [](SeedProfile& p) { p.boundPacketPeelSeed ^= 1; }, 100 * 512,
         TesseraV2_Error},
        {"tag", [](SeedProfile& p) { p.boundMatrixTag ^= 1; }, 100 * 512, TesseraV2_Error},
        {"seed variant", [](SeedProfile& p) { p.boundSeedVariant = 1; }, 100 * 512,
         TesseraV2_Error},
        {"message of another count", [](SeedProfile&) {}, 101 * 512, TesseraV2_Error},
        {"message of one block", [](SeedProfile&) {}, 512, TesseraV2_InvalidDimensions},
        {"tuning is not compared", [](SeedProfile& p) { p.tuned = 1; }, 100 * 512,
         TesseraV2_Success},
    };
    for (const Case& c : kCases) {
        // Works on a copy, so a change from one row does not reach the next.
        SeedProfile profile = bound;
        c.change(profile);
        TesseraV2Profile_t made{};
        EXPECT_EQ(MakePublicProfile(profile, c.messageBytes, made), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tessera_v2
