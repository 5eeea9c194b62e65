// An encoder handle made again over another message keeps its memory but must
// give exactly what a fresh handle gives: the same descriptor and the same
// block for every id, whatever the handle encoded before (larger or smaller
// messages, other block sizes, a systematic attempt above 0), and the same
// for an encoder rebuilt from a stored descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "codec/common/tessera.h"

namespace {

using codec_test::RandomBytes;
using flat_codec::EncodeBlock;
using flat_codec::EncodeMessage;
using flat_codec::Encoded;
using flat_codec::Handle;

// One step in a handle's life. The byte count need not be a multiple of blockBytes, in which case
// the last block is short; `what` names the step in failure messages.
struct Message {
    const char* what;
    uint64_t bytes;
    uint32_t blockBytes;
};

// Enough ids to cover every source block and a good run of recovery blocks.
uint32_t IdsToCompare(const Message& m) {
    // For 5000 bytes in 256-byte blocks that is 20 + 40 = 60 ids, so ids 20 to 59 compare recovery
    // blocks.
    return flat_codec::BlockCountOf(m.bytes, m.blockBytes) + 40;
}

// The first block count whose default-profile systematic attempt is above 0
// (the encoder solves twice for it).
uint32_t CountWithLaterAttempt(uint32_t blockBytes) {
    for (uint32_t n = 2; n < 400; ++n) {
        // The bytes are a constant filler, while the caller later encodes random bytes of the same
        // length; the search relies on the attempt following from the block count and block size
        // and not from the content.
        const std::vector<uint8_t> message(uint64_t{n} * blockBytes, 0x5A);
        const Encoded encoded = EncodeMessage(message, blockBytes);
        // Descriptor byte 28 is read as the attempt. The result is tested first, so a count that
        // fails to encode is passed over and its descriptor is not interpreted.
        if (encoded.result == TesseraV2_Success && encoded.descriptor[28] != 0) return n;
    }
    // No count from 2 to 399 qualified. Zero is not a usable block count, so callers must check
    // for it before they build a message.
    return 0;
}

// The first message makes the handle, every later one remakes it.
template <typename Create, typename Recreate>
TesseraV2Result_t MakeOrRemake(Handle& handle, Create create, Recreate recreate) {
    // A filled handle is remade in place and keeps its identity, which is the case these tests are
    // about. An empty one goes through create, and the handle then owns the raw pointer. If create
    // fails and leaves `made` null, the handle stays empty and the next call creates again.
    if (handle) return recreate(handle.get());
    tessera_v2::Codec* made = nullptr;
    const TesseraV2Result_t result = create(&made);
    handle.reset(made);
    return result;
}

class EncoderRecreate : public ::testing::Test {
protected:
    // Runs before each test. A fatal failure here makes gtest skip the test body, so no codec call
    // runs on a library that failed to initialise.
    void SetUp() override { ASSERT_EQ(tessera_init_(2), Tessera_Success); }
};

TEST_F(EncoderRecreate, GivesWhatAFreshHandleGives) {
    const uint32_t later = CountWithLaterAttempt(64);
    ASSERT_NE(later, 0u);
    // The order is the point of the list: the handle grows, shrinks, changes block size and drops
    // to two blocks of one byte before it returns to the largest size. 300017 bytes make 293
    // blocks of 1024, the last holding 1009 bytes. Its second appearance has another seed, so
    // blocks left over from the first would not match.
    const Message kSequence[] = {
        {"small", 5000, 256},
        {"larger, short last block", 300000 + 17, 1024},
        {"smaller again", 4096, 64},
        {"attempt above 0", uint64_t{later} * 64, 64},
        {"other block size", 200000, 4096},
        {"two blocks", 2, 1},
        {"largest again", 300000 + 17, 1024},
    };
    // Declared outside the loop, so the one handle goes through all seven messages: the first pass
    // creates it and the other six remake it.
    Handle reused;
    uint64_t seed = 1;
    for (const Message& m : kSequence) {
        const std::vector<uint8_t> message = RandomBytes(m.bytes, seed++);
        const Encoded fresh = EncodeMessage(message, m.blockBytes);
        ASSERT_EQ(fresh.result, TesseraV2_Success) << m.what;
        // Zeroed for each message and filled by whichever of the two calls runs, so a descriptor
        // left from the previous pass cannot satisfy the comparison.
        uint8_t descriptor[32] = {};
        uint32_t descriptorBytes = 0;
        const auto bytes = static_cast<int32_t>(m.blockBytes);
        ASSERT_EQ(MakeOrRemake(
                      reused,
                      [&](tessera_v2::Codec** made) {
                          return tessera_v2_encoder_create(message.data(), m.bytes, bytes,
                                                           descriptor, 32, &descriptorBytes, made);
                      },
                      [&](tessera_v2::Codec* handle) {
                          return tessera_v2_encoder_recreate(handle, message.data(), m.bytes,
                                                             bytes, descriptor, 32,
                                                             &descriptorBytes);
                      }),
                  TesseraV2_Success)
            << m.what;
        EXPECT_EQ(descriptorBytes, 32u);
        EXPECT_EQ(std::memcmp(descriptor, fresh.descriptor, 32), 0) << m.what;
        // Ids start at 0, so source blocks, including a short last one, are compared as well as
        // recovery blocks. The ASSERT stops at the first difference and does not report hundreds
        // of them.
        for (uint32_t id = 0; id < IdsToCompare(m); ++id) {
            ASSERT_EQ(EncodeBlock(reused.get(), id, m.blockBytes),
                      EncodeBlock(fresh.encoder.get(), id, m.blockBytes))
                << m.what << " id " << id;
        }
    }
}

TEST_F(EncoderRecreate, FromAStoredDescriptorGivesTheWriterSBlocks) {
    // Large, then small, then medium: 293, 24 and 137 blocks. The third message has to fit into a
    // handle that has already served both a larger and a smaller one.
    const Message kSequence[] = {
        {"large", 300000 + 5, 1024},
        {"small", 3000, 128},
        {"medium", 70000, 512},
    };
    Handle reused;
    uint64_t seed = 40;
    for (const Message& m : kSequence) {
        const std::vector<uint8_t> message = RandomBytes(m.bytes, seed++);
        const Encoded writer = EncodeMessage(message, m.blockBytes);
        ASSERT_EQ(writer.result, TesseraV2_Success) << m.what;
        // These calls take neither a message length nor a block size, so both must come from the
        // writer's 32-byte descriptor. The message buffer therefore has to hold the number of
        // bytes the descriptor states.
        ASSERT_EQ(MakeOrRemake(
                      reused,
                      [&](tessera_v2::Codec** made) {
                          return tessera_v2_encoder_create_profile(message.data(),
                                                                   writer.descriptor, 32, made);
                      },
                      [&](tessera_v2::Codec* handle) {
                          return tessera_v2_encoder_recreate_profile(handle, message.data(),
                                                                     writer.descriptor, 32);
                      }),
                  TesseraV2_Success)
            << m.what;
        for (uint32_t id = 0; id < IdsToCompare(m); ++id) {
            ASSERT_EQ(EncodeBlock(reused.get(), id, m.blockBytes),
                      EncodeBlock(writer.encoder.get(), id, m.blockBytes))
                << m.what << " id " << id;
        }
    }
}

TEST_F(EncoderRecreate, RefusalsAndAFailureInBetween) {
    const std::vector<uint8_t> message = RandomBytes(20000, 7);
    // Not const, because its encoder handle is the one that fails and is remade further down.
    Encoded encoded = EncodeMessage(message, 512);
    ASSERT_EQ(encoded.result, TesseraV2_Success);
    uint8_t descriptor[32] = {};
    uint32_t descriptorBytes = 0;

    // Not an encoder: refused and left alone.
    EXPECT_EQ(tessera_v2_encoder_recreate(nullptr, message.data(), message.size(), 512,
                                          descriptor, 32, &descriptorBytes),
              TesseraV2_InvalidInput);
    // A live handle of the wrong kind, which a null check alone would not catch. Both recreate
    // calls have to refuse it.
    Handle decoder = flat_codec::MakeDecoder(encoded.descriptor);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(tessera_v2_encoder_recreate(decoder.get(), message.data(), message.size(), 512,
                                          descriptor, 32, &descriptorBytes),
              TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_encoder_recreate_profile(decoder.get(), message.data(),
                                                  encoded.descriptor, 32),
              TesseraV2_InvalidInput);

    // A message of one block cannot be encoded; the handle then holds no
    // encoding, and the next recreate works as ever.
    EXPECT_EQ(tessera_v2_encoder_recreate(encoded.encoder.get(), message.data(), 512, 512,
                                          descriptor, 32, &descriptorBytes),
              TesseraV2_InvalidDimensions);
    uint8_t out[512];
    uint32_t written = 0;
    // After the failed recreate even id 0 is refused: the handle does not fall back to the
    // 20000-byte message it encoded before.
    EXPECT_EQ(tessera_v2_encode(encoded.encoder.get(), 0, out, sizeof out, &written),
              TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_encoder_recreate(encoded.encoder.get(), message.data(), message.size(),
                                          512, descriptor, 32, &descriptorBytes),
              TesseraV2_Success);
    // The reference needs a new encoder, since the one in `encoded` is the handle under test.
    // 20000 bytes in blocks of 512 give 40 source blocks, so the 60 ids take in 20 recovery blocks
    // too.
    const Encoded fresh = EncodeMessage(message, 512);
    EXPECT_EQ(std::memcmp(descriptor, fresh.descriptor, 32), 0);
    for (uint32_t id = 0; id < 60; ++id) {
        ASSERT_EQ(EncodeBlock(encoded.encoder.get(), id, 512),
                  EncodeBlock(fresh.encoder.get(), id, 512))
            << id;
    }
}

}  // namespace
