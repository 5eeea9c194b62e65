/*
 * Checks how a seed profile and an optional request become the params of the precode matrix and
 * the config of the packet rows. The first step settles the options, the second derives the seeds
 * and sizes from profile and options. A bound profile, expanded from a host profile, dictates the
 * options and carries the seeds of its own attempt. An unbound one, picked by block count and
 * size, leaves the options to the caller and yields the seeds of attempt 0, from which later
 * attempts are derived.
 */
#include "codec/precode/TesseraV2PrecodeContract.h"

#include <gtest/gtest.h>

#include "codec/message/TesseraV2Profile.h"

namespace tessera_v2 {
namespace {

SeedProfile BoundProfile(uint64_t id, uint32_t blockCount, uint32_t blockBytes, uint32_t attempt) {
    // The initialiser is positional, so the order of the host fields matters. The message size is
    // an exact multiple of the block size, 100 * 512 = 51200 for instance, and is widened to 64
    // bits before the multiplication.
    TesseraV2Profile_t host{32, 1, id, uint64_t{blockCount} * blockBytes, blockBytes, attempt};
    return ExpandProfile(host);
}

MessagePrecodeEncoderOptions Options(uint32_t rowKind, uint32_t family) {
    // Everything not set here, the two tags included, keeps its default, so a refusal can be put
    // down to the row kind and family.
    MessagePrecodeEncoderOptions options;
    options.packetRowKind = rowKind;
    options.coefficientFamily = family;
    return options;
}

TEST(MessagePrecodeOptions, DefaultsAndUnboundRequests) {
    const SeedProfile unbound = SelectSeedProfile(100, 512);
    MessagePrecodeEncoderOptions resolved;
    // A wrong value is planted first, so that finding 3 afterwards proves the call wrote the
    // field.
    resolved.packetRowKind = 9;
    ASSERT_TRUE(ResolveMessagePrecodeOptions(unbound, nullptr, resolved));
    EXPECT_EQ(resolved.packetRowKind, 3u);
    EXPECT_EQ(resolved.seedVariant, 0);
    EXPECT_EQ(resolved.matrixTag, 0x763263707265636FULL);
    EXPECT_EQ(resolved.packetTag, 0x76327265636F7665ULL);
    EXPECT_EQ(resolved.coefficientFamily, 0u);
    EXPECT_EQ(resolved.keepSystematicSourceCache, 0);
    EXPECT_EQ(resolved.keepSystematicPacketCache, 0);

    struct Case {
        uint32_t rowKind, family;
        bool accepted;
    };
    // Row kind 3 works with either family and row kind 2 needs family 1. The other kinds and
    // family 2 are refused.
    const Case kCases[] = {
        {3, 0, true}, {3, 1, true}, {2, 1, true}, {2, 0, false},
        {1, 0, false}, {1, 1, false}, {4, 1, false}, {3, 2, false},
    };
    for (const Case& c : kCases) {
        const MessagePrecodeEncoderOptions requested = Options(c.rowKind, c.family);
        EXPECT_EQ(ResolveMessagePrecodeOptions(unbound, &requested, resolved), c.accepted)
            << c.rowKind << "/" << c.family;
    }

    // An unbound profile with stray contract state is not unbound.
    SeedProfile stray = unbound;
    // One leftover bound field is enough: the profile then counts as carrying contract state and
    // is refused, although it was not bound as a whole.
    stray.boundPacketTag = 1;
    EXPECT_TRUE(HasMessagePrecodeContractState(stray));
    EXPECT_FALSE(HasMessagePrecodeContractState(unbound));
    EXPECT_FALSE(ResolveMessagePrecodeOptions(stray, nullptr, resolved));
}

TEST(MessagePrecodeOptions, BoundProfileDictatesOptions) {
    const SeedProfile bound = BoundProfile(kProfileMixedKind2, 100, 512, 4);
    MessagePrecodeEncoderOptions resolved;
    ASSERT_TRUE(ResolveMessagePrecodeOptions(bound, nullptr, resolved));
    EXPECT_EQ(resolved.packetRowKind, 2u);
    EXPECT_EQ(resolved.coefficientFamily, 1u);

    // An explicit request against a bound profile must repeat the contract's values. The cache
    // flag is not part of the contract, so it may differ and is passed through.
    MessagePrecodeEncoderOptions requested = Options(2, 1);
    requested.keepSystematicPacketCache = 1;
    ASSERT_TRUE(ResolveMessagePrecodeOptions(bound, &requested, resolved));
    EXPECT_EQ(resolved.keepSystematicPacketCache, 1);

    // The defaults disagree with a mixed contract.
    const MessagePrecodeEncoderOptions defaults;
    EXPECT_FALSE(ResolveMessagePrecodeOptions(bound, &defaults, resolved));
    // Row kind and family still match here; a single flipped tag bit is enough for a refusal.
    requested.packetTag ^= 1;
    EXPECT_FALSE(ResolveMessagePrecodeOptions(bound, &requested, resolved));
}

TEST(MessagePrecodeConfiguration, BoundProfileGivesItsAttempt) {
    for (const V2ProfileContract& contract : kV2ProfileContracts) {
        const SeedProfile bound = BoundProfile(contract.profileId, 1000, 1024, 9);
        MessagePrecodeEncoderOptions options;
        // The options taken from the bound profile are used again for the unbound one below, so
        // the two runs differ in the profile alone.
        ASSERT_TRUE(ResolveMessagePrecodeOptions(bound, nullptr, options));
        PrecodeParams params;
        PacketRowConfig config;
        ASSERT_TRUE(ResolveMessagePrecodeConfiguration(bound, options, params, config));
        EXPECT_EQ(params.blockCount, 1000u);
        EXPECT_EQ(params.matrixSeed, bound.boundMatrixSeed);
        EXPECT_EQ(params.coefficientFamily, contract.coefficientFamily);
        EXPECT_EQ(config.packetPeelSeed, bound.boundPacketPeelSeed);
        EXPECT_EQ(config.packetRowKind, contract.packetRowKind);

        // The same profile unbound gives attempt 0's seeds.
        const SeedProfile unbound = SelectSeedProfile(1000, 1024);
        PrecodeParams params0;
        PacketRowConfig config0;
        ASSERT_TRUE(ResolveMessagePrecodeConfiguration(unbound, options, params0, config0));
        // Moving the attempt 0 values on to attempt 9 must give the seeds the bound profile
        // carries. Otherwise a side that steps through attempts and a side that is handed the
        // attempt would build different matrices.
        EXPECT_EQ(PrecodeParamsForAttempt(params0, 9).matrixSeed, params.matrixSeed);
        EXPECT_EQ(PacketConfigForAttempt(config0, 9).packetPeelSeed, config.packetPeelSeed);
    }
}

TEST(MessagePrecodeConfiguration, Refusals) {
    const SeedProfile bound = BoundProfile(kProfileCertified, 1000, 1024, 3);
    MessagePrecodeEncoderOptions options;
    ASSERT_TRUE(ResolveMessagePrecodeOptions(bound, nullptr, options));
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own edit.
        void (*change)(SeedProfile&);
    };
    // Changing the attempt from 3 to 4 leaves the bound matrix seed of attempt 3 behind, and the
    // mismatch is refused. Adding 4 to the bound dense count keeps its remainder modulo 4, so it
    // is the difference from denseCount that counts. The last three rows set both dense counts to
    // the same value, so comparing the two cannot be what refuses them.
    const Case kCases[] = {
        {"attempt 256", [](SeedProfile& p) { p.attempt = 256; }},
        {"constant", [](SeedProfile& p) { p.contractVersion = 5; }},
        {"family code", [](SeedProfile& p) { p.familyCode = 0; }},
        {"matrix seed of another attempt", [](SeedProfile& p) { p.attempt = 4; }},
        {"packet seed", [](SeedProfile& p) { p.boundPacketPeelSeed += 1; }},
        {"no binary rows", [](SeedProfile& p) { p.boundBinaryRows = 0; }},
        {"dense count differs", [](SeedProfile& p) { p.boundDenseCount += 4; }},
        {"dense count 0", [](SeedProfile& p) { p.denseCount = 0; p.boundDenseCount = 0; }},
        {"dense count 401", [](SeedProfile& p) { p.denseCount = 401; p.boundDenseCount = 401; }},
        {"dense count 3 mod 4", [](SeedProfile& p) { p.denseCount = 43; p.boundDenseCount = 43; }},
    };
    for (const Case& c : kCases) {
        // Each edit starts from a fresh copy of the valid profile, so damage does not pile up from
        // row to row.
        SeedProfile profile = bound;
        c.change(profile);
        PrecodeParams params;
        PacketRowConfig config;
        EXPECT_FALSE(ResolveMessagePrecodeConfiguration(profile, options, params, config))
            << c.name;
    }

    // Dense counts that are not 2 mod 4 are fine up to 64 blocks.
    SeedProfile small = SelectSeedProfile(64, 16);
    // 7 is 3 mod 4, the same remainder as the 43 refused above for 1000 blocks; 64 is the last
    // block count where it passes.
    small.denseCount = 7;
    const MessagePrecodeEncoderOptions defaults;
    PrecodeParams params;
    PacketRowConfig config;
    EXPECT_TRUE(ResolveMessagePrecodeConfiguration(small, defaults, params, config));
    EXPECT_EQ(params.denseCount, 7u);

    // The mixed family works on 16-bit symbols.
    const SeedProfile odd = SelectSeedProfile(100, 511);
    // 511 bytes make 255 symbols of 16 bits and leave one byte over. The same profile passes with
    // the default family, so the odd size alone is no reason to refuse.
    const MessagePrecodeEncoderOptions mixed = Options(2, 1);
    EXPECT_FALSE(ResolveMessagePrecodeConfiguration(odd, mixed, params, config));
    EXPECT_TRUE(ResolveMessagePrecodeConfiguration(odd, defaults, params, config));
}

TEST(MessagePrecodeConfiguration, SeedVariantChangesOnlyTheMatrixSeed) {
    const SeedProfile unbound = SelectSeedProfile(500, 64);
    MessagePrecodeEncoderOptions plain;
    MessagePrecodeEncoderOptions variant;
    variant.seedVariant = 1;
    PrecodeParams a, b;
    PacketRowConfig ca, cb;
    ASSERT_TRUE(ResolveMessagePrecodeConfiguration(unbound, plain, a, ca));
    ASSERT_TRUE(ResolveMessagePrecodeConfiguration(unbound, variant, b, cb));
    // The variant acts through the tag, which is XORed with a constant before the seed is derived;
    // the profile and the attempt stay the same.
    EXPECT_EQ(b.matrixSeed, MatrixSeedFromProfile(unbound, 0, kMatrixTag ^ 0x4F6EECB28D4A9137ULL));
    EXPECT_EQ(a.matrixSeed, MatrixSeedFromProfile(unbound, 0, kMatrixTag));
    // The params must carry the variant as well, since the matrix builder also reads it when it
    // lays out the binary rows.
    EXPECT_EQ(b.seedVariant, 1);
    EXPECT_EQ(ca.packetPeelSeed, cb.packetPeelSeed);
}

}  // namespace
}  // namespace tessera_v2
