// The adapter's ranged encoder and decoder over the real codec: the bytes of
// Encoder and Decoder with the ranges run on threads of their own, and the
// texts of their failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/error.h"
#include "engine/ops/codec_adapter.h"
#include "support/container_image.h"
#include "support/error_text.h"

namespace dulo {
namespace {

using test::errorOf;

// With 1000-byte blocks the message is 40321 bytes, so the last block is partial and no length is
// a multiple of the block size.
constexpr uint32_t kBlock = 1000;
constexpr uint64_t kLength = 40 * kBlock + 321;  // K = 41, the last block 321 bytes
constexpr uint32_t kBlocks = 41;
constexpr uint32_t kRecovery = 6;

// Runs body(0) to body(count - 1) at once and joins every thread before returning, so the
// references the lambda captures stay valid. The index is captured by copy because the loop goes
// on changing it. An exception leaving `body` would end the process.
template <typename Body>
void onThreads(uint32_t count, Body&& body) {
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < count; ++i) threads.emplace_back([&, i] { body(i); });
  for (std::thread& thread : threads) thread.join();
}

// The expected result, made by the whole-block encoder: message, descriptor and the recovery
// blocks 41 to 46. Each ranged result is compared with it byte for byte.
struct Classic {
  std::vector<uint8_t> message;
  uint8_t descriptor[32];
  std::vector<std::vector<uint8_t>> recovery;

  explicit Classic(std::uint32_t seed = 9) : message(test::patternVector(kLength, seed)) {
    wh::Encoder encoder;
    encoder.create(message.data(), kLength, kBlock, descriptor);
    for (uint32_t i = 0; i < kRecovery; ++i) {
      recovery.emplace_back(kBlock);
      encoder.encode(kBlocks + i, recovery.back().data(), kBlock);
    }
  }
};

TEST(CodecAdapterRanged, EncoderAndDecoderMatchTheWholeBlockCalls) {
  const Classic classic;
  for (const uint32_t wanted : {1u, 3u, 8u}) {
    const uint32_t ranges = wh::rangeCount(kBlock, wanted);
    wh::RangedEncoder encoder;
    // The order is fixed: prepare, each range once, then finish, which needs all ranges done
    // before it can write the descriptor.
    encoder.prepare(classic.message.data(), kLength, kBlock, ranges);
    onThreads(ranges, [&](uint32_t r) { encoder.runRange(r); });
    uint8_t descriptor[32];
    encoder.finish(descriptor);
    EXPECT_EQ(std::memcmp(descriptor, classic.descriptor, 32), 0) << ranges;
    // All six buffers get their full size before the threads start, since every thread writes its
    // own range into the same blocks and a resize would move them.
    std::vector<std::vector<uint8_t>> recovery(kRecovery, std::vector<uint8_t>(kBlock));
    onThreads(ranges, [&](uint32_t r) {
      for (uint32_t i = 0; i < kRecovery; ++i)
        encoder.encodeRange(kBlocks + i, r, recovery[i].data(), kBlock);
    });
    EXPECT_EQ(recovery, classic.recovery) << ranges;

    // Lose blocks 0, 7, 40 (the short one) and 20; rebuild only those.
    const uint32_t lost[] = {0, 7, 20, 40};
    // The decoder is built from the classic descriptor, not the ranged one, so the two encoders'
    // outputs are used together.
    wh::RangedDecoder decoder(classic.descriptor, ranges);
    for (uint32_t id = 0; id < kBlocks; ++id) {
      if (id == 0 || id == 7 || id == 20 || id == 40) continue;
      // The full block length is right for each id fed here, because the short block 40 is among
      // those skipped.
      decoder.add(id, classic.message.data() + uint64_t{id} * kBlock, kBlock);
    }
    // Only 37 of the 41 blocks have been added, so both calls report false instead of throwing.
    // The six recovery blocks then bring the total to 43, two more than K.
    EXPECT_FALSE(decoder.check());
    EXPECT_FALSE(decoder.runRange(0));
    for (uint32_t i = 0; i < kRecovery; ++i) decoder.add(kBlocks + i, classic.recovery[i].data(), kBlock);
    // With one range the check is left out, which shows that `runRange` succeeds without it.
    if (ranges > 1) {
      ASSERT_TRUE(decoder.check());  // optional
    }
    onThreads(ranges, [&](uint32_t r) { EXPECT_TRUE(decoder.runRange(r)); });
    // Starts as the right message with just the lost blocks cleared, so the comparison also
    // catches a wrong write into a block that was not lost.
    std::vector<uint8_t> out = classic.message;
    for (const uint32_t id : lost) {
      // Block 40 begins at byte 40000 and has 321 bytes; clearing 1000 would run past the end of
      // the buffer.
      std::memset(out.data() + uint64_t{id} * kBlock, 0, id == 40 ? 321 : kBlock);
    }
    onThreads(ranges, [&](uint32_t r) { decoder.recoverRange(r, lost, 4, out.data(), out.size()); });
    EXPECT_EQ(out, classic.message) << ranges;
    std::vector<uint8_t> again(kBlock);
    // The decoder can also make packets: here packet 43, put together range by range on a single
    // thread.
    for (uint32_t r = 0; r < ranges; ++r) decoder.encodeRange(kBlocks + 2, r, again.data(), kBlock);
    EXPECT_EQ(again, classic.recovery[2]) << ranges;
  }
}

// One encoder prepared segment after segment, as a create crew's worker does:
// each segment's blocks are those of a fresh whole-block encoder, never the
// previous segment's left in the reused memory.
TEST(CodecAdapterRanged, PreparedAgainEncodesEachSegmentAfresh) {
  wh::RangedEncoder encoder;
  std::uint32_t seed = 20;
  // The range count grows and shrinks between segments, and each seed gives another message, so
  // leftovers of an earlier segment would show in the comparison.
  for (const uint32_t wanted : {3u, 8u, 3u, 1u}) {
    const Classic classic(seed++);
    const uint32_t ranges = wh::rangeCount(kBlock, wanted);
    encoder.prepare(classic.message.data(), kLength, kBlock, ranges);
    onThreads(ranges, [&](uint32_t r) { encoder.runRange(r); });
    uint8_t descriptor[32];
    encoder.finish(descriptor);
    EXPECT_EQ(std::memcmp(descriptor, classic.descriptor, 32), 0) << ranges;
    for (uint32_t i = 0; i < kRecovery; ++i) {
      std::vector<uint8_t> block(kBlock);
      // After `finish` the ranged encoder also answers whole-block calls, with no range number.
      EXPECT_EQ(encoder.encode(kBlocks + i, block.data(), kBlock), kBlock);
      EXPECT_EQ(block, classic.recovery[i]) << ranges << " ranges, block " << i;
    }
  }
}

TEST(CodecAdapterRanged, FailuresCarryTheCodecsTexts) {
  const Classic classic;
  wh::RangedEncoder encoder;
  // 17 ranges are refused, and the same encoder can still be prepared with 2 afterwards.
  EXPECT_EQ(errorOf([&] { encoder.prepare(classic.message.data(), kLength, kBlock, 17); }),
            "Tessera encoder: TesseraV2_InvalidInput (2)");
  encoder.prepare(classic.message.data(), kLength, kBlock, 2);
  encoder.runRange(0);
  // A range runs once for each prepare; the second run of range 0 is refused.
  EXPECT_EQ(errorOf([&] { encoder.runRange(0); }), "Tessera encoder: TesseraV2_InvalidInput (2)");
  uint8_t descriptor[32];
  // Range 1 has not run yet, so finishing now asks for more, and encoding below is refused as
  // well.
  EXPECT_EQ(errorOf([&] { encoder.finish(descriptor); }), "Tessera encoder: TesseraV2_NeedMore (1)");
  std::vector<uint8_t> block(kBlock);
  EXPECT_EQ(errorOf([&] { encoder.encodeRange(kBlocks, 0, block.data(), kBlock); }),
            "Tessera encode of packet 41: TesseraV2_InvalidInput (2)");
  EXPECT_EQ(errorOf([&] {
              // One byte less than the descriptor's 40321 is refused by the adapter's own text,
              // which names both lengths and no codec code.
              encoder.prepareWithDescriptor(classic.message.data(), kLength - 1, classic.descriptor, 2);
            }),
            "Tessera encoder (descriptor): the descriptor describes 40321 bytes, the segment has 40320");

  wh::RangedDecoder decoder(classic.descriptor, 2);
  decoder.add(3, classic.message.data() + 3 * kBlock, kBlock);
  // A packet number may be added only once, even with the same bytes.
  EXPECT_EQ(errorOf([&] { decoder.add(3, classic.message.data() + 3 * kBlock, kBlock); }),
            "Tessera decode of packet 3: TesseraV2_InvalidInput (2) (inconsistent or corrupt packet set)");
  // Two ranges are numbered 0 and 1, so 2 is out of bounds. It throws although just one packet is
  // in, where a valid range would return false.
  EXPECT_EQ(errorOf([&] { decoder.runRange(2); }),
            "Tessera recover: TesseraV2_InvalidInput (2) (inconsistent or corrupt packet set)");
}

}  // namespace
}  // namespace dulo
