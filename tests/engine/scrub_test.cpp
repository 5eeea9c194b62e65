// Scrub: the recovery blocks of a container checked on their own.
#include "engine/ops/scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "support/container_image.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ContainerImage;

// A sound container for 30000 bytes in segments of 8192 with blocks of 1024: three full segments
// and one of 5424 bytes. Each test stores it, or a changed copy, in its own directory.
class ScrubTest : public ::testing::Test {
 protected:
  ScrubTest()
      : data_(test::patternVector(30000, 5)),
        image_(data_, test::planSegments(30000, 8192, 1024, 20)) {}

  // The container alone, under a name without ".recovery" and with no data file.
  Pairing store(const std::vector<uint8_t>& bytes) {
    // Only the container is written; "data.bin" is just a name given to the pairing.
    test::writeFile(dir_.file("kept.bin"), bytes);
    return pairingFor(dir_.file("data.bin"), dir_.file("kept.bin"), false);
  }

  test::TempDir dir_;
  // Has to stay declared before `image_`, whose initialiser reads it: members are initialised in
  // the order they are declared.
  std::vector<uint8_t> data_;
  ContainerImage image_;
};

TEST_F(ScrubTest, SoundContainerWithoutItsDataFile) {
  const Pairing p = store(image_.bytes);
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  const Report r = scrubRecovery(p, 4, [&](const char* label, uint64_t done, uint64_t total) {
    EXPECT_STREQ(label, "Checking the recovery data");
    seen.emplace_back(done, total);
  });
  ASSERT_EQ(r.segments.size(), 4u);
  for (const SegmentReport& s : r.segments) {
    EXPECT_TRUE(s.damaged.empty());
    EXPECT_EQ(s.missing, 0u);
    EXPECT_EQ(s.usable, s.segment->recoveryBlocks);
  }
  EXPECT_EQ(r.affectedSegments, 0u);
  EXPECT_TRUE(r.alignment.trivial());
  EXPECT_EQ(r.alignment.protectedSize, 30000u);
  // The progress total is the recovery bytes alone, and the last call has to report all of them
  // done.
  const uint64_t total = p.container.totalRecoveryBytes();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(total, total));
}

TEST_F(ScrubTest, DamagedRecoveryBlocksAreCountedNeverDataBlocks) {
  // Segment 0 has K = 8 and R = 4; damage all of its recovery blocks and one
  // of segment 3's (5424 bytes: K = 6, R = 4).
  ContainerImage damaged = image_;
  // One changed byte in each of the four blocks, at offset 100, is enough to make the block
  // unusable.
  for (int i = 0; i < 4; ++i) damaged.bytes[damaged.recoveryOffset(0) + i * 1024 + 100] ^= 0xFF;
  // The first byte of the third block, hence the single false at index 2 below. With segment 0's
  // four that makes 5 unusable blocks in 2 segments.
  damaged.bytes[damaged.recoveryOffset(3) + 1024 * 2] ^= 1;
  const Pairing p = store(damaged.bytes);
  const Report r = scrubRecovery(p, 1, {});
  EXPECT_EQ(r.segments[0].recoveryOk, std::vector<bool>(4, false));
  EXPECT_EQ(r.segments[0].unusable, 4u);
  EXPECT_EQ(r.segments[3].recoveryOk, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(r.unusableRecovery, 5u);
  EXPECT_EQ(r.affectedSegments, 2u);
  EXPECT_EQ(r.damagedBlocks, 0u);
  // Still repairable though segment 0 has no recovery block left, since no data block is counted
  // as damaged.
  EXPECT_TRUE(r.repairable);
}

TEST_F(ScrubTest, BytesAfterTheContainerChangeNothing) {
  std::vector<uint8_t> bytes = image_.bytes;
  bytes.insert(bytes.end(), 100, 0xAB);
  const Pairing p = store(bytes);
  ASSERT_EQ(p.bytesAfter, 100u);
  const Report r = scrubRecovery(p, 1, {});
  EXPECT_EQ(r.unusableRecovery, 0u);
}

TEST_F(ScrubTest, EmbeddedContainerIsReadWhereItStarts) {
  const ContainerImage embedded(data_, test::planSegments(30000, 8192, 1024, 20),
                                Container::kFlagEmbedded);
  std::vector<uint8_t> file = data_;
  file.insert(file.end(), embedded.bytes.begin(), embedded.bytes.end());
  // Offsets in the image count from the container's start, which here lies after the 30000 data
  // bytes. The byte falls in segment 2's first recovery block.
  file[30000 + embedded.recoveryOffset(2) + 3] ^= 1;
  test::writeFile(dir_.file("a.enc"), file);
  const Pairing p = pairingFor(dir_.file("a.enc"), dir_.file("a.enc"), true);
  const Report r = scrubRecovery(p, 1, {});
  EXPECT_EQ(r.segments[2].recoveryOk[0], false);
  EXPECT_EQ(r.unusableRecovery, 1u);
}

TEST_F(ScrubTest, CancelStopsTheRun) {
  const Pairing p = store(image_.bytes);
  Cancel::flag().store(true);
  EXPECT_THROW(scrubRecovery(p, 1, {}), Cancelled);
  // The flag outlives this test, so leaving it set would cancel later runs in the same process.
  // EXPECT_THROW carries on after a failure, so the reset is still reached.
  Cancel::flag().store(false);
}

}  // namespace
}  // namespace dulo
