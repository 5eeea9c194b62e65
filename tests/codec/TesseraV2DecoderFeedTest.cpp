// What the decoder does with repeated, wrong and surplus blocks.
#include "codec/message/TesseraV2PrecodeDecode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/message/TesseraV2Profile.h"
#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"

namespace {

using codec_test::RandomBytes;
using flat_codec::Block;
using flat_codec::Handle;

// Each test gets its own message, encoder and new decoder from SetUp, so blocks fed in one test
// can't affect another. Blocks come from the encoder through BlockOf, are altered where the test
// needs it, and go to the decoder through Feed.
class DecoderFeeds : public ::testing::Test {
protected:
    static constexpr uint32_t kBlockBytes = 24;
    static constexpr uint32_t kBlockCount = 40;
    // 39 full blocks of 24 bytes plus 5 bytes make 941, so the last source block is shorter than
    // the others and its length rule can be tested.
    static constexpr uint64_t kMessageBytes = (kBlockCount - 1) * kBlockBytes + 5;

    // A fatal failure here keeps the test body from running, so the tests use the encoder and
    // decoder without checking them again.
    void SetUp() override {
        ASSERT_EQ(tessera_init_(2), Tessera_Success);
        message = RandomBytes(kMessageBytes, 77);
        encoded = flat_codec::EncodeMessage(message, kBlockBytes);
        ASSERT_EQ(encoded.result, TesseraV2_Success);
        decoder = flat_codec::MakeDecoder(encoded.descriptor);
        ASSERT_NE(decoder, nullptr);
    }

    std::vector<uint8_t> BlockOf(uint32_t id) {
        return flat_codec::EncodeBlock(encoded.encoder.get(), id, kBlockBytes);
    }
    // The length passed on is that of the vector, so a test changes the claimed block length just
    // by growing or shrinking the bytes.
    TesseraV2Result_t Feed(uint32_t id, const std::vector<uint8_t>& bytes) {
        return tessera_v2_decode(decoder.get(), id, bytes.data(),
                                 static_cast<uint32_t>(bytes.size()));
    }

    std::vector<uint8_t> message;
    flat_codec::Encoded encoded;
    Handle decoder;
};

TEST_F(DecoderFeeds, RepeatsAndWrongLengthsBeforeSuccess) {
    const std::vector<uint8_t> first = BlockOf(3);
    EXPECT_EQ(Feed(3, first), TesseraV2_NeedMore);
    EXPECT_EQ(Feed(3, first), TesseraV2_NeedMore);  // same id, same bytes
    std::vector<uint8_t> other = first;
    other[5] ^= 1;
    // A held id is compared by content: one flipped bit turns the harmless repeat into a refusal.
    EXPECT_EQ(Feed(3, other), TesseraV2_InvalidInput);  // same id, other bytes

    std::vector<uint8_t> shortBlock = BlockOf(50);
    shortBlock.pop_back();
    // Id 50 is new to the decoder, so 23 and then 25 bytes are refused for their length alone and
    // not as a conflict with a held block.
    EXPECT_EQ(Feed(50, shortBlock), TesseraV2_InvalidInput);
    std::vector<uint8_t> longBlock = BlockOf(50);
    longBlock.push_back(0);
    EXPECT_EQ(Feed(50, longBlock), TesseraV2_InvalidInput);

    // The last source block only with its own length, not padded to a block.
    std::vector<uint8_t> last = BlockOf(kBlockCount - 1);
    ASSERT_EQ(last.size(), 5u);
    std::vector<uint8_t> padded = last;
    padded.resize(kBlockBytes, 0);
    EXPECT_EQ(Feed(kBlockCount - 1, padded), TesseraV2_InvalidInput);
    // The refused padded block must not have claimed id 39, or these correct 5 bytes would now
    // count as a conflicting repeat.
    EXPECT_EQ(Feed(kBlockCount - 1, last), TesseraV2_NeedMore);

    // Neither refusal disturbed the decode: the rest completes it.
    std::vector<Block> rest;
    for (uint32_t id = 0; id < kBlockCount + 10; ++id) {
        // Ids 3 and 39 are already held. The other 38 source ids and recovery ids 40 to 49 give 48
        // blocks, more than the message needs.
        if (id != 3 && id != kBlockCount - 1) rest.push_back({id, BlockOf(id)});
    }
    const flat_codec::FeedOutcome outcome = flat_codec::FeedUntilDecoded(decoder.get(), rest);
    ASSERT_TRUE(outcome.decoded);
    EXPECT_TRUE(outcome.onlyNeedMoreBefore);
    EXPECT_EQ(flat_codec::Recover(decoder.get(), kMessageBytes), message);
}

TEST_F(DecoderFeeds, BlocksAfterSuccessAreChecked) {
    std::vector<Block> sources = flat_codec::EncodeRange(encoded.encoder.get(), 0, kBlockCount,
                                                         kBlockBytes);
    const flat_codec::FeedOutcome outcome = flat_codec::FeedUntilDecoded(decoder.get(), sources);
    ASSERT_TRUE(outcome.decoded);
    EXPECT_EQ(outcome.fed, kBlockCount);  // the source blocks alone suffice

    // Id 7 was fed before, while id 49 below was not among the 40 blocks that finished the decode.
    // Correct bytes get Success in both cases.
    EXPECT_EQ(Feed(7, BlockOf(7)), TesseraV2_Success);
    EXPECT_EQ(Feed(kBlockCount + 9, BlockOf(kBlockCount + 9)), TesseraV2_Success);
    std::vector<uint8_t> wrong = BlockOf(kBlockCount + 9);
    wrong[0] ^= 0x80;
    // After success wrong content gives Error, whereas the same kind of conflict before success
    // gives InvalidInput. A wrong length stays InvalidInput in both phases.
    EXPECT_EQ(Feed(kBlockCount + 9, wrong), TesseraV2_Error);
    std::vector<uint8_t> wrongSource = BlockOf(2);
    wrongSource[kBlockBytes - 1] ^= 1;
    EXPECT_EQ(Feed(2, wrongSource), TesseraV2_Error);
    std::vector<uint8_t> wrongLength = BlockOf(2);
    wrongLength.pop_back();
    EXPECT_EQ(Feed(2, wrongLength), TesseraV2_InvalidInput);

    // A refused block changes nothing.
    EXPECT_EQ(flat_codec::Recover(decoder.get(), kMessageBytes), message);
    // A recovery id not used so far is still accepted after the refusals, so they have not put the
    // decoder into a failed state.
    EXPECT_EQ(Feed(kBlockCount + 20, BlockOf(kBlockCount + 20)), TesseraV2_Success);
}

// Ids whose packet rows are all the same add one equation between them, so
// the decoder never gets there and stops taking new blocks at N + 1024.
TEST(DecoderPacketCap, StopsAtBlockCountPlus1024) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    for (uint64_t profileId : {0x4b295bbb47f4f9c9ULL, 0xe161ce5d456f9bb7ULL}) {
        SCOPED_TRACE(std::to_string(profileId));
        // Four bytes in blocks of two give N = 2, the smallest block count. Few distinct packet
        // rows exist at this size, so large groups of ids with equal rows are quick to find.
        const std::vector<uint8_t> message = RandomBytes(4, 9);
        uint8_t descriptor[32];
        uint32_t descriptorBytes = 0;
        tessera_v2::Codec* handle = nullptr;
        ASSERT_EQ(tessera_v2_encoder_create_profile_id(profileId, message.data(), 4, 2, descriptor,
                                                       32, &descriptorBytes, &handle),
                  TesseraV2_Success);
        Handle encoder(handle);

        TesseraV2Profile_t host{};
        ASSERT_EQ(tessera_v2_profile_deserialize(descriptor, 32, &host), TesseraV2_Success);
        const tessera_v2::SeedProfile profile = tessera_v2::ExpandProfile(host);
        tessera_v2::MessagePrecodeDecoder probe;
        // The probe receives no blocks. It is set up with the same sizes and profile to read the
        // parameters and row seed from which the packet rows below are listed.
        ASSERT_EQ(probe.InitializeResult(4, 2, &profile, nullptr), Tessera_Success);
        const tessera_v2::PrecodeParams& params = probe.System().params;
        // These columns follow the two source columns, so a packet row can refer to 2 + extra
        // columns in total.
        const uint32_t extra = params.denseCount + params.binaryCount + params.heavyCount;
        const tessera_v2::PacketRowConfig config{probe.PacketPeelSeed(),
                                                 probe.Profile().boundPacketRowKind};
        tessera_v2::PacketRowRuntime runtime;
        ASSERT_TRUE(runtime.Initialize(2, extra, config.packetRowKind));

        // 1027 recovery ids that share one packet row.
        std::map<std::vector<uint32_t>, std::vector<uint32_t>> byRow;
        std::vector<uint32_t>* group = nullptr;
        // Recovery ids start at N, here 2. The search ends once one row has 1027 ids: 1026 to fill
        // the decoder up to N + 1024 and one more to be refused.
        for (uint32_t id = 2; group == nullptr || group->size() < 1027; ++id) {
            uint32_t columns[tessera_v2::kMaxPacketRowColumns];
            const uint32_t count =
                tessera_v2::ListPacketRowColumns(2, extra, id, config, runtime, columns);
            std::vector<uint32_t>& ids = byRow[std::vector<uint32_t>(columns, columns + count)];
            ids.push_back(id);
            // Keeping this pointer across later insertions is valid because std::map doesn't move
            // its elements. A std::unordered_map would also do, but a sorted vector would not.
            if (group == nullptr || ids.size() > group->size()) group = &ids;
        }

        Handle decoder = flat_codec::MakeDecoder(descriptor);
        ASSERT_NE(decoder, nullptr);
        const std::vector<uint8_t> bytes = flat_codec::EncodeBlock(encoder.get(), (*group)[0], 2);
        for (size_t i = 0; i < 1026; ++i) {
            // Equal rows combine the same columns, so the encoder has to give identical bytes. The
            // check confirms that the later blocks add no new equation.
            ASSERT_EQ(flat_codec::EncodeBlock(encoder.get(), (*group)[i], 2), bytes);
            ASSERT_EQ(tessera_v2_decode(decoder.get(), (*group)[i], bytes.data(), 2),
                      TesseraV2_NeedMore)
                << i;
        }
        EXPECT_EQ(tessera_v2_decode(decoder.get(), (*group)[1026], bytes.data(), 2),
                  TesseraV2_ExtraInsufficient);
        // Even a block that would complete the message is not taken any more.
        const std::vector<uint8_t> source = flat_codec::EncodeBlock(encoder.get(), 0, 2);
        // Source block 0 gets the same answer as the surplus recovery block, so the limit depends
        // on the number held and not on what a block would contribute. The repeat below shows that
        // a held id is looked up before the limit applies.
        EXPECT_EQ(tessera_v2_decode(decoder.get(), 0, source.data(), 2),
                  TesseraV2_ExtraInsufficient);
        // A repeat of a block it holds is still recognised.
        EXPECT_EQ(tessera_v2_decode(decoder.get(), (*group)[5], bytes.data(), 2),
                  TesseraV2_NeedMore);
    }
}

}  // namespace
