// Verify: data blocks read through an alignment and recovery blocks read from
// the container, each against the container's CRC-32 index, on 1 and several
// worker threads; damage, loss and extra data in the file and in the container.
#include "engine/ops/verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/little_endian.h"
#include "engine/io/sysinfo.h"
#include "engine/ops/scrub.h"
#include "support/container_image.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ContainerImage;
using test::SegmentPlan;

// 20,777 bytes: 5 segments of 4096 bytes in 8 blocks of 512 with 3 recovery
// blocks each, and a last segment of 297 bytes in two blocks of 149.
constexpr uint64_t kSize = 20777;
constexpr uint64_t kSegment = 4096;
constexpr uint32_t kBlock = 512;

class VerifyTest : public ::testing::Test {
 protected:
  VerifyTest()
      : data_(test::patternVector(kSize, 7)),
        image_(data_, test::planSegments(kSize, kSegment, kBlock, 5)) {}

  void write(const std::vector<uint8_t>& data) { test::writeFile(dataPath(), data); }
  void writeContainer() { test::writeFile(containerPath(), image_.bytes); }
  std::string dataPath() const { return dir_.file("data.bin"); }
  std::string containerPath() const { return dir_.file("data.bin.recovery"); }

  Pairing pairing() { return pairingFor(dataPath(), containerPath(), false); }

  // Verify with a file of `size` bytes lying at displacement 0.
  Report verifyAsIs(uint32_t threads) {
    const Pairing p = pairing();
    const uint64_t size = test::readFile(dataPath()).size();
    return verifyRecovery(p, Alignment::shifted(size, p.container.fileSize, 0), threads, {});
  }

  test::TempDir dir_;
  std::vector<uint8_t> data_;
  ContainerImage image_;
};

// The (segment, block) pairs a report lists as damaged.
std::vector<std::pair<uint32_t, uint32_t>> damagedOf(const Report& r) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const SegmentReport& s : r.segments) {
    for (uint32_t j : s.damaged) out.emplace_back(s.segment->index, j);
  }
  return out;
}

TEST_F(VerifyTest, IntactFileOnOneAndManyThreads) {
  write(data_);
  writeContainer();
  for (uint32_t threads : {1u, 3u, 16u}) {
    const Pairing p = pairing();
    const Report r = verifyRecovery(p, Alignment::identity(kSize), threads, {});
    ASSERT_EQ(r.segments.size(), 6u);
    for (size_t s = 0; s < r.segments.size(); ++s) {
      const SegmentReport& seg = r.segments[s];
      EXPECT_EQ(seg.segment, &r.container.segments[s]);
      EXPECT_TRUE(seg.damaged.empty());
      EXPECT_EQ(seg.usable, seg.segment->recoveryBlocks);
      EXPECT_EQ(seg.unusable, 0u);
      EXPECT_EQ(seg.recoveryOk, std::vector<bool>(seg.segment->recoveryBlocks, true));
    }
    EXPECT_EQ(r.damagedBlocks, 0u);
    EXPECT_EQ(r.missingBlocks, 0u);
    EXPECT_EQ(r.unusableRecovery, 0u);
    EXPECT_EQ(r.affectedSegments, 0u);
    EXPECT_TRUE(r.repairable);
    EXPECT_TRUE(r.alignment.trivial());
  }
}

// Damage done to the data file, verified at displacement 0 over the file's
// real size. Segment s covers [4096 s, 4096 s + 4096); the last one
// [20480, 20777) in blocks of 149 (297 bytes: 2 blocks).
struct DataCase {
  const char* name;
  std::vector<uint64_t> flips;  // byte offsets to invert
  int64_t resize;               // new size, or -1
  std::vector<std::pair<uint32_t, uint32_t>> damaged;
  uint64_t missing;
  bool repairable;  // every segment has 3 recovery blocks
};

const DataCase kDataCases[] = {
    {"first byte", {0}, -1, {{0, 0}}, 0, true},
    {"last byte of a segment", {4095}, -1, {{0, 7}}, 0, true},
    {"two segments", {4096 + 600, 3 * 4096 + 1023}, -1, {{1, 1}, {3, 1}}, 0, true},
    {"short last block", {kSize - 1}, -1, {{5, 1}}, 0, true},
    {"cut inside a block", {}, 4096 * 4 + 700, {{4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6},
                                                {4, 7}, {5, 0}, {5, 1}},
     9, false},
    {"cut at a block boundary", {}, 4096 * 5 + 149, {{5, 1}}, 1, true},
    {"cut inside the last block", {}, kSize - 1, {{5, 1}}, 1, true},
    {"empty file", {}, 0, {}, 0, false},  // every block: checked below
    {"bytes appended", {}, kSize + 5000, {}, 0, true},
    {"flip and cut", {10}, 4096 * 5 + 200, {{0, 0}, {5, 1}}, 1, true},
};

TEST_F(VerifyTest, DamagedTruncatedAndLongerFiles) {
  writeContainer();
  for (const DataCase& c : kDataCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = data_;
    for (uint64_t at : c.flips) data[at] ^= 0x5A;
    if (c.resize >= 0) data.resize(static_cast<size_t>(c.resize), 0xEE);
    write(data);
    for (uint32_t threads : {1u, 4u}) {
      const Report r = verifyAsIs(threads);
      if (c.resize == 0) {
        EXPECT_EQ(r.damagedBlocks, r.container.totalBlocks());
        EXPECT_EQ(r.missingBlocks, r.container.totalBlocks());
        EXPECT_EQ(r.repairable, c.repairable);
        continue;
      }
      EXPECT_EQ(damagedOf(r), c.damaged);
      EXPECT_EQ(r.damagedBlocks, c.damaged.size());
      EXPECT_EQ(r.missingBlocks, c.missing);
      EXPECT_EQ(r.unusableRecovery, 0u);
      EXPECT_EQ(r.repairable, c.repairable);
    }
  }
}

TEST_F(VerifyTest, BlockAcrossTwoSpansIsMissingEvenWhenItsBytesMatch) {
  write(data_);
  writeContainer();
  const Pairing p = pairing();
  // Both spans put every byte where it belongs, but block 1 of segment 0
  // (512 to 1023) runs from one span into the next.
  Alignment split;
  split.spans = {{0, 700, 0}, {700, int64_t(kSize), 0}};
  split.fileSize = kSize;
  split.protectedSize = kSize;
  const Report r = verifyRecovery(p, split, 2, {});
  EXPECT_EQ(damagedOf(r), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
  EXPECT_EQ(r.missingBlocks, 1u);
}

TEST_F(VerifyTest, DataDisplacedByAnAlignment) {
  // 1000 bytes lost at the start: a span at displacement 1000 finds every
  // later block, the first 1000 bytes are missing.
  write(std::vector<uint8_t>(data_.begin() + 1000, data_.end()));
  writeContainer();
  const Pairing p = pairing();
  const Report r =
      verifyRecovery(p, Alignment::shifted(kSize - 1000, kSize, 1000), 3, {});
  EXPECT_EQ(damagedOf(r), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}}));
  EXPECT_EQ(r.missingBlocks, 2u);
}

TEST_F(VerifyTest, DamagedAndMissingRecoveryBlocks) {
  write(data_);
  // Segment 1 loses recovery blocks 0 and 2, segment 4 block 1.
  ContainerImage damaged = image_;
  damaged.bytes[damaged.recoveryOffset(1) + 5] ^= 1;
  damaged.bytes[damaged.recoveryOffset(1) + 2 * kBlock + 511] ^= 1;
  damaged.bytes[damaged.recoveryOffset(4) + kBlock] ^= 1;
  test::writeFile(containerPath(), damaged.bytes);
  const Report r = verifyAsIs(2);
  EXPECT_EQ(r.segments[1].recoveryOk, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(r.segments[1].unusable, 2u);
  EXPECT_EQ(r.segments[4].recoveryOk, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(r.unusableRecovery, 3u);
  EXPECT_EQ(r.affectedSegments, 2u);
  EXPECT_EQ(r.damagedBlocks, 0u);
  EXPECT_TRUE(r.repairable);
}

TEST_F(VerifyTest, RecoveryBlocksBeyondTheEndOfTheContainerFileAreUnusable) {
  write(data_);
  writeContainer();
  const Pairing p = pairing();
  // The container was read whole; then the file lost everything from the
  // middle of segment 2's recovery blocks on.
  std::vector<uint8_t> cut = image_.bytes;
  cut.resize(image_.recoveryOffset(2) + kBlock + 100);
  test::writeFile(containerPath(), cut);
  const Report r = verifyRecovery(p, Alignment::identity(kSize), 2, {});
  EXPECT_EQ(r.segments[1].unusable, 0u);
  EXPECT_EQ(r.segments[2].recoveryOk, (std::vector<bool>{true, false, false}));
  for (size_t s = 3; s < r.segments.size(); ++s) EXPECT_EQ(r.segments[s].usable, 0u);
  EXPECT_EQ(r.damagedBlocks, 0u);
}

// How many damaged data blocks and usable recovery blocks decide repairability.
TEST_F(VerifyTest, RepairableWhileEverySegmentHasEnoughRecoveryBlocks) {
  struct Case {
    int damagedInSegment0;
    bool recoveryDamaged;
    bool repairable;
  };
  const Case kCases[] = {{3, false, true}, {4, false, false}, {2, true, true}, {3, true, false}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> data = data_;
    for (int j = 0; j < c.damagedInSegment0; ++j) data[j * kBlock] ^= 1;
    write(data);
    ContainerImage image = image_;
    if (c.recoveryDamaged) image.bytes[image.recoveryOffset(0)] ^= 1;
    test::writeFile(containerPath(), image.bytes);
    const Report r = verifyAsIs(2);
    EXPECT_EQ(r.repairable, c.repairable) << c.damagedInSegment0 << " " << c.recoveryDamaged;
    EXPECT_EQ(r.affectedSegments, 1u);
  }
}

// Segment reports point into their own report's container, also in copies
// and after moves, and summarize() recounts after a change.
TEST_F(VerifyTest, ReportsStayValidWhenCopiedMovedAndChanged) {
  std::vector<uint8_t> data = data_;
  data[5000] ^= 1;
  write(data);
  writeContainer();
  const Report original = verifyAsIs(2);
  auto pointsIntoItself = [](const Report& r) {
    for (size_t s = 0; s < r.segments.size(); ++s) {
      if (r.segments[s].segment != &r.container.segments[s]) return false;
    }
    return true;
  };
  Report copy = original;
  EXPECT_TRUE(pointsIntoItself(copy));
  Report assigned;
  assigned = copy;
  EXPECT_TRUE(pointsIntoItself(assigned));
  const Report moved = std::move(copy);
  EXPECT_TRUE(pointsIntoItself(moved));
  EXPECT_EQ(damagedOf(moved), damagedOf(original));

  assigned.segments[1].damaged.clear();
  assigned.segments[3].damaged = {0, 1, 2, 3};
  assigned.summarize();
  EXPECT_EQ(assigned.damagedBlocks, 4u);
  EXPECT_EQ(assigned.affectedSegments, 1u);
  EXPECT_FALSE(assigned.repairable);
}

TEST_F(VerifyTest, ProgressCountsDataAndRecoveryBytes) {
  write(data_);
  writeContainer();
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  const Pairing p = pairing();
  verifyRecovery(p, Alignment::identity(kSize), 3,
                 [&](const char* label, uint64_t done, uint64_t total) {
                   EXPECT_STREQ(label, "Verifying");
                   seen.emplace_back(done, total);
                 });
  const uint64_t total = kSize + p.container.totalRecoveryBytes();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(total, total));
  for (const auto& s : seen) EXPECT_EQ(s.second, total);
}

TEST_F(VerifyTest, CancelStopsTheRun) {
  write(data_);
  writeContainer();
  const Pairing p = pairing();
  Cancel::flag().store(true);
  EXPECT_THROW(verifyRecovery(p, Alignment::identity(kSize), 3, {}), Cancelled);
  Cancel::flag().store(false);
}

TEST_F(VerifyTest, MissingDataFileIsAnError) {
  writeContainer();
  write(data_);
  const Pairing p = pairing();
  ::unlink(dataPath().c_str());
  EXPECT_THROW(verifyRecovery(p, Alignment::identity(kSize), 2, {}), Error);
}

TEST(Verify, EmbeddedContainerReadsOnlyTheBytesBeforeIt) {
  test::TempDir dir;
  const std::vector<uint8_t> data = test::patternVector(9000, 3);
  const ContainerImage image(data, test::planSegments(9000, 4096, 1024, 10),
                             Container::kFlagEmbedded);
  std::vector<uint8_t> file = data;
  file.insert(file.end(), image.bytes.begin(), image.bytes.end());
  file[8999] ^= 1;
  test::writeFile(dir.file("archive.enc"), file);
  const Pairing p = pairingFor(dir.file("archive.enc"), dir.file("archive.enc"), true);
  Alignment a = Alignment::shifted(p.containerStart, p.container.fileSize, 0);
  const Report r = verifyRecovery(p, a, 2, {});
  EXPECT_EQ(damagedOf(r), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));
  EXPECT_EQ(r.missingBlocks, 0u);
  EXPECT_EQ(r.unusableRecovery, 0u);
}

// Blocks above 4 MiB are checked in pieces; a flip anywhere in one is found.
TEST(Verify, BlocksLargerThanAChunk) {
  test::TempDir dir;
  constexpr uint32_t kLarge = 5 * 1048576 + 3;
  const uint64_t size = 2 * uint64_t{kLarge} + 1000;
  std::vector<uint8_t> data = test::patternVector(size, 9);
  const ContainerImage image(data, {{0, size, kLarge, 2}});
  test::writeFile(dir.file("big.recovery"), image.bytes);
  data[kLarge + 4194304 + 17] ^= 1;  // second block, second piece
  test::writeFile(dir.file("big"), data);
  const Pairing p = pairingFor(dir.file("big"), dir.file("big.recovery"), false);
  const Report r = verifyRecovery(p, Alignment::identity(size), 2, {});
  EXPECT_EQ(damagedOf(r), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
  EXPECT_EQ(r.missingBlocks, 0u);
  EXPECT_EQ(r.segments[0].usable, 2u);
}

// Segments are checked in pieces of whole chunks: however a segment is cut
// and however many workers share the pieces, the report is the one a single
// pass over each segment gives, damaged blocks ascending. Segment 0 holds
// 2600 blocks of 4 KiB (three chunks, the last one short), segment 1 300.
TEST(Verify, PiecesOfSegmentsGiveTheReportOfWholeSegments) {
  test::TempDir dir;
  constexpr uint32_t kBlockBytes = 4096;
  constexpr uint64_t kFirst = 2600 * uint64_t{kBlockBytes};
  const uint64_t size = kFirst + 300 * uint64_t{kBlockBytes} - 77;
  std::vector<uint8_t> data = test::patternVector(size, 3);
  ContainerImage image(data,
                       {{0, kFirst, kBlockBytes, 4}, {kFirst, size - kFirst, kBlockBytes, 3}});
  // One flip in each chunk of segment 0, two in its last chunk, one in
  // segment 1's short last block; recovery block 2 of segment 0 is bad.
  for (const uint64_t block : {3, 1500, 2048, 2599}) data[block * kBlockBytes + 11] ^= 1;
  data[size - 1] ^= 1;
  image.bytes[image.recoveryOffset(0) + 2 * kBlockBytes] ^= 1;
  test::writeFile(dir.file("d.bin"), data);
  test::writeFile(dir.file("d.bin.recovery"), image.bytes);
  const Pairing p = pairingFor(dir.file("d.bin"), dir.file("d.bin.recovery"), false);
  const std::vector<std::pair<uint32_t, uint32_t>> damaged{
      {0, 3}, {0, 1500}, {0, 2048}, {0, 2599}, {1, 299}};
  for (const uint64_t chunksPerUnit : {1u, 2u, 1000u}) {
    for (const uint32_t threads : {1u, 3u, 16u}) {
      SCOPED_TRACE(testing::Message()
                   << chunksPerUnit << " chunk(s) a piece, " << threads << " thread(s)");
      std::atomic<uint64_t> done{0};
      const Report r = detail::verifyRecoveryInUnits(
          p, Alignment::identity(size), threads,
          [&](const char*, uint64_t d, uint64_t) { done = d; }, chunksPerUnit);
      EXPECT_EQ(damagedOf(r), damaged);
      EXPECT_EQ(r.missingBlocks, 0u);
      EXPECT_EQ(r.segments[0].recoveryOk, (std::vector<bool>{true, true, false, true}));
      EXPECT_EQ(r.segments[1].usable, 3u);
      EXPECT_EQ(r.unusableRecovery, 1u);
      EXPECT_EQ(r.affectedSegments, 2u);
      EXPECT_EQ(done.load(), size + 7 * uint64_t{kBlockBytes});
    }
  }
  // A file cut inside the second chunk: the rest of segment 0 and all of
  // segment 1 are missing, in order, whatever the pieces.
  data.resize(1100 * kBlockBytes + 5);
  test::writeFile(dir.file("d.bin"), data);
  const Report whole =
      detail::verifyRecoveryInUnits(p, Alignment::shifted(data.size(), size, 0), 1, {}, 1000);
  const Report pieces =
      detail::verifyRecoveryInUnits(p, Alignment::shifted(data.size(), size, 0), 5, {}, 1);
  EXPECT_EQ(whole.missingBlocks, 2900u - 1100u);
  EXPECT_EQ(damagedOf(pieces), damagedOf(whole));
  EXPECT_EQ(pieces.missingBlocks, whole.missingBlocks);
  EXPECT_EQ(pieces.segments[0].missing, 1500u);
}

// A container that claims enormous blocks over a tiny file: verify reports
// the blocks missing without taking memory after what the container claims.
TEST(Verify, HostileBlockSizeDoesNotSizeAllocations) {
  test::TempDir dir;
  const std::vector<uint8_t> data = test::patternVector(4, 1);
  ContainerImage image(data, {{0, 4, 2, 0}});
  constexpr uint32_t kHuge = 0x7FFFFFFF;
  putU64(image.entry(0) + 12 + 16, 2 * uint64_t{kHuge});
  putU32(image.entry(0) + 12 + 24, kHuge);
  putU64(image.trail() + 24, 2 * uint64_t{kHuge});
  image.resealAll();
  test::writeFile(dir.file("d.recovery"), image.bytes);
  test::writeFile(dir.file("d"), data);
  const Pairing p = pairingFor(dir.file("d"), dir.file("d.recovery"), false);
  ASSERT_EQ(p.container.segments[0].blockSize, kHuge);
  const uint64_t before = sysinfo::peakRss();
  const Report r = verifyRecovery(p, Alignment::shifted(4, p.container.fileSize, 0), 2, {});
  EXPECT_EQ(r.missingBlocks, 2u);
  EXPECT_LT(sysinfo::peakRss() - before, uint64_t{256} << 20);
}

// Containers whose segment table says what it likes within the reader's
// bounds (resealed, so that only those bounds stand between them and verify):
// segments anywhere in a protected size of any value, overlapping, beyond the
// file, with their lengths moved within their block counts; in half the
// rounds the segments are laid end to end again after the edits, so that
// containers the reader accepts, shorter or longer than the file, reach
// verify. Each either fails to parse with an Error or verifies and scrubs
// without a crash.
TEST(Verify, MutatedSegmentTablesNeverCrash) {
  test::TempDir dir;
  const std::vector<uint8_t> data = test::patternVector(5000, 2);
  test::writeFile(dir.file("d"), data);
  const ContainerImage sound(data, test::planSegments(5000, 2048, 256, 30));
  const uint64_t extremes[] = {0, 1, 4999, 5000, 0x7FFFFFFF, 0xFFFFFFFF, uint64_t{1} << 40,
                               (uint64_t{1} << 62) - 1, uint64_t{1} << 62, ~uint64_t{0}};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345; };
  auto pick = [&] { return next() % 2 ? extremes[next() % std::size(extremes)] : next() % 6000; };
  int parsed = 0;
  for (int round = 0; round < 400; ++round) {
    ContainerImage image = sound;
    putU64(image.trail() + 24, next() % 4 ? uint64_t{1} << (next() % 62) : pick());
    for (size_t i = 0; i < image.segments.size(); ++i) {
      uint8_t* entry = image.entry(i);
      if (next() % 2) putU64(entry, pick());
      if (next() % 3 == 0) {
        // Any length that keeps the block count, so the layout still adds up.
        const test::SegmentPlan& s = image.segments[i];
        const uint64_t k = (s.length + s.blockSize - 1) / s.blockSize;
        putU64(entry + 28, (k - 1) * s.blockSize + 1 + next() % s.blockSize);
      }
      // Now and then a recovery count or a block size (entry bytes 8 and 36)
      // that breaks the layout.
      if (next() % 16 == 0) putU32(entry + (next() % 2 ? 8 : 36), static_cast<uint32_t>(pick()));
    }
    if (next() % 2) {
      uint64_t end = 0;
      for (size_t i = 0; i < image.segments.size(); ++i) {
        putU64(image.entry(i), end);
        end += getU64(image.entry(i) + 28);
      }
      putU64(image.trail() + 24, end);
    }
    image.resealAll();
    test::writeFile(dir.file("d.recovery"), image.bytes);
    Pairing p;
    try {
      p = pairingFor(dir.file("d"), dir.file("d.recovery"), false);
    } catch (const Error&) {
      continue;
    }
    ++parsed;
    const Report v = verifyRecovery(p, Alignment::shifted(5000, p.container.fileSize, 0), 2, {});
    EXPECT_EQ(v.segments.size(), p.container.segments.size());
    EXPECT_LE(v.damagedBlocks, p.container.totalBlocks());
    const Report s = scrubRecovery(p, 1, {});
    EXPECT_EQ(s.damagedBlocks, 0u);
  }
  EXPECT_GT(parsed, 50);
}

}  // namespace
}  // namespace dulo
