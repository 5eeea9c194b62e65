// A V2 handle running the first-generation codec (Codec::InitializeEncoder
// and InitializeDecoder), and the release of the message engines' systematic
// caches.

#include <gtest/gtest.h>

#include <string>

#include "codec/firstgen/TesseraFirstGenerationSeeds.h"
#include "codec/handle/TesseraV2Codec.h"
#include "codec/peeling/TesseraV2SeedTuning.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"

namespace tessera_v2 {
namespace {

using flat_codec::Block;
using flat_codec::Handle;

// What the flat interface records when it publishes a handle.
constexpr uint32_t kEncoderRole = 0;
constexpr uint32_t kDecoderRole = 1;

// The tests call the Initialize methods on the codec directly, so the sizes and the role have to
// be filled in by hand before the flat calls can use the handle. No engine runs yet: an Initialize
// call must follow before blocks can be encoded or decoded. The returned Handle owns the new
// Codec.
Handle Published(uint64_t messageBytes, uint32_t blockBytes, uint32_t role) {
    Handle handle(new Codec());
    handle->messageBytes = messageBytes;
    handle->blockBytes = blockBytes;
    handle->role = role;
    return handle;
}

// Every third source block lost, made up by recovery blocks.
std::vector<Block> Survivors(Codec* encoder, uint32_t blockCount, uint32_t blockBytes) {
    std::vector<Block> blocks;
    for (const Block& block : flat_codec::EncodeRange(encoder, 0, blockCount, blockBytes)) {
        // Drops ids 1, 4, 7 and so on, which for 100 blocks are 33 of them.
        if (block.id % 3 != 1) blocks.push_back(block);
    }
    // For 100 blocks this adds 100 / 3 + 8 = 41 recovery blocks to the 67 that survived, 108 in
    // all. At most blockCount / 3 + 1 source blocks are lost, so the decoder always gets at least
    // seven more blocks than N.
    for (const Block& block :
         flat_codec::EncodeRange(encoder, blockCount, blockCount / 3 + 8, blockBytes)) {
        blocks.push_back(block);
    }
    return blocks;
}

TEST(FirstGenerationHandle, RoundTripsThroughTheFlatCalls) {
    struct Case {
        uint64_t messageBytes;
        uint32_t blockBytes;
        bool tuned;  // run with a tuned profile instead of the default one
    };
    // The byte counts mix exact multiples with short last blocks: 196625 bytes are 49 blocks of
    // 4096 with 17 bytes in the last, and 12345 bytes are 193 blocks of 64 with 57 in the last. 2
    // * 512 is the smallest message, as a single block is refused.
    const Case kCases[] = {
        {100000, 1000, false},
        {3 * 4096 * 16 + 17, 4096, false},
        {12345, 64, false},
        {2 * 512, 512, false},
        {100000, 1000, true},
        // 17 and 2140 blocks: the shared tables' peel seed gives the first
        // generation no solvable code, so it takes its own.
        {17 * 64 - 5, 64, false},
        {2140 * 16, 16, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.messageBytes) + " / " + std::to_string(c.blockBytes) +
                     (c.tuned ? " tuned" : ""));
        const uint32_t n = flat_codec::BlockCountOf(c.messageBytes, c.blockBytes);
        const std::vector<uint8_t> message = codec_test::RandomBytes(c.messageBytes, n);
        SeedProfile tuned;
        // Null asks for the default profile. The same pointer goes to encoder and decoder, which
        // must agree on the seeds or the recovery rows would not match; `tuned` is declared beside
        // it so that it outlives both calls.
        const SeedProfile* profile = nullptr;
        if (c.tuned) {
            tuned = TuneSeedProfile(n, c.blockBytes, {8, 1, 0x77});
            profile = &tuned;
        }
        Handle encoder = Published(c.messageBytes, c.blockBytes, kEncoderRole);
        ASSERT_EQ(encoder->InitializeEncoder(message.data(), c.messageBytes, c.blockBytes, profile),
                  Tessera_Success);
        // Shows which profile was really used: a tuned one must be taken over unchanged, while the
        // default must have the first generation's own peel seed for this block count.
        EXPECT_EQ(encoder->Profile().peelSeed,
                  c.tuned ? tuned.peelSeed : tessera::GetFirstGenerationPeelSeed(n, true));
        // Source ids give the message's own blocks, the last one short.
        for (uint32_t id = 0; id < n; ++id) {
            const std::vector<uint8_t> block =
                flat_codec::EncodeBlock(encoder.get(), id, c.blockBytes);
            // Widened to size_t before the multiplication, so the offset is not computed in 32
            // bits. The end is clamped to the message: for 12345 bytes, id 192 covers 12288 to
            // 12345 and not 12352.
            const size_t at = size_t{id} * c.blockBytes;
            ASSERT_EQ(block, std::vector<uint8_t>(
                                 message.begin() + at,
                                 message.begin() + std::min(at + c.blockBytes, message.size())))
                << id;
        }
        Handle decoder = Published(c.messageBytes, c.blockBytes, kDecoderRole);
        ASSERT_EQ(decoder->InitializeDecoder(c.messageBytes, c.blockBytes, profile),
                  Tessera_Success);
        const flat_codec::FeedOutcome fed =
            flat_codec::FeedUntilDecoded(decoder.get(), Survivors(encoder.get(), n, c.blockBytes));
        ASSERT_TRUE(fed.decoded);
        // Every feed before the one that finished must have asked for more blocks; an error along
        // the way would fail here even if decoding succeeded in the end.
        EXPECT_TRUE(fed.onlyNeedMoreBefore);
        EXPECT_EQ(flat_codec::Recover(decoder.get(), c.messageBytes), message);
    }
}

TEST(FirstGenerationHandle, RefusedArgumentsLeaveTheHandleAsItWas) {
    const std::vector<uint8_t> message = codec_test::RandomBytes(64 * 100, 5);
    Handle encoder = Published(message.size(), 64, kEncoderRole);
    ASSERT_EQ(encoder->InitializeEncoder(message.data(), message.size(), 64, nullptr),
              Tessera_Success);
    // The message has 100 blocks, so id 130 is a recovery block and depends on the encoder's
    // solved state. It is the fingerprint compared after each refusal.
    const std::vector<uint8_t> recovery = flat_codec::EncodeBlock(encoder.get(), 130, 64);
    ASSERT_EQ(recovery.size(), 64u);

    // A profile bound to a V2 precode system describes a code the first
    // generation cannot make.
    Codec v2;
    // This codec is used just for its profile, so it needs no published sizes or role.
    ASSERT_EQ(v2.InitializePrecodeEncoder(message.data(), message.size(), 64, nullptr, nullptr),
              Tessera_Success);
    const SeedProfile bound = v2.Profile();
    ASSERT_EQ(bound.contractBound, 1);
    // The two profiles miss the 100 blocks of 64 bytes by one property each, first the count and
    // then the block size, so each check is tested by itself.
    const SeedProfile otherCount = SelectSeedProfile(99, 64);
    const SeedProfile otherSize = SelectSeedProfile(100, 32);

    struct Case {
        const char* name;
        const uint8_t* message;
        uint64_t messageBytes;
        uint32_t blockBytes;
        const SeedProfile* profile;
        TesseraResult_t expected;
    };
    // Sizes are judged before data is read: the case with 64001 one-byte blocks points at a buffer
    // of 6400 bytes, so the refusal has to come before the message is touched.
    const Case kCases[] = {
        {"no message", nullptr, message.size(), 64, nullptr, Tessera_InvalidInput},
        {"block size 0", message.data(), message.size(), 0, nullptr, Tessera_InvalidInput},
        {"no bytes", message.data(), 0, 64, nullptr, Tessera_InvalidInput},
        {"one block", message.data(), 64, 64, nullptr, Tessera_BadInput_SmallN},
        {"too many blocks", message.data(), 64001, 1, nullptr, Tessera_BadInput_LargeN},
        {"profile of another count", message.data(), message.size(), 64, &otherCount,
         Tessera_InvalidInput},
        {"profile of another size", message.data(), message.size(), 64, &otherSize,
         Tessera_InvalidInput},
        {"bound profile", message.data(), message.size(), 64, &bound, Tessera_InvalidInput},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoder->InitializeEncoder(c.message, c.messageBytes, c.blockBytes, c.profile),
                  c.expected);
        // A decoder takes no message, so the null-message case has nothing to test there. The
        // other cases must give the same result as the encoder, even though this handle already
        // holds an encoder.
        if (c.message != nullptr) {
            EXPECT_EQ(encoder->InitializeDecoder(c.messageBytes, c.blockBytes, c.profile),
                      c.expected);
        }
        // Still the first encoder.
        EXPECT_EQ(flat_codec::EncodeBlock(encoder.get(), 130, 64), recovery);
    }
}

TEST(FirstGenerationHandle, APrecodeEngineReplacesIt) {
    const std::vector<uint8_t> message = codec_test::RandomBytes(64 * 100, 6);
    Handle handle = Published(message.size(), 64, kEncoderRole);
    ASSERT_EQ(handle->InitializeEncoder(message.data(), message.size(), 64, nullptr),
              Tessera_Success);
    // Id 120 lies past the 100 source blocks. A source id would give the message's own bytes under
    // either engine and could not tell the two apart.
    const std::vector<uint8_t> firstGeneration = flat_codec::EncodeBlock(handle.get(), 120, 64);
    ASSERT_EQ(
        handle->InitializePrecodeEncoder(message.data(), message.size(), 64, nullptr, nullptr),
        Tessera_Success);
    const std::vector<uint8_t> precode = flat_codec::EncodeBlock(handle.get(), 120, 64);
    // A separate encoder made through the flat interface shows that the replacing engine gives the
    // normal precode blocks, with nothing carried over from the first generation.
    const flat_codec::Encoded reference = flat_codec::EncodeMessage(message, 64);
    ASSERT_EQ(reference.result, TesseraV2_Success);
    EXPECT_EQ(precode, flat_codec::EncodeBlock(reference.encoder.get(), 120, 64));
    EXPECT_NE(precode, firstGeneration);
    // And back: the first-generation blocks again, the precode encoder gone.
    ASSERT_EQ(handle->InitializeEncoder(message.data(), message.size(), 64, nullptr),
              Tessera_Success);
    EXPECT_EQ(flat_codec::EncodeBlock(handle.get(), 120, 64), firstGeneration);
    // The release call needs a precode encoder, so its refusal shows that switching back removed
    // that engine and did not just hide it.
    EXPECT_EQ(handle->ReleasePrecodeEncoderSystematicCache(), Tessera_InvalidInput);
}

TEST(SystematicCaches, ReleasedCachesChangeNoBlock) {
    const uint64_t bytes = 300 * 256 + 100;
    const std::vector<uint8_t> message = codec_test::RandomBytes(bytes, 7);
    MessagePrecodeEncoderOptions options;
    // Both caches are requested explicitly, so that the release calls below have something to give
    // up.
    options.keepSystematicSourceCache = 1;
    options.keepSystematicPacketCache = 1;

    // A handle without any engine refuses both release calls; further down, an encoder refuses the
    // decoder's call and a decoder the encoder's.
    Handle empty = Published(bytes, 256, kEncoderRole);
    EXPECT_EQ(empty->ReleasePrecodeEncoderSystematicCache(), Tessera_InvalidInput);
    EXPECT_EQ(empty->ReleasePrecodeDecoderSystematicCache(), Tessera_InvalidInput);

    Handle encoder = Published(bytes, 256, kEncoderRole);
    ASSERT_EQ(encoder->InitializePrecodeEncoder(message.data(), bytes, 256, nullptr, &options),
              Tessera_Success);
    // The message makes 301 blocks, the last with 100 bytes, so 420 ids are all the source blocks
    // and 119 recovery blocks. The same range is encoded again after the release and must not
    // differ in a byte.
    const std::vector<Block> before = flat_codec::EncodeRange(encoder.get(), 0, 420, 256);
    EXPECT_EQ(encoder->ReleasePrecodeDecoderSystematicCache(), Tessera_InvalidInput);
    ASSERT_EQ(encoder->ReleasePrecodeEncoderSystematicCache(), Tessera_Success);
    const std::vector<Block> after = flat_codec::EncodeRange(encoder.get(), 0, 420, 256);
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(before[i].bytes, after[i].bytes) << i;
    }

    Handle decoder = Published(bytes, 256, kDecoderRole);
    // The decoder must work with the seeds the encoder settled on, so the profile is read from the
    // encoder and not selected afresh.
    const SeedProfile profile = encoder->Profile();
    ASSERT_EQ(decoder->InitializePrecodeDecoder(bytes, 256, &profile, &options), Tessera_Success);
    std::vector<Block> survivors;
    for (const Block& block : before) {
        // Loses every fourth source block, 76 of 301, and keeps all 119 recovery blocks: 225 + 119
        // = 344 blocks for 301 unknowns.
        if (block.id >= 301 || block.id % 4 != 0) survivors.push_back(block);
    }
    // 100 blocks cannot determine 301, so the decoder is certain to be unfinished when its cache
    // is released.
    const std::vector<Block> firstHalf(survivors.begin(), survivors.begin() + 100);
    const std::vector<Block> rest(survivors.begin() + 100, survivors.end());
    EXPECT_FALSE(flat_codec::FeedUntilDecoded(decoder.get(), firstHalf).decoded);
    EXPECT_EQ(decoder->ReleasePrecodeEncoderSystematicCache(), Tessera_InvalidInput);
    // Released in the middle of reception: the blocks already fed must still count, because the
    // remaining 244 alone are fewer than the 301 needed.
    ASSERT_EQ(decoder->ReleasePrecodeDecoderSystematicCache(), Tessera_Success);
    ASSERT_TRUE(flat_codec::FeedUntilDecoded(decoder.get(), rest).decoded);
    EXPECT_EQ(flat_codec::Recover(decoder.get(), bytes), message);
}

}  // namespace
}  // namespace tessera_v2
