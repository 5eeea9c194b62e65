// The codec adapter over the real codec: whole-segment encode and decode, the
// stored descriptor, and the texts of every codec failure.
#include "engine/ops/codec_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/io/error.h"
#include "engine/io/little_endian.h"
#include "support/container_image.h"
#include "support/error_text.h"

namespace dulo {
namespace {

using test::errorOf;

constexpr uint32_t kBlock = 1000;
constexpr uint64_t kLength = 10 * kBlock + 321;  // K = 11, the last block 321 bytes
constexpr uint32_t kBlocks = 11;

// Members are destroyed in reverse order, so the encoder goes before the message it was created
// from.
struct Encoded {
  std::vector<uint8_t> message;
  uint8_t descriptor[32];
  wh::Encoder encoder;
};

// Fills the caller's struct in place, so the pointer given to the encoder points into the message
// the struct keeps.
void encodeMessage(Encoded& e, unsigned seed = 3) {
  e.message = test::patternVector(kLength, seed);
  e.encoder.create(e.message.data(), kLength, kBlock, e.descriptor);
}

TEST(CodecAdapter, EncoderIsSystematicAndWritesItsDescriptor) {
  Encoded e;
  encodeMessage(e);
  ASSERT_TRUE(e.encoder.holdsHandle());
  const wh::Descriptor d = wh::Descriptor::parse(e.descriptor);
  EXPECT_EQ(d.profileId, wh::currentProfileId());
  EXPECT_EQ(d.messageBytes, kLength);
  EXPECT_EQ(d.blockBytes, kBlock);
  EXPECT_EQ(d.attempt, e.descriptor[28]);
  // Reads the raw bytes as well as the parsed fields, which pins the stored layout: message length
  // at byte 16, block size at 24, attempt at 28.
  EXPECT_EQ(getU64(e.descriptor + 16), kLength);
  EXPECT_EQ(getU32(e.descriptor + 24), kBlock);
  std::vector<uint8_t> block(kBlock);
  // Ids 0 to 10 are data blocks and 11 to 15 are recovery blocks.
  for (uint32_t id = 0; id < kBlocks + 5; ++id) {
    const uint32_t length = e.encoder.encode(id, block.data(), kBlock);
    // Only block 10 is short: 10321 - 10 * 1000 = 321. Recovery blocks have the full size.
    EXPECT_EQ(length, id == kBlocks - 1 ? 321u : kBlock) << id;
    if (id < kBlocks) {
      // A data packet is the message's own bytes. Comparing just the returned length keeps the
      // last block from reading past the message.
      EXPECT_EQ(std::memcmp(block.data(), e.message.data() + uint64_t{id} * kBlock, length), 0);
    }
  }
  e.encoder.reset();
  EXPECT_FALSE(e.encoder.holdsHandle());
}

TEST(CodecAdapter, DecoderRebuildsTheSegmentFromAnySufficientMix) {
  Encoded e;
  encodeMessage(e);
  // Data blocks 0, 4 and 10 are lost; recovery blocks take their place.
  std::vector<std::vector<uint8_t>> fed;
  // Of ids 0 to 18 three are skipped, which leaves 16 packets: 8 data and 8 recovery blocks, for a
  // K of 11.
  for (uint32_t id = 0; id < kBlocks + 8; ++id) {
    if (id == 0 || id == 4 || id == 10) continue;
    std::vector<uint8_t> block(kBlock);
    block.resize(e.encoder.encode(id, block.data(), kBlock));
    fed.push_back(std::move(block));
  }
  wh::Decoder decoder(e.descriptor);
  size_t used = 0;
  bool done = false;
  // `id` is the packet number and `n` its place in `fed`; they drift apart at each gap, so id 1 is
  // fed[0] and id 5 is fed[3]. The skipped ids must be the same as in the loop above.
  for (uint32_t id = 0, n = 0; id < kBlocks + 8 && !done; ++id) {
    if (id == 0 || id == 4 || id == 10) continue;
    done = decoder.decode(id, fed[n].data(), static_cast<uint32_t>(fed[n].size()));
    ++n;
    used = n;
  }
  ASSERT_TRUE(done);
  // Fewer than K packets can't be enough, but the test leaves open how many more than K the codec
  // takes.
  EXPECT_GE(used, kBlocks);
  std::vector<uint8_t> rebuilt(kLength);
  EXPECT_EQ(decoder.recover(rebuilt.data(), kLength), kLength);
  EXPECT_EQ(rebuilt, e.message);
}

TEST(CodecAdapter, EncoderFromTheDescriptorMakesTheSameRecoveryBlocks) {
  Encoded e;
  encodeMessage(e);
  wh::Encoder again;
  // No block size is passed; it comes from the descriptor.
  again.createWithDescriptor(e.message.data(), kLength, e.descriptor);
  std::vector<uint8_t> a(kBlock), b(kBlock);
  for (uint32_t id = kBlocks; id < kBlocks + 20; ++id) {
    e.encoder.encode(id, a.data(), kBlock);
    again.encode(id, b.data(), kBlock);
    EXPECT_EQ(a, b) << id;
  }
  // A buffer that is not the descriptor's message length is never handed over.
  EXPECT_EQ(errorOf([&] { again.createWithDescriptor(e.message.data(), kLength - 1,
                                                      e.descriptor); }),
            "Tessera encoder (descriptor): the descriptor describes 10321 bytes, the segment "
            "has 10320");
  // The refused call also dropped the handle `again` held from its first, successful create.
  EXPECT_FALSE(again.holdsHandle());
}

TEST(CodecAdapter, CodecFailuresCarryTheirNameAndCode) {
  Encoded e;
  encodeMessage(e);
  uint8_t badMagic[32];
  std::memcpy(badMagic, e.descriptor, 32);
  // One flipped bit spoils the magic at the start, while the copy below keeps it and changes only
  // the profile id at byte 8, so each copy reaches a different check.
  badMagic[0] ^= 1;
  uint8_t unknownProfile[32];
  std::memcpy(unknownProfile, e.descriptor, 32);
  putU64(unknownProfile + 8, 12345);
  std::vector<uint8_t> block(kBlock);
  // Never created, so it holds no handle, and encoding with it must throw instead of using a null
  // one.
  wh::Encoder none;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  // The "one block" row has 1000 bytes in blocks of 1000, which would make K = 1. The size
  // 0x80000000 is 2^31, the first that needs more than 31 bits. The short-buffer row has no
  // packets either, so the buffer size is checked before the packet count.
  const Case kCases[] = {
      {"descriptor with a wrong magic", [&] { wh::Descriptor::parse(badMagic); },
       "invalid Tessera descriptor: TesseraV2_InvalidMagic (4)"},
      {"decoder from a wrong magic", [&] { wh::Decoder d(badMagic); },
       "Tessera decoder: TesseraV2_InvalidMagic (4)"},
      {"re-encoder for an unknown profile",
       [&] { wh::Encoder x; x.createWithDescriptor(e.message.data(), kLength, unknownProfile); },
       "Tessera encoder (descriptor): TesseraV2_UnsupportedProfile (8)"},
      {"one block",
       [&] { wh::Encoder x; uint8_t d[32]; x.create(e.message.data(), 1000, 1000, d); },
       "Tessera encoder: TesseraV2_InvalidDimensions (9)"},
      {"block size beyond 31 bits",
       [&] { wh::Encoder x; uint8_t d[32]; x.create(e.message.data(), kLength, 0x80000000u, d); },
       "Tessera encoder: TesseraV2_InvalidDimensions (9)"},
      {"encoder without a handle", [&] { none.encode(7, block.data(), kBlock); },
       "Tessera encode of packet 7: TesseraV2_InvalidInput (2)"},
      {"buffer too small", [&] { e.encoder.encode(0, block.data(), kBlock - 1); },
       "Tessera encode of packet 0: TesseraV2_BufferTooSmall (3)"},
      {"recover into a short buffer",
       [&] { wh::Decoder d(e.descriptor); d.recover(block.data(), kBlock); },
       "Tessera recover: TesseraV2_BufferTooSmall (3)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(errorOf(c.call), c.message) << c.name;

  // Here the buffer is large enough, so the missing packets are what gets reported.
  wh::Decoder decoder(e.descriptor);
  std::vector<uint8_t> whole(kLength);
  EXPECT_EQ(errorOf([&] { decoder.recover(whole.data(), kLength); }),
            "Tessera recover: TesseraV2_NeedMore (1)");
}

TEST(CodecAdapter, InitIsRepeatable) {
  EXPECT_NO_THROW(wh::init());
  EXPECT_NO_THROW(wh::init());
}

}  // namespace
}  // namespace dulo
