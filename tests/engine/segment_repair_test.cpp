// Segment repair with a stand-in codec whose recovery block i is a copy of
// data block i mod K: enough to rebuild chosen damage, to see which blocks
// the decoder is fed and in what order, and to make the codec misbehave.
// Every repaired file is compared byte for byte with the original.
#include "engine/ops/segment_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/io/cancel.h"
#include "engine/checksum/crc32.h"
#include "engine/ops/codec_adapter.h"
#include "engine/ops/create.h"
#include "engine/container/params.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/little_endian.h"
#include "engine/ops/verify.h"
#include "support/container_image.h"
#include "support/error_text.h"
#include "support/read_only_file.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::ContainerImage;
using test::readFile;
using test::TempDir;

// What the stand-in codec should get wrong.
enum class Fault { None, NeverComplete, WrongBytes, ShortRecover, WrongRecoveryBlock };

// Every decode call of a run, per segment length (segments here differ in length).
struct FeedLog {
  // Guards ids: each decoder thread makes its own codec from the factory, but all of them append
  // to this one log.
  std::mutex mutex;
  // Notified after each recorded decode call, so a test can wait until the first block has been
  // fed.
  std::condition_variable fed;
  std::vector<std::uint32_t> ids;
};

// Gathers the segment's bytes in message_ and counts itself complete once each data block has
// arrived, either as itself or as one of its copies. Encoding reads from the same buffer, so both
// directions share the sizes taken from the descriptor.
class CopyCodec : public detail::SegmentCodec {
 public:
  // The log is borrowed and must outlive the codec; with a null log nothing is recorded.
  CopyCodec(Fault fault, FeedLog* log) : fault_(fault), log_(log) {}

  // Reads the segment length as 8 bytes at offset 16 of the descriptor and the block size as 4
  // bytes at offset 24. Both buffers are reset, so nothing of an earlier segment counts towards
  // the next one.
  void startDecoder(const std::uint8_t* descriptor) override {
    length_ = getU64(descriptor + 16);
    block_ = getU32(descriptor + 24);
    // Rounds up so that a short last block counts: the 10000-byte segment in blocks of 4096 gives
    // 14095 / 4096 = 3.
    k_ = static_cast<std::uint32_t>((length_ + block_ - 1) / block_);
    known_.assign(k_, false);
    message_.assign(length_, 0);
  }
  bool decode(std::uint32_t id, const std::uint8_t* data, std::uint32_t bytes) override {
    if (log_) {
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->ids.push_back(id);
      log_->fed.notify_all();
    }
    // Ids below k_ are data blocks, and higher ones wrap around them. With k_ = 3, id 7 is
    // recovery block 4 and stands for data block 1.
    const std::uint32_t j = id < k_ ? id : (id - k_) % k_;
    const std::uint64_t at = std::uint64_t{j} * block_;
    // Recovery blocks come at full size even when they copy the short last block, so the copy is
    // cut at the segment's end. In the 10000-byte segment, block 2 starts at 8192 and takes 1808
    // bytes of 4096; without the cut the write would run past message_.
    std::memcpy(message_.data() + at, data, std::min<std::uint64_t>(bytes, length_ - at));
    known_[j] = true;
    // The answer covers the whole segment, not just this block. NeverComplete still stores and
    // logs the block but keeps answering false, so the caller runs out of blocks to feed.
    return fault_ != Fault::NeverComplete &&
           std::find(known_.begin(), known_.end(), false) == known_.end();
  }
  // WrongBytes changes the first byte of the output, so it is block 0 of the segment that fails
  // its checksum. ShortRecover copies everything but reports one byte less, which is how the
  // expected 65535 of 65536 comes about.
  std::uint64_t recover(std::uint8_t* out, std::uint64_t capacity) override {
    std::memcpy(out, message_.data(), std::min<std::uint64_t>(capacity, length_));
    if (fault_ == Fault::WrongBytes) out[0] ^= 1;
    return fault_ == Fault::ShortRecover ? length_ - 1 : length_;
  }
  // Uses startDecoder for the sizes and the buffer, then fills in the whole segment at once.
  // known_ stays all false, which does not matter because encode never looks at it.
  void startEncoder(const std::uint8_t* segment, std::uint64_t length,
                    const std::uint8_t* descriptor) override {
    startDecoder(descriptor);
    std::memcpy(message_.data(), segment, length);
  }
  std::uint32_t encode(std::uint32_t id, std::uint8_t* out, std::uint32_t capacity) override {
    const std::uint64_t at = std::uint64_t{(id - k_) % k_} * block_;
    // The zeros go in first so that a copy of the short last block is padded to full size. This
    // has to match the padding used when Protected computes its checksums, or a correctly
    // regenerated block would be rejected.
    std::memset(out, 0, capacity);
    std::memcpy(out, message_.data() + at, std::min<std::uint64_t>(block_, length_ - at));
    // Changes the last byte of the block, so just the checksum over the full block size can tell.
    if (fault_ == Fault::WrongRecoveryBlock) out[block_ - 1] ^= 1;
    return block_;
  }
  void release() noexcept override {
    known_.clear();
    message_.clear();
  }

 private:
  Fault fault_;
  // Not owned, and may be null.
  FeedLog* log_;
  std::uint64_t length_ = 0;
  std::uint32_t block_ = 0;
  std::uint32_t k_ = 0;
  // One flag per data block, set whether the block came as data or as a copy.
  std::vector<bool> known_;
  std::vector<std::uint8_t> message_;
};

// Each call of the factory makes a separate codec, and all of them write to the same log. The
// pointer is captured as it is, so the log must live until the repair has returned.
detail::SegmentCodecFactory copyCodec(Fault fault = Fault::None, FeedLog* log = nullptr) {
  return [=] { return std::make_unique<CopyCodec>(fault, log); };
}

// With this block size P is 141072 bytes, in segments of 65536, 65536 and 10000 bytes.
constexpr std::uint32_t B = 4096;
// Two whole segments of 16 blocks and a last one of three blocks, the last short.
constexpr std::uint64_t P = 2 * 16 * B + 2 * B + 1808;

// A protected file whose container holds the stand-in codec's recovery
// blocks; level 50 gives R = 10 for 16 blocks.
struct Protected {
  // Builds the container in memory by putting real copies and their checksums into the planned
  // image, and then writes the files. Sealing comes last because the checksums change the index.
  explicit Protected(bool embedded = false) : embedded(embedded) {
    data = test::patternVector(P, 11);
    ContainerImage image(data, test::planSegments(P, 16 * B, B, 50),
                         embedded ? Container::kFlagEmbedded : Container::kFlagSeparate);
    // Position of the current segment's first checksum in the index, counted in 4-byte entries. A
    // segment lists its data blocks first and then its recovery blocks: segment 0 takes entries 0
    // to 25, so recovery block 3 of segment 1 is entry 26 + 16 + 3 = 45.
    std::uint64_t crcAt = 0;
    for (std::size_t s = 0; s < image.segments.size(); ++s) {
      const test::SegmentPlan& plan = image.segments[s];
      const std::uint32_t k = static_cast<std::uint32_t>((plan.length + plan.blockSize - 1) / plan.blockSize);
      for (std::uint32_t i = 0; i < plan.recoveryBlocks; ++i) {
        std::uint8_t* out = image.bytes.data() + image.recoveryOffset(s) + std::uint64_t{i} * plan.blockSize;
        // The modulo makes the copies start over when a segment has more recovery blocks than data
        // blocks: in the three-block segment, recovery block 3 copies data block 0 again.
        const std::uint64_t at = plan.offset + std::uint64_t{i % k} * plan.blockSize;
        // Clears the full block before the copy, since the checksum below covers the padding of a
        // short block too.
        std::memset(out, 0, plan.blockSize);
        std::memcpy(out, data.data() + at, std::min<std::uint64_t>(plan.blockSize, plan.offset + plan.length - at));
        putU32(image.index() + 4 * (crcAt + k + i), crc32(out, plan.blockSize, 0));
      }
      crcAt += k + plan.recoveryBlocks;
    }
    image.resealHash();
    image.resealTrail();
    // Kept as the reference for comparisons; later damage touches just the files on disk.
    container = image.bytes;
    // An embedded container sits behind the data in the same file, so both paths are then equal.
    containerPath = embedded ? dir.file("data.bin") : dir.file("data.bin.recovery");
    writeBack();
  }

  // The undamaged data file (with its container when embedded) and container.
  void writeBack() const {
    std::vector<std::uint8_t> file = data;
    if (embedded) file.insert(file.end(), container.begin(), container.end());
    test::writeFile(dir.file("data.bin"), file);
    if (!embedded) test::writeFile(containerPath, container);
  }
  // The expected content of data.bin after a full repair. For an embedded container that includes
  // the container's bytes, so regenerated recovery blocks are compared as well.
  std::string original() const {
    std::string bytes(data.begin(), data.end());
    if (embedded) bytes.append(container.begin(), container.end());
    return bytes;
  }

  // XORs one byte of the data file or of the container file.
  void flip(const std::string& path, std::uint64_t at) const {
    // Rewrites the whole file with one bit changed. The offset must lie inside the file, and a
    // second flip at the same place would undo the first.
    std::string bytes = readFile(path);
    bytes[at] ^= 0x40;
    test::writeFile(path, bytes);
  }
  // A protected offset is also a file offset here, because the data starts at byte 0 and an
  // embedded container comes after it.
  void flipBlock(std::uint64_t protectedAt) const { flip(dir.file("data.bin"), protectedAt); }
  // Recovery blocks start 64 bytes into the container, segment after segment. The fixed ten per
  // segment holds because just segments 0 and 1 come before another one. Recovery block 2 of
  // segment 1 is at 64 + 40960 + 8192 = 49216, or at 190288 in an embedded file.
  std::uint64_t recoveryBlockAt(std::size_t segment, std::uint32_t i) const {
    const std::uint64_t inContainer = 64 + segment * 10 * std::uint64_t{B} + std::uint64_t{i} * B;
    return (embedded ? P : 0) + inContainer;
  }
  void flipRecovery(std::size_t segment, std::uint32_t i) const {
    flip(containerPath, recoveryBlockAt(segment, i) + 7);
  }

  // Made from the files on each call, so it reflects whatever damage has been written up to then.
  Pairing pairing() const { return pairingFor(dir.file("data.bin"), containerPath, embedded); }
  // The alignment covers the P data bytes alone, even when the container follows in the same file.
  Report verify() const { return verifyRecovery(pairing(), Alignment::identity(P), 1, {}); }

  bool embedded;
  TempDir dir;
  std::vector<std::uint8_t> data;
  // The container's bytes as they were before any damage.
  std::vector<std::uint8_t> container;
  std::string containerPath;
};

// Repairs in place: the target is the damaged data file itself.
std::uint64_t repair(const Protected& file, const Report& report,
                     const detail::SegmentCodecFactory& codec, std::uint32_t threads = 2) {
  return detail::repairRecoveryWith(codec, file.pairing(), file.dir.file("data.bin"), report,
                                    threads, {});
}

// Damage to a protected file and the data blocks its repair rebuilds.
struct DamageCase {
  const char* name;
  bool embedded;
  std::vector<std::uint64_t> dataFlips;  // protected offsets
  // Pairs of segment number and recovery block number within that segment.
  std::vector<std::pair<std::size_t, std::uint32_t>> recoveryFlips;
  // Counts data blocks only; regenerated recovery blocks do not add to what a repair returns.
  std::uint64_t rebuilt;

  // Damages `file` accordingly; returns the verification's report.
  Report apply(const Protected& file) const {
    // The cases name a different block with each flip, so the number of flips equals the number of
    // blocks the report must show as damaged.
    for (std::uint64_t at : dataFlips) file.flipBlock(at);
    for (const auto& [segment, i] : recoveryFlips) file.flipRecovery(segment, i);
    return file.verify();
  }
};

TEST(SegmentRepair, RebuildsDamageIntoTheTargetAndTheContainer) {
  using Case = DamageCase;
  // The case with ten flips uses up the margin exactly: blocks 10 to 15 are intact and recovery
  // blocks 0 to 9 copy the ten lost ones. In the embedded case P - 5 lies in block 2 of the last
  // segment, whose copy, recovery block 2, is left intact.
  const Case kCases[] = {
      {"blocks in two segments", false, {0, 5 * B + 9, 16 * B + 3 * B}, {}, 3},
      {"as many damaged as usable", false,
       {0, B, 2 * B, 3 * B, 4 * B, 5 * B, 6 * B, 7 * B, 8 * B, 9 * B}, {}, 10},
      {"short last block", false, {P - 1}, {}, 1},
      {"recovery blocks only", false, {}, {{0, 3}, {2, 0}}, 0},
      {"blocks and recovery blocks", false, {B + 1}, {{0, 9}}, 1},
      {"embedded", true, {2 * B, P - 5}, {{1, 4}, {2, 3}}, 2},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Protected file(k.embedded);
    const Report report = k.apply(file);
    // Confirms that the flips landed where intended; otherwise a repair with too little to do
    // would pass unnoticed.
    ASSERT_EQ(report.damagedBlocks, k.dataFlips.size());
    ASSERT_EQ(report.unusableRecovery, k.recoveryFlips.size());
    EXPECT_EQ(repair(file, report, copyCodec()), k.rebuilt);
    EXPECT_TRUE(readFile(file.dir.file("data.bin")) == file.original());
    if (!k.embedded) {
      EXPECT_TRUE(readFile(file.containerPath) ==
                  std::string(file.container.begin(), file.container.end()));
    }
  }
}

TEST(SegmentRepair, FeedsGoodBlocksFirstAndStopsWhenComplete) {
  const Protected file;
  file.flipBlock(1 * B);
  file.flipBlock(5 * B);
  file.flipRecovery(0, 3);
  FeedLog log;
  // One thread, and damage in segment 0 alone, so that the log has a single possible order.
  repair(file, file.verify(), copyCodec(Fault::None, &log), 1);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t j = 0; j < 16; ++j) {
    if (j != 1 && j != 5) expected.push_back(j);
  }
  // Recovery block 0 copies a block already held, 3 is unusable, 5 completes.
  for (std::uint32_t i : {0u, 1u, 2u, 4u, 5u}) expected.push_back(16 + i);
  // Recovery blocks 6 to 9 must be absent: id 21 fills the last gap, decode answers true and
  // feeding stops.
  EXPECT_EQ(log.ids, expected);
}

TEST(SegmentRepair, RecoveryBlocksAloneAreRegeneratedFromDataAlone) {
  const Protected file;
  file.flipRecovery(1, 0);
  FeedLog log;
  EXPECT_EQ(repair(file, file.verify(), copyCodec(Fault::None, &log), 1), 0u);
  // All 16 data blocks of segment 1 are intact, so the decoder completes at id 15 and the lost
  // recovery block is then encoded from the result.
  std::vector<std::uint32_t> expected(16);
  for (std::uint32_t j = 0; j < 16; ++j) expected[j] = j;
  EXPECT_EQ(log.ids, expected);  // no recovery block is read
  EXPECT_TRUE(readFile(file.containerPath) ==
              std::string(file.container.begin(), file.container.end()));
}

TEST(SegmentRepair, NoDamageOpensNothing) {
  const Protected file;
  const Report report = file.verify();
  // The target does not exist, so the result of 0 shows that the repair gets by without it. The
  // report made by default below, which has no segments, must behave the same.
  EXPECT_EQ(detail::repairRecoveryWith(copyCodec(), file.pairing(), file.dir.file("absent"), report,
                                       2, {}),
            0u);
  Report empty;
  EXPECT_EQ(detail::repairRecoveryWith(copyCodec(), file.pairing(), file.dir.file("absent"), empty,
                                       2, {}),
            0u);
}

// A repair from recovery data on a read-only medium: the separate container
// is opened for writing only when a recovery block must be made again.
TEST(SegmentRepair, ReadOnlyRecoveryDataServesADataRepair) {
  const Protected file;
  file.flipBlock(3 * B);
  test::ReadOnlyFile readOnly(file.containerPath);
  if (!readOnly.active()) GTEST_SKIP() << "cannot make a file read-only here";
  EXPECT_EQ(repair(file, file.verify(), copyCodec()), 1u);
  EXPECT_TRUE(readFile(file.dir.file("data.bin")) == file.original());
}

TEST(SegmentRepair, ReadOnlyRecoveryDataCannotTakeRegeneratedBlocks) {
  const Protected file;
  file.flipRecovery(0, 1);
  // Verified before the file becomes read-only, so the error checked below can come from the
  // repair alone.
  const Report report = file.verify();
  test::ReadOnlyFile readOnly(file.containerPath);
  if (!readOnly.active()) GTEST_SKIP() << "cannot make a file read-only here";
  // Searching backwards from position 0 tests for a prefix. The rest of the message is the
  // system's own wording, which differs between platforms.
  EXPECT_EQ(test::errorOf([&] { repair(file, report, copyCodec()); })
                .rfind("cannot open " + file.containerPath + ": ", 0),
            0u);
}

TEST(SegmentRepair, FailuresNameTheSegmentAndWriteNothingOfIt) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> dataFlips;
    std::vector<std::pair<std::size_t, std::uint32_t>> recoveryFlips;
    // Fault::None marks the case that is refused because of the damage itself; the others get
    // through that check and go wrong in the codec.
    Fault fault;
    const char* message;
  };
  std::vector<std::uint64_t> eleven;
  // Blocks 0 to 10 of segment 1, one more than its ten recovery blocks can replace.
  for (std::uint64_t j = 0; j < 11; ++j) eleven.push_back(16 * B + j * B);
  // The WrongBytes case has to damage block 0, because that is the block whose first byte the
  // codec spoils; checksum failures are reported for the block where they are found.
  const Case kCases[] = {
      {"too much damage", eleven, {}, Fault::None,
       "segment 1: 11 damaged or missing blocks, only 10 usable recovery blocks"},
      {"decoder never completes", {16 * B}, {}, Fault::NeverComplete,
       "segment 1: not enough intact data to repair (1 damaged, 10 usable recovery blocks)"},
      {"recovered bytes fail their checksum", {16 * B + 1}, {}, Fault::WrongBytes,
       "segment 1 block 0: recovered data fails its checksum"},
      {"short recovery", {16 * B}, {}, Fault::ShortRecover,
       "segment 1: recovered 65535 of 65536 bytes"},
      {"regenerated block fails its checksum", {}, {{1, 2}}, Fault::WrongRecoveryBlock,
       "segment 1 recovery block 2: regenerated data fails its checksum"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Protected file;
    // Also damage the first segment, which is sound: the refusal before any
    // work leaves it as it was too.
    if (k.fault == Fault::None) file.flipBlock(7);
    for (std::uint64_t at : k.dataFlips) file.flipBlock(at);
    for (const auto& [segment, i] : k.recoveryFlips) file.flipRecovery(segment, i);
    // Taken after the damage, so equality later means that nothing was written, not that anything
    // was mended.
    const std::string dataBefore = readFile(file.dir.file("data.bin"));
    const std::string containerBefore = readFile(file.containerPath);
    EXPECT_EQ(test::errorOf([&] { repair(file, file.verify(), copyCodec(k.fault), 1); }), k.message);
    // Here the whole file must be unchanged, including the repairable block in segment 0: the
    // count of usable blocks is checked for all segments before the first write.
    if (k.fault == Fault::None) {
      EXPECT_TRUE(readFile(file.dir.file("data.bin")) == dataBefore);
    }
    // Nothing of the failing segment was written.
    const std::string dataAfter = readFile(file.dir.file("data.bin"));
    // Offset and length 16 * B cut out exactly segment 1, the one that fails in each case.
    EXPECT_TRUE(dataAfter.substr(16 * B, 16 * B) == dataBefore.substr(16 * B, 16 * B));
    EXPECT_TRUE(readFile(file.containerPath) == containerBefore);
  }
}

TEST(SegmentRepair, CancelStopsTheRun) {
  const Protected file;
  file.flipBlock(0);
  // The report is made before the flag is set, so that just the repair runs under the
  // cancellation.
  const Report report = file.verify();
  const std::string before = readFile(file.dir.file("data.bin"));
  Cancel::flag() = true;
  EXPECT_THROW(repair(file, report, copyCodec()), Cancelled);
  // The flag is shared by the whole process. EXPECT_THROW does not end the test when it fails, so
  // this reset is reached then too and later tests do not start out cancelled.
  Cancel::flag() = false;
  EXPECT_TRUE(readFile(file.dir.file("data.bin")) == before);
}

TEST(SegmentRepair, ReportsProgressUnderItsLabel) {
  const Protected file;
  file.flipBlock(0);
  file.flipBlock(16 * B);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  detail::repairRecoveryWith(copyCodec(), file.pairing(), file.dir.file("data.bin"), file.verify(),
                             2, [&](const char* label, std::uint64_t done, std::uint64_t total) {
                               EXPECT_STREQ(label, "Rebuilding damaged blocks");
                               reports.emplace_back(done, total);
                             });
  // back() on an empty vector is undefined, so the test must stop here if nothing was reported.
  ASSERT_FALSE(reports.empty());
  // Two segments of 16 blocks, each with its ten recovery blocks.
  const std::uint64_t total = 2 * (16 * B + 10 * B);
  // The total is 2 * 26 * 4096 = 212992 bytes: an affected segment counts in full, though one
  // block of it is damaged, and the untouched last segment does not count.
  EXPECT_EQ(reports.back(), std::make_pair(total, total));
}

}  // namespace
}  // namespace dulo

namespace dulo {
namespace {

// The real codec: a container made by create, blocks lost in several
// segments and recovery blocks damaged, rebuilt and compared byte for byte.
TEST(SegmentRepairWithTheCodec, RebuildsWhatCreateMade) {
  TempDir dir;
  const std::string data = dir.file("data.bin");
  const std::string original = test::patternBytes(3 * 262144 + 5000, 21);
  test::writeFile(data, original);
  createRecovery(data, data + ".recovery", "data.bin", Params::choose(original.size(), 10, 262144, 4096),
                 2, {}, 2);
  const std::string container = readFile(data + ".recovery");
  std::string damaged = original;
  // Four flips in four different blocks: bytes 0 and 28673 are in blocks 0 and 7 of the first
  // segment, 262243 is at the start of the second, and the last is the final byte of the file.
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{4096 * 7 + 1}, std::uint64_t{262144 + 99},
                           std::uint64_t{3 * 262144 + 4999}}) {
    damaged[at] ^= 0x11;
  }
  test::writeFile(data, damaged);
  std::string spoiled = container;
  // Read from the intact container just to find where the recovery blocks of segment 1 begin. The
  // repair uses a second pairing, made after the spoiled container is on disk.
  const Pairing before = pairingFor(data, data + ".recovery", false);
  spoiled[before.container.segments[1].recoveryOffset + 3] ^= 1;
  test::writeFile(data + ".recovery", spoiled);

  const Pairing pairing = pairingFor(data, data + ".recovery", false);
  const Report report = verifyRecovery(pairing, Alignment::identity(original.size()), 2, {});
  ASSERT_EQ(report.damagedBlocks, 4u);
  ASSERT_EQ(report.unusableRecovery, 1u);
  EXPECT_EQ(repairRecovery(pairing, data, report, 2, {}), 4u);
  EXPECT_TRUE(readFile(data) == original);
  EXPECT_TRUE(readFile(data + ".recovery") == container);
}

// The rebuild beside the repair's copy: the decoder is fed from the damaged
// file while the copy is still being made, and nothing reaches the copy or
// the container before the copy is done, or at all when it fails.
TEST(SegmentRepairWhilePreparing, DecodesDuringThePreparationAndWritesOnlyAfterIt) {
  const DamageCase kCases[] = {
      {"blocks in two segments", false, {5 * B + 9, 16 * B + 3 * B}, {}, 2},
      {"blocks and recovery blocks", false, {B + 1, P - 1}, {{0, 9}, {2, 1}}, 2},
      {"embedded", true, {2 * B, P - 5}, {{1, 4}}, 2},
  };
  for (const DamageCase& k : kCases) {
    SCOPED_TRACE(k.name);
    const Protected file(k.embedded);
    const Report report = k.apply(file);
    const std::string damaged = readFile(file.dir.file("data.bin"));
    const std::string target = file.dir.file("copy.bin");
    FeedLog log;
    bool fedWhilePreparing = false;
    bool targetUntouched = false;
    auto prepare = [&] {
      {
        std::unique_lock<std::mutex> lock(log.mutex);
        // The predicate also covers a block fed before the wait begins. If the rebuild held back
        // until the copy was done, the two would wait for each other; the time limit turns that
        // into a failed expectation instead of a hang.
        fedWhilePreparing =
            log.fed.wait_for(lock, std::chrono::minutes(2), [&] { return !log.ids.empty(); });
      }
      // Checked after the first decode call and before the copy, when a premature write would
      // already have created the target.
      targetUntouched = !fs::exists(target);
      fs::copyFile(file.dir.file("data.bin"), target, {});
    };
    EXPECT_EQ(detail::repairRecoveryWhilePreparingWith(copyCodec(Fault::None, &log),
                                                       file.pairing(), target,
                                                       file.dir.file("data.bin"), report, 2,
                                                       prepare, {}),
              k.rebuilt);
    EXPECT_TRUE(fedWhilePreparing);
    EXPECT_TRUE(targetUntouched);
    // With an embedded container this also shows that regenerated recovery blocks go into the
    // copy, as the source must stay damaged.
    EXPECT_TRUE(readFile(target) == file.original());
    EXPECT_TRUE(readFile(file.dir.file("data.bin")) == damaged);  // the source stays as it was
    if (!k.embedded) {
      EXPECT_TRUE(readFile(file.containerPath) ==
                  std::string(file.container.begin(), file.container.end()));
    }
  }
}

TEST(SegmentRepairWhilePreparing, AFailedPreparationEndsTheRebuildWithItsFailure) {
  const Protected file;
  file.flipBlock(3 * B);
  file.flipRecovery(1, 2);
  const std::string container = readFile(file.containerPath);
  const std::string target = file.dir.file("copy.bin");
  // Both rounds use the same files, which works because a failed preparation must leave them as
  // they were.
  for (const bool cancelled : {false, true}) {
    auto prepare = [&] {
      if (cancelled) throw Cancelled();
      throw Error("write error in copy.bin: No space left on device");
    };
    auto run = [&] {
      // The failure must come out of this call unchanged in type and text, even if the rebuild was
      // busy on another thread when it happened.
      detail::repairRecoveryWhilePreparingWith(copyCodec(), file.pairing(), target,
                                               file.dir.file("data.bin"), file.verify(), 2,
                                               prepare, {});
    };
    if (cancelled) {
      EXPECT_THROW(run(), Cancelled);
    } else {
      EXPECT_EQ(test::errorOf(run), "write error in copy.bin: No space left on device");
    }
    EXPECT_FALSE(fs::exists(target));
    // Recovery block 2 of segment 1 is damaged and could have been regenerated, so an unchanged
    // container shows that the write was held back.
    EXPECT_TRUE(readFile(file.containerPath) == container);
  }
}

TEST(SegmentRepairWhilePreparing, WithoutDamageOnlyPrepares) {
  const Protected file;
  int prepared = 0;
  EXPECT_EQ(detail::repairRecoveryWhilePreparingWith(copyCodec(), file.pairing(),
                                                     file.dir.file("absent"),
                                                     file.dir.file("data.bin"), file.verify(), 2,
                                                     [&] { ++prepared; }, {}),
            0u);
  EXPECT_EQ(prepared, 1);
  // The callback creates nothing, so the target can be absent only if the repair did not create it
  // either.
  EXPECT_FALSE(fs::exists(file.dir.file("absent")));
}

}  // namespace
}  // namespace dulo

namespace dulo {
namespace {

// The decode in ranges, with a stand-in that solves each byte range of the
// copy code by itself: what it was given, what it was asked to rebuild, and
// whether a block it was given changed before the segment ended.
struct RangedLog {
  // Guards the fields up to plans; the nested log has its own mutex.
  std::mutex mutex;
  std::set<std::pair<std::uint64_t, std::uint32_t>> rebuilt;  // (segment length, block)
  // The largest range count that any segment was started with.
  std::uint32_t mostRanges = 0;
  bool givenBlockChanged = false;
  std::uint32_t plans = 0;
  FeedLog whole;  // decode calls of the whole-block path
};

// RangesRefuse: every range answers that the blocks are too few.
enum class RangedFault { None, RangesRefuse };

// Takes a segment through startRanged, add, plan, runRange for the ranges, then recoverRange and
// encodeRange, and ends with release. The whole-block calls are inherited, so a fallback lands in
// CopyCodec with its own buffers and log. The fields are repeated here because those of the base
// are private.
class RangedCopyCodec : public CopyCodec {
 public:
  RangedCopyCodec(RangedFault fault, Fault wholeFault, RangedLog& log)
      : CopyCodec(wholeFault, &log.whole), fault_(fault), log_(log) {}

  std::uint32_t startRanged(const std::uint8_t* descriptor, std::uint32_t blockBytes,
                            std::uint32_t threads) override {
    length_ = getU64(descriptor + 16);
    block_ = blockBytes;
    k_ = static_cast<std::uint32_t>((length_ + block_ - 1) / block_);
    // At most four ranges whatever the thread count: six threads get 4 and one thread gets 1. The
    // caller has to go by the returned number.
    ranges_ = std::min<std::uint32_t>(threads, 4);
    given_.clear();
    message_.assign(length_, 0);
    {
      std::lock_guard<std::mutex> lock(log_.mutex);
      log_.mostRanges = std::max(log_.mostRanges, ranges_);
    }
    return ranges_;
  }
  // A block's bytes count from the first range on: they may still be read
  // into place after it was named.
  void add(std::uint32_t id, const std::uint8_t* data, std::uint32_t bytes) override {
    // Keeps just the pointer. The buffer must stay in place until release, which reads it once
    // more.
    given_.push_back({id, data, bytes, {}});
  }
  void plan() override {
    std::lock_guard<std::mutex> lock(log_.mutex);
    ++log_.plans;
  }
  bool runRange(std::uint32_t range) override {
    {
      std::lock_guard<std::mutex> lock(log_.mutex);
      // Ranges can run on several threads, so the first one to get here takes the snapshots under
      // the lock. An empty copy means not taken yet, so blocks added after a refusal are still
      // caught by the next run.
      for (Given& given : given_) {
        if (given.copy.empty()) given.copy.assign(given.data, given.data + given.bytes);
      }
    }
    if (fault_ != RangedFault::None) return false;
    const auto [lo, hi] = bounds(range);
    for (std::uint32_t j = 0; j < k_; ++j) {
      const std::uint8_t* source = sourceOf(j);
      // Neither the block nor a copy of it has been given. Refusing lets the caller add more
      // recovery blocks and run the ranges again.
      if (source == nullptr) return false;
      const std::uint64_t at = std::uint64_t{j} * block_;
      // Clips the range to a short last block. With 1808 bytes left and four ranges of 1024, range
      // 0 copies 1024 bytes, range 1 copies 784, and ranges 2 and 3 start beyond the end and copy
      // nothing.
      const std::uint64_t end = std::min<std::uint64_t>(hi, length_ - at);
      if (lo < end) std::memcpy(message_.data() + at + lo, source + lo, end - lo);
    }
    return true;
  }
  void recoverRange(std::uint32_t range, const std::uint32_t* ids, std::uint32_t count,
                    std::uint8_t* out, std::uint64_t) override {
    const auto [lo, hi] = bounds(range);
    for (std::uint32_t n = 0; n < count; ++n) {
      const std::uint64_t at = std::uint64_t{ids[n]} * block_;
      const std::uint64_t end = std::min<std::uint64_t>(hi, length_ - at);
      // out is the start of the segment, and just this range's part of the requested blocks is
      // written. Intact blocks in the same buffer are left alone.
      if (lo < end) std::memcpy(out + at + lo, message_.data() + at + lo, end - lo);
      std::lock_guard<std::mutex> lock(log_.mutex);
      // A set, so a block rebuilt by several ranges appears once.
      log_.rebuilt.insert({length_, ids[n]});
    }
  }
  void encodeRange(std::uint32_t id, std::uint32_t range, std::uint8_t* block,
                   std::uint32_t) override {
    const auto [lo, hi] = bounds(range);
    const std::uint64_t at = std::uint64_t{(id - k_) % k_} * block_;
    // block points to the recovery block itself, not to the segment. The range is cleared first so
    // that what lies behind a short data block stays zero, as its checksum expects.
    std::memset(block + lo, 0, hi - lo);
    const std::uint64_t end = std::min<std::uint64_t>(hi, length_ - at);
    if (lo < end) std::memcpy(block + lo, message_.data() + at + lo, end - lo);
  }
  void release() noexcept override {
    // Compares the buffers with their snapshots before given_ is emptied, so the caller must still
    // hold them here. A difference means that a block was overwritten while the ranges could still
    // be reading it.
    for (const Given& given : given_) {
      if (!given.copy.empty() &&
          std::memcmp(given.data, given.copy.data(), given.copy.size()) != 0) {
        std::lock_guard<std::mutex> lock(log_.mutex);
        log_.givenBlockChanged = true;
      }
    }
    given_.clear();
    CopyCodec::release();
  }

 private:
  struct Given {
    std::uint32_t id;
    const std::uint8_t* data;
    std::uint32_t bytes;
    std::vector<std::uint8_t> copy;  // taken at the first range
  };

  // Ranges of uneven width, the last one ending at the block's end.
  std::pair<std::uint32_t, std::uint32_t> bounds(std::uint32_t range) const {
    // The division's remainder goes to the last range: 4096 bytes in three ranges give 0 to 1365,
    // 1365 to 2730 and 2730 to 4096.
    const std::uint32_t lo = block_ / ranges_ * range;
    return {lo, range + 1 == ranges_ ? block_ : lo + block_ / ranges_};
  }
  const std::uint8_t* sourceOf(std::uint32_t j) const {
    for (const Given& given : given_) {
      // The first block given wins, whether it is the data block or a copy. Testing id >= k_ first
      // keeps the unsigned subtraction from wrapping.
      if (given.id == j || (given.id >= k_ && (given.id - k_) % k_ == j)) return given.data;
    }
    return nullptr;
  }

  RangedFault fault_;
  RangedLog& log_;
  std::uint64_t length_ = 0;
  std::uint32_t block_ = 0;
  std::uint32_t k_ = 0;
  std::uint32_t ranges_ = 1;
  std::vector<Given> given_;
  std::vector<std::uint8_t> message_;
};

detail::SegmentCodecFactory rangedCodec(RangedLog& log, RangedFault fault = RangedFault::None,
                                        Fault wholeFault = Fault::None) {
  // The log is captured by reference and must outlive the factory and its codecs.
  return [&log, fault, wholeFault] {
    return std::make_unique<RangedCopyCodec>(fault, wholeFault, log);
  };
}

TEST(SegmentRepairInRanges, RebuildsOnlyTheDamagedBlocksFromBlocksWhereTheyWereRead) {
  const DamageCase kCases[] = {
      {"blocks in two segments", false, {0, 5 * B + 9, 16 * B + 3 * B}, {}, 3},
      {"as many damaged as usable", false,
       {0, B, 2 * B, 3 * B, 4 * B, 5 * B, 6 * B, 7 * B, 8 * B, 9 * B}, {}, 10},
      {"short last block", false, {P - 1}, {}, 1},
      // Recovery block 7 alone serves: the ranges refuse until it is named.
      {"more recovery blocks than damaged blocks", false, {16 * B + 7 * B}, {}, 1},
      {"recovery blocks only", false, {}, {{0, 3}, {2, 0}}, 0},
      {"blocks and recovery blocks", false, {B + 1, 16 * B + 2 * B}, {{0, 9}, {1, 0}}, 2},
      {"embedded", true, {2 * B, P - 5}, {{1, 4}, {2, 3}}, 2},
  };
  for (const DamageCase& k : kCases) {
    // One thread gives a single range, six give four; the results must be the same.
    for (const std::uint32_t threads : {1u, 6u}) {
      SCOPED_TRACE(std::string(k.name) + ", threads " + std::to_string(threads));
      const Protected file(k.embedded);
      const Report report = k.apply(file);
      RangedLog log;
      EXPECT_EQ(repair(file, report, rangedCodec(log), threads), k.rebuilt);
      EXPECT_TRUE(readFile(file.dir.file("data.bin")) == file.original());
      if (!k.embedded) {
        EXPECT_TRUE(readFile(file.containerPath) ==
                    std::string(file.container.begin(), file.container.end()));
      }
      std::set<std::pair<std::uint64_t, std::uint32_t>> damaged;
      for (const SegmentReport& segment : report.segments) {
        // Segments are told apart by length alone, so the two of 65536 bytes share their keys.
        // Both sets merge them in the same way, which keeps the comparison valid.
        for (const std::uint32_t j : segment.damaged) damaged.insert({segment.segment->length, j});
      }
      EXPECT_EQ(log.rebuilt, damaged);
      EXPECT_FALSE(log.givenBlockChanged);
      EXPECT_EQ(log.plans, report.affectedSegments);  // planned while the blocks were read
      EXPECT_TRUE(log.whole.ids.empty());  // the whole-block decode was not needed
      // For a single damaged block the test makes no demand on the number of ranges.
      if (threads > 1 && k.dataFlips.size() + k.recoveryFlips.size() > 1) {
        EXPECT_GT(log.mostRanges, 1u);
      }
    }
  }
}

TEST(SegmentRepairInRanges, BlocksTooFewForRangesFallBackToTheWholeDecode) {
  const Protected file;
  file.flipBlock(16 * B + 2 * B);
  // A lost recovery block as well, so that regenerating one is also covered after the fallback.
  file.flipRecovery(1, 4);
  RangedLog log;
  EXPECT_EQ(repair(file, file.verify(), rangedCodec(log, RangedFault::RangesRefuse), 4), 1u);
  EXPECT_TRUE(readFile(file.dir.file("data.bin")) == file.original());
  EXPECT_TRUE(readFile(file.containerPath) ==
              std::string(file.container.begin(), file.container.end()));
  // Only the inherited whole-block decode writes to this log, so an entry proves that the fallback
  // took place.
  EXPECT_FALSE(log.whole.ids.empty());
}

TEST(SegmentRepairInRanges, NotEnoughForEitherDecodeKeepsTheMessage) {
  const Protected file;
  file.flipBlock(16 * B);
  const std::string before = readFile(file.dir.file("data.bin"));
  RangedLog log;
  EXPECT_EQ(test::errorOf([&] {
              // Both ways of decoding give up here, and the message must be the same as for a
              // codec that has no ranges.
              repair(file, file.verify(),
                     rangedCodec(log, RangedFault::RangesRefuse, Fault::NeverComplete), 4);
            }),
            "segment 1: not enough intact data to repair (1 damaged, 10 usable recovery blocks)");
  EXPECT_TRUE(readFile(file.dir.file("data.bin")) == before);
}

// The real codec in one range and in several: block sizes that split evenly
// and ones that do not, damaged data blocks (the short last one among them)
// and damaged recovery blocks, rebuilt to the bytes create protected.
TEST(SegmentRepairWithTheCodec, SeveralRangesRebuildTheBytesOfOne) {
  struct Case {
    std::uint32_t block;
    std::uint32_t blocks;         // whole data blocks in the file, plus a short one
    std::uint64_t segmentBlocks;  // per segment
  };
  const Case kCases[] = {{4096, 150, 1000}, {4100, 150, 1000}, {1000, 300, 128}, {65600, 80, 1000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE("block " + std::to_string(c.block));
    // Makes sure that seven threads really split this block size; otherwise both runs below would
    // use one range and the comparison would show nothing.
    ASSERT_GT(wh::rangeCount(c.block, 7), 1u);
    TempDir dir;
    const std::string data = dir.file("data.bin");
    const std::string original = test::patternBytes(std::uint64_t{c.blocks} * c.block + 77, 5);
    test::writeFile(data, original);
    createRecovery(data, data + ".recovery", "data.bin",
                   Params::choose(original.size(), 10, c.segmentBlocks * c.block, c.block), 2, {},
                   2);
    const std::string container = readFile(data + ".recovery");
    std::string damaged = original;
    // The last number is the short block of 77 bytes, so the offset of 3 still falls inside it.
    // With 1000-byte blocks and 128 per segment, blocks 1, 7, 150 and 300 spread over three
    // segments.
    for (const std::uint64_t j : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{c.blocks / 2},
                                  std::uint64_t{c.blocks}}) {
      damaged[j * c.block + 3] ^= 0x5A;
    }
    const Pairing pairing = pairingFor(data, data + ".recovery", false);
    std::string spoiled = container;
    // Spoils the first and the last recovery block of each segment, including segments without
    // damaged data.
    for (const Segment& segment : pairing.container.segments) {
      spoiled[segment.recoveryOffset + 1] ^= 1;
      spoiled[segment.recoveryOffset + std::uint64_t{segment.recoveryBlocks - 1} * c.block] ^= 1;
    }
    for (const std::uint32_t threads : {1u, 7u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      // Both files are written again for each thread count, because the repair before has mended
      // them in place.
      test::writeFile(data, damaged);
      test::writeFile(data + ".recovery", spoiled);
      const Pairing damagedPairing = pairingFor(data, data + ".recovery", false);
      const Report report =
          verifyRecovery(damagedPairing, Alignment::identity(original.size()), 2, {});
      ASSERT_EQ(report.damagedBlocks, 4u);
      EXPECT_EQ(repairRecovery(damagedPairing, data, report, threads, {}), 4u);
      EXPECT_TRUE(readFile(data) == original);
      EXPECT_TRUE(readFile(data + ".recovery") == container);
    }
  }
}

}  // namespace
}  // namespace dulo
