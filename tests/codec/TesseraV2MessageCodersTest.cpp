// The message encoder, the message decoder and the codec handle below the
// flat interface: their refusals, the caches and the handle's routing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/handle/TesseraV2Codec.h"
#include "codec/message/TesseraV2PrecodeDecode.h"
#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec/message/TesseraV2Profile.h"
#include "codec_test_support.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

using codec_test::RandomBytes;

// Drives the precode encoder and decoder directly, then the handle that wraps them, over one small
// message whose last block is short. The fixture solves a reference encoder before each test;
// other encoders, with a cache or behind a handle, must give its bytes, and decoders are fed from
// it and must return its message. Refusals are checked for the result code and also for what they
// leave behind: an uninitialised object stays so, and a working one goes on working.
constexpr uint32_t kBlockBytes = 32;
constexpr uint32_t kBlockCount = 120;
// 119 full blocks and 9 bytes more: 119 * 32 + 9 = 3817, so source id 119 is a 9-byte block.
constexpr uint64_t kMessageBytes = (kBlockCount - 1) * kBlockBytes + 9;

class MessageCoders : public ::testing::Test {
protected:
    // The library's init call comes before the first encoder is set up. A failed ASSERT here makes
    // the framework skip the test body, so the tests may rely on a solved encoder.
    void SetUp() override {
        ASSERT_EQ(tessera_init_(2), Tessera_Success);
        message = RandomBytes(kMessageBytes, 4);
        ASSERT_EQ(encoder.InitializeResult(message.data(), kMessageBytes, kBlockBytes, nullptr,
                                           nullptr),
                  Tessera_Success);
    }
    // Offers a full block of room and trims to what was written, so comparing two results also
    // compares their lengths.
    std::vector<uint8_t> Encoded(const MessagePrecodeEncoder& from, uint32_t id) {
        std::vector<uint8_t> out(kBlockBytes);
        uint32_t written = 0;
        EXPECT_EQ(from.EncodeResult(id, out.data(), kBlockBytes, &written), Tessera_Success);
        out.resize(written);
        return out;
    }

    // Declared before the encoder, so it is destroyed after it and outlives any pointer the
    // encoder keeps into it.
    std::vector<uint8_t> message;
    MessagePrecodeEncoder encoder;
};

TEST_F(MessageCoders, EncoderRefusals) {
    struct Case {
        const char* name;
        bool nullMessage;
        uint64_t messageBytes;
        uint32_t blockBytes;
    };
    const Case kCases[] = {
        {"no message", true, kMessageBytes, kBlockBytes},
        {"empty", false, 0, kBlockBytes},
        {"block size 0", false, kMessageBytes, 0},
        {"block size 2^31", false, kMessageBytes, 0x80000000u},
        {"one block", false, kBlockBytes, kBlockBytes},
        {"64001 blocks", false, 64001, 1},
    };
    // Large enough for the longest message in the table, so an input accepted by mistake would
    // still be read within bounds.
    const std::vector<uint8_t> big(64001);
    for (const Case& c : kCases) {
        MessagePrecodeEncoder fresh;
        EXPECT_EQ(fresh.InitializeResult(c.nullMessage ? nullptr : big.data(), c.messageBytes,
                                         c.blockBytes, nullptr, nullptr),
                  Tessera_InvalidInput)
            << c.name;
        EXPECT_FALSE(fresh.IsInitialized()) << c.name;
    }

    // A profile for another block count, and options that do not fit.
    const SeedProfile other = SelectSeedProfile(kBlockCount + 1, kBlockBytes);
    // One encoder takes all the refusals that follow, and the check at the end shows that none of
    // them left it half set up.
    MessagePrecodeEncoder fresh;
    EXPECT_EQ(fresh.InitializeResult(message.data(), kMessageBytes, kBlockBytes, &other, nullptr),
              Tessera_InvalidInput);
    MessagePrecodeEncoderOptions kind2;
    kind2.packetRowKind = 2;
    // Row kind 2 with the coefficient family left at its default is refused even though 32 is an
    // even block size.
    EXPECT_EQ(fresh.InitializeResult(message.data(), kMessageBytes, kBlockBytes, nullptr, &kind2),
              Tessera_InvalidInput);
    kind2.coefficientFamily = 1;
    // 3816 bytes in blocks of 31 make 124 blocks, a permitted count, so the odd block size is what
    // is left to refuse.
    EXPECT_EQ(fresh.InitializeResult(message.data(), kMessageBytes - 1, kBlockBytes - 1, nullptr,
                                     &kind2),
              Tessera_InvalidInput);  // odd block size for the mixed family

    // A bound profile whose attempt lies outside the contract.
    SeedProfile bound = encoder.Profile();
    bound.attempt = 256;
    EXPECT_EQ(fresh.InitializeResult(message.data(), kMessageBytes, kBlockBytes, &bound, nullptr),
              Tessera_InvalidInput);
    // Copied afresh so that the attempt is valid again and the contract version is the one field
    // that is off.
    bound = encoder.Profile();
    bound.contractVersion = 3;
    EXPECT_EQ(fresh.InitializeResult(message.data(), kMessageBytes, kBlockBytes, &bound, nullptr),
              Tessera_InvalidInput);
    EXPECT_FALSE(fresh.IsInitialized());

    // A failed re-initialisation leaves a working encoder as it was.
    const std::vector<uint8_t> before = Encoded(encoder, kBlockCount + 3);
    EXPECT_EQ(encoder.InitializeResult(message.data(), kMessageBytes, 0, nullptr, nullptr),
              Tessera_InvalidInput);
    EXPECT_EQ(Encoded(encoder, kBlockCount + 3), before);
}

TEST_F(MessageCoders, EncoderLengthsAndCapacities) {
    EXPECT_EQ(encoder.SourceBlockCount(), kBlockCount);
    EXPECT_EQ(encoder.MessageBytes(), kMessageBytes);
    // The fixture passed no profile, yet the one the encoder reports is bound, ready to hand to a
    // decoder.
    EXPECT_EQ(encoder.Profile().contractBound, 1);
    EXPECT_EQ(encoder.SolveStats().attempt, encoder.Profile().attempt);
    uint8_t out[kBlockBytes];
    // Marker values: a refused call must leave both outputs untouched, which a preset of 0 could
    // not show.
    uint32_t written = 0xFFFF;
    uint64_t terms = 0xFFFF;
    const uint32_t last = kBlockCount - 1;
    // The last block holds 9 bytes, so 8 is one short, while 9 is enough below although a full
    // block is 32.
    EXPECT_EQ(encoder.EncodeResult(last, out, 8, &written, &terms), Tessera_InvalidInput);
    EXPECT_EQ(written, 0xFFFFu);
    EXPECT_EQ(terms, 0xFFFFu);
    EXPECT_EQ(encoder.EncodeResult(last, out, 9, &written, &terms), Tessera_Success);
    EXPECT_EQ(written, 9u);
    // The last block starts at 119 * 32 = 3808 and its 9 bytes end exactly at the message's end,
    // 3817.
    EXPECT_EQ(std::memcmp(out, message.data() + last * kBlockBytes, 9), 0);
    EXPECT_GT(terms, 0u);
    // Id 120 is the first recovery block. Recovery blocks are full size, so 31 bytes are too few,
    // as they are for source id 0.
    EXPECT_EQ(encoder.EncodeResult(kBlockCount, out, kBlockBytes - 1, &written),
              Tessera_InvalidInput);
    EXPECT_EQ(encoder.EncodeResult(0, out, kBlockBytes - 1, &written), Tessera_InvalidInput);
    EXPECT_EQ(encoder.EncodeResult(0, nullptr, kBlockBytes, &written), Tessera_InvalidInput);
    EXPECT_EQ(encoder.EncodeResult(0, out, kBlockBytes, nullptr), Tessera_InvalidInput);
    EXPECT_TRUE(encoder.Encode(kBlockCount, out, kBlockBytes, &written));
    EXPECT_EQ(written, kBlockBytes);
}

TEST_F(MessageCoders, SourceCacheGivesTheSameBytes) {
    MessagePrecodeEncoderOptions options;
    options.keepSystematicSourceCache = 1;
    MessagePrecodeEncoder cached;
    ASSERT_EQ(cached.InitializeResult(message.data(), kMessageBytes, kBlockBytes, nullptr, &options),
              Tessera_Success);
    EXPECT_TRUE(cached.HasSystematicSourceCache());
    // The cache takes the message's own 3817 bytes; the last block is not padded to 32, which
    // would make 3840.
    EXPECT_EQ(cached.SystematicSourceCacheBytes(), kMessageBytes);
    // Covers the 120 source ids and 20 recovery ids, so the cache is shown to change neither kind.
    for (uint32_t id = 0; id < kBlockCount + 20; ++id) {
        ASSERT_EQ(Encoded(cached, id), Encoded(encoder, id)) << id;
    }
    cached.ReleaseSystematicSourceCache();
    EXPECT_FALSE(cached.HasSystematicSourceCache());
    EXPECT_EQ(cached.Options().keepSystematicSourceCache, 0);
    // With the cache gone the source blocks have to come from the solved state, and must still
    // match.
    for (uint32_t id = 0; id < kBlockCount; ++id) {
        ASSERT_EQ(Encoded(cached, id), Encoded(encoder, id)) << id;
    }
}

// Feeds ids from `first` on until the decoder is done; returns the last result.
TesseraResult_t FeedRange(MessagePrecodeDecoder& decoder, const MessagePrecodeEncoder& from,
                          uint32_t first, uint32_t count) {
    TesseraResult_t result = Tessera_NeedMore;
    // Stops at the first result other than NeedMore, so a refusal ends the feed just as success
    // does and reaches the caller.
    for (uint32_t id = first; id < first + count && result == Tessera_NeedMore; ++id) {
        uint8_t block[kBlockBytes];
        uint32_t written = 0;
        from.EncodeResult(id, block, kBlockBytes, &written);
        // Passes the length written and not the block size, because id 119 is only 9 bytes long.
        result = decoder.DecodeResult(id, block, written);
    }
    return result;
}

TEST_F(MessageCoders, DecoderSolvesFromTheNthPacket) {
    MessagePrecodeDecoder decoder;
    ASSERT_EQ(decoder.InitializeResult(kMessageBytes, kBlockBytes, &encoder.Profile(), nullptr),
              Tessera_Success);
    std::vector<uint8_t> out(kMessageBytes);
    EXPECT_EQ(decoder.RecoverResult(out.data(), kMessageBytes), Tessera_NeedMore);
    // A wrong size is refused even while nothing is solved, so the size is judged before the
    // NeedMore answer.
    EXPECT_EQ(decoder.RecoverResult(out.data(), kMessageBytes - 1), Tessera_InvalidInput);
    EXPECT_EQ(decoder.RecoverResult(out.data(), kMessageBytes + 1), Tessera_InvalidInput);

    // Ids 1 to 119 are one packet short of N. The decoder only stores them and tries no solve, as
    // the attempt count of 0 shows.
    EXPECT_EQ(FeedRange(decoder, encoder, 1, kBlockCount - 1), Tessera_NeedMore);
    EXPECT_EQ(decoder.SolveAttemptCount(), 0u);
    EXPECT_EQ(decoder.ReceivedCount(), kBlockCount - 1);
    // Id 0 is the 120th packet and sets off the single solve.
    EXPECT_EQ(FeedRange(decoder, encoder, 0, 1), Tessera_Success);
    EXPECT_EQ(decoder.SolveAttemptCount(), 1u);
    EXPECT_TRUE(decoder.IsDecoded());
    EXPECT_EQ(decoder.ReceivedCount(), kBlockCount);
    EXPECT_EQ(decoder.PacketSeedAttempt(), encoder.Profile().attempt);
    EXPECT_EQ(decoder.RecoverResult(out.data(), kMessageBytes - 1), Tessera_InvalidInput);
    ASSERT_EQ(decoder.RecoverResult(out.data(), kMessageBytes), Tessera_Success);
    EXPECT_EQ(out, message);

    // The decoder's own blocks may not be the destination.
    EXPECT_EQ(decoder.RecoverResult(const_cast<uint8_t*>(decoder.IntermediateBlocks()),
                                    kMessageBytes),
              Tessera_InvalidInput);
}

TEST_F(MessageCoders, DecoderWithoutProfileSearchesLikeTheEncoder) {
    MessagePrecodeDecoder decoder;
    ASSERT_EQ(decoder.InitializeResult(kMessageBytes, kBlockBytes, nullptr, nullptr),
              Tessera_Success);
    // Given only the two sizes, the decoder must arrive at the attempt and matrix seed the encoder
    // found, or the packets fed below would not fit its matrix.
    EXPECT_EQ(decoder.Profile().attempt, encoder.Profile().attempt);
    EXPECT_EQ(decoder.Profile().boundMatrixSeed, encoder.Profile().boundMatrixSeed);
    // Ids 60 to 189: 60 source blocks and up to 70 recovery blocks. Id 179 brings the 120th
    // packet, so ten are spare.
    EXPECT_EQ(FeedRange(decoder, encoder, kBlockCount / 2, kBlockCount + 10), Tessera_Success);
    std::vector<uint8_t> out(kMessageBytes);
    ASSERT_EQ(decoder.RecoverResult(out.data(), kMessageBytes), Tessera_Success);
    EXPECT_EQ(out, message);
}

TEST_F(MessageCoders, PacketCacheGivesTheSameMessage) {
    MessagePrecodeEncoderOptions options;
    options.keepSystematicPacketCache = 1;
    MessagePrecodeDecoder decoder;
    ASSERT_EQ(decoder.InitializeResult(kMessageBytes, kBlockBytes, &encoder.Profile(), &options),
              Tessera_Success);
    EXPECT_TRUE(decoder.HasSystematicPacketCache());
    // 3817 message bytes plus one byte for each of the 120 source blocks, 3937 in all.
    EXPECT_EQ(decoder.SystematicPacketCacheBytes(), kMessageBytes + kBlockCount);
    // Every third source block lost, the last one kept.
    TesseraResult_t result = Tessera_NeedMore;
    for (uint32_t id = 0; id < kBlockCount && result == Tessera_NeedMore; ++id) {
        // Drops 1, 4 and so on to 118, which is 40 of 120 ids. The 80 kept are too few to solve,
        // so the loop runs to its end.
        if (id % 3 == 1) continue;
        result = FeedRange(decoder, encoder, id, 1);
    }
    result = FeedRange(decoder, encoder, kBlockCount, 100);
    ASSERT_EQ(result, Tessera_Success);
    // Only source packets count: 120 - 40 = 80, however many recovery packets came after.
    EXPECT_EQ(decoder.CachedSystematicPacketCount(), kBlockCount - kBlockCount / 3);
    std::vector<uint8_t> out(kMessageBytes);
    ASSERT_EQ(decoder.RecoverResult(out.data(), kMessageBytes), Tessera_Success);
    EXPECT_EQ(out, message);
    decoder.ReleaseSystematicPacketCache();
    EXPECT_FALSE(decoder.HasSystematicPacketCache());
    // Wiped so that the second recovery cannot pass on the bytes left by the first.
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(decoder.RecoverResult(out.data(), kMessageBytes), Tessera_Success);
    EXPECT_EQ(out, message);
}

TEST_F(MessageCoders, DecoderRefusals) {
    MessagePrecodeDecoder decoder;
    EXPECT_EQ(decoder.InitializeResult(0, kBlockBytes, nullptr, nullptr), Tessera_InvalidInput);
    EXPECT_EQ(decoder.InitializeResult(kMessageBytes, 0x80000000u, nullptr, nullptr),
              Tessera_InvalidInput);
    EXPECT_EQ(decoder.InitializeResult(kBlockBytes, kBlockBytes, nullptr, nullptr),
              Tessera_InvalidInput);
    // The block count fits this time and the block size does not: 33 against 32.
    const SeedProfile other = SelectSeedProfile(kBlockCount, kBlockBytes + 1);
    EXPECT_EQ(decoder.InitializeResult(kMessageBytes, kBlockBytes, &other, nullptr),
              Tessera_InvalidInput);
    EXPECT_FALSE(decoder.IsInitialized());
    uint8_t block[kBlockBytes] = {};
    // The length suits id 0, so what is refused is the decoder without a successful
    // initialisation.
    EXPECT_EQ(decoder.DecodeResult(0, block, kBlockBytes), Tessera_InvalidInput);
    std::vector<uint8_t> out(kMessageBytes);
    // InvalidInput and not NeedMore, which is the answer of an initialised decoder that still
    // lacks packets.
    EXPECT_EQ(decoder.RecoverResult(out.data(), kMessageBytes), Tessera_InvalidInput);
}

TEST_F(MessageCoders, HandleRoutesToItsOneEngine) {
    Codec empty;
    uint8_t out[kBlockBytes];
    // A marker that tells two refusals apart: a handle with no engine sets the count to 0, a
    // handle with a decoder leaves 77 in place.
    uint32_t outBytes = 77;
    EXPECT_EQ(empty.Encode(0, out, kBlockBytes, &outBytes), Tessera_InvalidInput);
    EXPECT_EQ(outBytes, 0u);
    EXPECT_EQ(empty.Decode(0, out, kBlockBytes), Tessera_InvalidInput);
    EXPECT_EQ(empty.Recover(out, kBlockBytes), Tessera_InvalidInput);

    Codec handle;
    ASSERT_EQ(handle.InitializePrecodeDecoder(kMessageBytes, kBlockBytes, nullptr, nullptr),
              Tessera_Success);
    EXPECT_EQ(handle.Profile().boundMatrixSeed, encoder.Profile().boundMatrixSeed);
    outBytes = 77;
    EXPECT_EQ(handle.Encode(0, out, kBlockBytes, &outBytes), Tessera_InvalidInput);
    EXPECT_EQ(outBytes, 77u);  // a decoder leaves it alone
    // An empty packet is refused without harm to the decoder; the same id is accepted on the next
    // line.
    EXPECT_EQ(handle.Decode(0, message.data(), 0), Tessera_InvalidInput);
    EXPECT_EQ(handle.Decode(0, message.data(), kBlockBytes), Tessera_NeedMore);

    // One block is too few, 64001 too many; a failure keeps the decoder.
    EXPECT_EQ(handle.InitializePrecodeEncoder(message.data(), kBlockBytes, kBlockBytes, nullptr,
                                              nullptr),
              Tessera_BadInput_SmallN);
    // The buffer holds only 3817 bytes, so the block count has to be refused before the message is
    // read.
    EXPECT_EQ(handle.InitializePrecodeEncoder(message.data(), 64001, 1, nullptr, nullptr),
              Tessera_BadInput_LargeN);
    EXPECT_EQ(handle.InitializePrecodeDecoder(kBlockBytes, kBlockBytes, nullptr, nullptr),
              Tessera_BadInput_SmallN);
    EXPECT_EQ(handle.InitializePrecodeEncoder(nullptr, kMessageBytes, kBlockBytes, nullptr,
                                              nullptr),
              Tessera_InvalidInput);
    // NeedMore shows that the decoder lived through the four failed calls; without an engine the
    // answer would be InvalidInput.
    EXPECT_EQ(handle.Decode(1, message.data() + kBlockBytes, kBlockBytes), Tessera_NeedMore);

    // An encoder replaces the decoder.
    ASSERT_EQ(handle.InitializePrecodeEncoder(message.data(), kMessageBytes, kBlockBytes, nullptr,
                                              nullptr),
              Tessera_Success);
    EXPECT_EQ(handle.Decode(0, message.data(), kBlockBytes), Tessera_InvalidInput);
    EXPECT_EQ(handle.Recover(out, kBlockBytes), Tessera_InvalidInput);
    ASSERT_EQ(handle.Encode(kBlockCount, out, kBlockBytes, &outBytes), Tessera_Success);
    // The first recovery block must equal the fixture encoder's, which was made without a handle.
    EXPECT_EQ(std::vector<uint8_t>(out, out + kBlockBytes), Encoded(encoder, kBlockCount));
}

}  // namespace
}  // namespace tessera_v2
