// The self-test's damage kinds: the bytes each one changes and the block
// counts it predicts, on containers shaped as the self-test's own.
#include "commands/selftest_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/selftest.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "support/container_image.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::TempDir;

// A protected file with a separate (or embedded) container in the shape
// create chooses, written into a test directory.
struct Protected {
  std::string data;
  std::string recovery;
  std::vector<uint8_t> original;
  Pairing pairing;

  // Writes the files first and takes the pairing from them afterwards. The pairing is not
  // refreshed, so after damage it still describes the undamaged state, which is what the
  // predictions are compared with.
  Protected(const TempDir& dir, uint64_t size, uint32_t level, uint64_t cap, uint32_t block = 0,
            bool embedded = false) {
    data = dir.file(embedded ? "file.enc" : "file.bin");
    // Set for embedded files as well, although no file is written under this name then.
    recovery = data + ".recovery";
    original = test::patternVector(size, 3);
    const Params params = Params::choose(size, level, cap, block);
    test::ContainerImage image(original,
                               test::planSegments(size, params.segmentSize, params.blockSize, level),
                               embedded ? 1 : 2, fs::baseName(data), level, params.blockSize,
                               params.segmentSize);
    if (embedded) {
      std::vector<uint8_t> whole = original;
      whole.insert(whole.end(), image.bytes.begin(), image.bytes.end());
      // These 32 bytes follow the embedded container, so the container is not the last thing in
      // the file and a test can see whether the bytes behind it survive an edit.
      whole.insert(whole.end(), 32, 0xAB);
      test::writeFile(data, whole);
      pairing = pairingFor(data, data, true);
    } else {
      test::writeFile(data, original);
      test::writeFile(recovery, image.bytes);
      pairing = pairingFor(data, recovery, false);
    }
  }
};

// Converts to unsigned bytes so that the contents compare directly with the vectors the tests
// build.
std::vector<uint8_t> bytesOf(const std::string& path) {
  const std::string text = test::readFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;

struct Case {
  const char* what;
  uint64_t size;
  uint32_t level;
  uint64_t cap;
  // 0 leaves the block size to Params::choose, which gives a 1 MiB file blocks of 4096 bytes.
  uint32_t block;
  DamageKind kind;
  // Bytes to cut, add or move. The kinds that flip bytes take 0 here. For three cuts or three
  // insertions this is the length of the first one: 700 gives runs of 700, 2100 and 1 bytes, which
  // is the 2801 in the length change.
  uint64_t amount;
  uint64_t blocks;        // data blocks verification must find damaged
  uint64_t recovery;      // recovery blocks made unusable
  bool repairable;
  // Zero for a displaced file too, because it loses as many bytes at the end as it gains at the
  // start.
  int64_t lengthChange;   // of the data file
  // The text the damage adds to the caller's note; the flipping kinds add nothing.
  const char* note;
};

// The counts follow from the block layout. Cutting 160 KiB from blocks of 4096 bytes loses 40
// blocks. An insertion damages one block however long it is, since the data behind it is only
// shifted, and junk at either end damages none. Scattered damage over 17 segments hits segments 0,
// 2 and so on up to 16, which makes 9. In the 8193-byte file, flipping byte 8191 harms a block in
// both segments; with byte 0 that makes 3.
const Case kCases[] = {
    {"2-byte file: the last 1-byte block", 2, 5, 256 * MiB, 0, DamageKind::OneBlock, 0, 1, 0, true, 0, ""},
    {"3-byte file: the offset past the segment comes back", 3, 5, 256 * MiB, 0, DamageKind::OneBlock, 0, 1, 0, true, 0, ""},
    {"K = 2, R = 3: exactly block 0", 2, 5, 256 * MiB, 0, DamageKind::MaxPerSegment, 0, 1, 0, true, 0, ""},
    {"4095 B in blocks of 2048", 4095, 5, 256 * MiB, 0, DamageKind::MaxPerSegment, 0, 1, 0, true, 0, ""},
    {"K = 7919: every multiple lands on block 0", 7919 * 16, 5, 256 * MiB, 16, DamageKind::MaxPerSegment, 0, 1, 0, true, 0, ""},
    {"a byte two segments share counts in both", 8193, 5, 8 * KiB, 0, DamageKind::MaxPerSegment, 0, 3, 0, true, 0, ""},
    {"three segments, short tail", 20000, 5, 8 * KiB, 0, DamageKind::MaxPerSegment, 0, 3, 0, true, 0, ""},
    {"3 segments of K = 256, R = 15: 13 each", 3 * MiB, 5, 1 * MiB, 0, DamageKind::MaxPerSegment, 0, 39, 0, true, 0, ""},
    {"every second of 17 segments", 1048581, 5, 64 * KiB, 0, DamageKind::Scattered, 0, 9, 0, true, 0, ""},
    {"one data and two recovery blocks", 1 * MiB, 5, 256 * MiB, 0, DamageKind::RecoveryBlocks, 0, 1, 2, true, 0, ""},
    {"recovery blocks in the first and the last segment", 3 * MiB, 5, 1 * MiB, 0, DamageKind::RecoveryBlocks, 0, 1, 2, true, 0, ""},
    {"K = 16, R = 3: blocks 0 to 3", 64 * KiB, 5, 256 * MiB, 0, DamageKind::BeyondR, 0, 4, 0, false, 0, ""},
    {"end cut: the last 40 blocks", 1 * MiB, 20, 256 * MiB, 0, DamageKind::CutEnd, 160 * KiB, 40, 0, true, -163840, ", end -160.0 KB"},
    {"start cut: the first 40 blocks", 1 * MiB, 20, 256 * MiB, 0, DamageKind::CutStart, 160 * KiB, 40, 0, true, -163840, ", start -160.0 KB"},
    {"end cut over 4 segments", 4 * MiB, 20, 1 * MiB, 0, DamageKind::CutEnd, 160 * KiB, 40, 0, true, -163840, ", end -160.0 KB"},
    {"end cut beyond R", 1 * MiB, 5, 256 * MiB, 0, DamageKind::CutEndBeyondR, 160 * KiB, 40, 0, false, -163840, ", end -160.0 KB"},
    {"junk appended", 1 * MiB, 5, 256 * MiB, 0, DamageKind::JunkAppended, 5000, 0, 0, true, 5000, ", end +4.9 KB"},
    {"junk prepended", 1 * MiB, 5, 256 * MiB, 0, DamageKind::JunkPrepended, 5000, 0, 0, true, 5000, ", start +4.9 KB"},
    {"one cut inside a block", 1 * MiB, 20, 256 * MiB, 0, DamageKind::CutMiddle, 100, 1, 0, true, -100, ", 1 cut(s) -100 B"},
    {"one cut over three blocks", 1 * MiB, 20, 256 * MiB, 0, DamageKind::CutMiddle, 10000, 3, 0, true, -10000, ", 1 cut(s) -9.8 KB"},
    {"three cuts, one block each", 1 * MiB, 20, 256 * MiB, 0, DamageKind::ThreeCuts, 700, 3, 0, true, -2801, ", 3 cut(s) -2.7 KB"},
    {"one cut in 1 KiB blocks", 1 * MiB, 20, 256 * KiB, 1024, DamageKind::CutMiddle, 3000, 3, 0, true, -3000, ", 1 cut(s) -2.9 KB"},
    {"one insertion point", 1 * MiB, 20, 256 * MiB, 0, DamageKind::InsertMiddle, 10000, 1, 0, true, 10000, ", 1 insert(s) +9.8 KB"},
    {"three insertion points", 1 * MiB, 20, 256 * MiB, 0, DamageKind::ThreeInserts, 700, 3, 0, true, 2801, ", 3 insert(s) +2.7 KB"},
    {"displaced by 3 bytes: the last block", 1 * MiB, 20, 256 * MiB, 0, DamageKind::Displaced, 3, 1, 0, true, 0, ", start +3 B / end -3 B"},
    {"cut near the end", 4 * MiB, 5, 1 * MiB, 0, DamageKind::CutNearEnd, 700, 1, 0, true, -700, ", 1 cut(s) -700 B"},
    {"insertion near the start", 4 * MiB, 5, 1 * MiB, 0, DamageKind::InsertNearStart, 300, 1, 0, true, 300, ", 1 insert(s) +300 B"},
    {"chunk moved far on", 4 * MiB, 5, 1 * MiB, 0, DamageKind::ChunkMovedFar, 2000, 2, 0, true, 0, ", 2.0 KB moved 1.2 MB on"},
    {"chunk moved between two samples", 8 * MiB, 5, 512 * KiB, 0, DamageKind::ChunkBetweenSamples, 2000, 2, 0, true, 0, ", 2.0 KB moved 120.0 KB on"},
    {"chunk moved five blocks on", 1 * MiB, 5, 256 * MiB, 0, DamageKind::ChunkFiveBlocks, 1500, 2, 0, true, 0, ", 1.5 KB moved 20.0 KB on"},
    {"undamaged", 1 * MiB, 5, 256 * KiB, 0, DamageKind::None, 0, 0, 0, true, 0, ""},
};

TEST(SelfTestDamage, EveryKindPredictsTheBlocksItDamages) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Damage rewrites the files, so each case starts from a fresh directory and a newly built
    // container.
    TempDir dir;
    Protected file(dir, c.size, c.level, c.cap, c.block);
    // A note that already has text shows that the damage appends to it and does not replace it.
    std::string note = "start";
    const ExpectedDamage expected = applyDamage(file.pairing, c.kind, c.amount, note);
    EXPECT_EQ(expected.damagedBlocks, c.blocks);
    EXPECT_EQ(expected.damagedRecovery, c.recovery);
    EXPECT_EQ(expected.repairable, c.repairable);
    EXPECT_EQ(note, std::string("start") + c.note);
    EXPECT_EQ(static_cast<int64_t>(fs::fileSize(file.data)),
              static_cast<int64_t>(c.size) + c.lengthChange);
    // Relies on the order of the enum: the moving kinds must stand from ChunkMovedFar onwards. A
    // kind that moves nothing but is placed behind it, with an amount other than 0, would be
    // expected to report a move here.
    const bool moves = c.kind >= DamageKind::ChunkMovedFar;
    EXPECT_EQ(expected.moved, moves ? c.amount : 0);
  }
}

// One byte per listed block, (block mod 3) into it, kept inside the segment.
TEST(SelfTestDamage, FlippedBytesAreWhereThePredictionSays) {
  TempDir dir;
  Protected file(dir, 3, 5, 256 * MiB);
  // Block 1 starts at offset 2 and would be hit one byte further in, at offset 3, which is past
  // the end of this 3-byte file. The offset is therefore brought back to 2.
  const std::vector<uint64_t> offsets = damageBlocks(file.data, file.pairing.container, {{0, 1}});
  ASSERT_EQ(offsets, std::vector<uint64_t>{2});
  std::vector<uint8_t> expected = file.original;
  // XOR with a value other than zero changes the byte whatever it held before, so a flip cannot
  // leave the data as it was.
  expected[2] ^= 0x5A;
  EXPECT_EQ(bytesOf(file.data), expected);

  Protected big(dir, 1 * MiB, 5, 256 * MiB);
  // Block 1 is hit at 4096 + 1 and block 2 at 8192 + 2. Blocks 3 and 255 are multiples of 3, so
  // they are hit on their first byte.
  const std::vector<uint64_t> spread =
      damageBlocks(big.data, big.pairing.container, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 255}});
  EXPECT_EQ(spread, (std::vector<uint64_t>{0, 4097, 8194, 12288, 255 * 4096}));
}

TEST(SelfTestDamage, RecoveryBlocksAreFlippedInTheContainerFile) {
  for (const bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "separate");
    TempDir dir;
    Protected file(dir, 3 * MiB, 5, 1 * MiB, 0, embedded);
    // Compares the file that holds the container. In the embedded case this is also the data file,
    // so the flipped data byte shows up among the changes as well.
    const std::vector<uint8_t> before = bytesOf(file.pairing.containerPath);
    std::string note;
    applyDamage(file.pairing, DamageKind::RecoveryBlocks, 0, note);
    const std::vector<uint8_t> after = bytesOf(file.pairing.containerPath);
    const Container& c = file.pairing.container;
    const uint64_t base = file.pairing.containerStart;
    // Recovery offsets count from the start of the container, so the container's own position in
    // the file is added. The flipped byte is the second one of the block, hence the + 1.
    const uint64_t first = base + c.segments[0].recoveryOffset + 1;
    // The last recovery block of the last segment: its index is the block count less one,
    // multiplied by the block size.
    const uint64_t last = base + c.segments[2].recoveryOffset +
                          uint64_t{c.segments[2].recoveryBlocks - 1} * c.segments[2].blockSize + 1;
    // Collects every offset that differs, so a write anywhere else in the file would fail the
    // comparison too.
    std::vector<uint64_t> changed;
    for (uint64_t i = 0; i < before.size(); ++i) {
      if (before[i] != after[i]) changed.push_back(i);
    }
    // The second byte of data block 1, by the same rule of block mod 3 as for the other data
    // flips.
    const uint64_t dataByte = embedded ? 4096 + 1 : 0;  // separate: the data file, not this one
    std::vector<uint64_t> expected = {first, last};
    // The data lies before the embedded container, so its offset goes to the front to keep the
    // list ascending like the scan above.
    if (embedded) expected.insert(expected.begin(), dataByte);
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(after[first], before[first] ^ 0xA5);
    EXPECT_EQ(after[last], before[last] ^ 0xA5);
  }
}

// The file after an edit, built from the original by the kind's own recipe.
std::vector<uint8_t> without(const std::vector<uint8_t>& data, const std::vector<ByteRange>& cuts) {
  std::vector<uint8_t> out;
  uint64_t previous = 0;
  // Copies what lies between the end of the last cut and the start of this one. The cuts must be
  // in ascending order and must not overlap, and their positions are those of the uncut data.
  for (const ByteRange& r : cuts) {
    out.insert(out.end(), data.begin() + previous, data.begin() + r.begin);
    previous = r.end;
  }
  // Copies the rest behind the last cut; without any cuts this is the whole input.
  out.insert(out.end(), data.begin() + previous, data.end());
  return out;
}

TEST(SelfTestDamage, RunsAreCutInsertedAndMovedAtThePublishedPlaces) {
  TempDir dir;
  {
    Protected file(dir, 1 * MiB, 20, 256 * MiB);
    std::string note;
    const ExpectedDamage e = applyDamage(file.pairing, DamageKind::ThreeCuts, 700, note);
    ASSERT_EQ(e.cuts.size(), 3u);
    // The cuts start at one fifth, one half and four fifths of the 1048576 bytes, rounded down:
    // 209715, 524288 and 838860. Their lengths are 700, three times 700 and a single byte.
    EXPECT_EQ(e.cuts[0].begin, 209715u);
    EXPECT_EQ(e.cuts[0].end, 210415u);
    EXPECT_EQ(e.cuts[1].begin, 524288u);
    EXPECT_EQ(e.cuts[1].end, 526388u);
    EXPECT_EQ(e.cuts[2].begin, 838860u);
    EXPECT_EQ(e.cuts[2].end, 838861u);
    EXPECT_EQ(bytesOf(file.data), without(file.original, e.cuts));
  }
  {
    Protected file(dir, 1 * MiB, 20, 256 * MiB);
    std::string note;
    const ExpectedDamage e = applyDamage(file.pairing, DamageKind::ThreeInserts, 10, note);
    std::vector<uint8_t> expected = file.original;
    // Inserted from the back, so earlier positions stay valid.
    for (auto r = e.inserts.rbegin(); r != e.inserts.rend(); ++r) {
      expected.insert(expected.begin() + r->begin, r->end - r->begin, 0x7E);
    }
    // The first insertion starts 7 bytes past the fifth of the file, at 209722, which is no block
    // boundary.
    EXPECT_EQ(e.inserts[0].begin, 1 * MiB / 5 + 7);
    EXPECT_EQ(e.inserts[1].end - e.inserts[1].begin, 30u);
    EXPECT_EQ(bytesOf(file.data), expected);
  }
  {
    Protected file(dir, 8 * MiB, 5, 512 * KiB);
    std::string note;
    applyDamage(file.pairing, DamageKind::ChunkBetweenSamples, 2000, note);
    // The chunk lies wholly inside block 1281, and the destination splits block 1311, so two
    // blocks are damaged. From start to destination it is 122830 bytes, which the note rounds to
    // 120.0 KB.
    const uint64_t start = 1281 * 4096 + 100, dest = 1311 * 4096 + 50;
    std::vector<uint8_t> expected(file.original.begin(), file.original.begin() + start);
    // The bytes between the chunk and its destination close up first and the chunk follows them,
    // so the file keeps its length.
    expected.insert(expected.end(), file.original.begin() + start + 2000, file.original.begin() + dest);
    expected.insert(expected.end(), file.original.begin() + start, file.original.begin() + start + 2000);
    expected.insert(expected.end(), file.original.begin() + dest, file.original.end());
    EXPECT_EQ(bytesOf(file.data), expected);
  }
  {
    Protected file(dir, 1 * MiB, 5, 256 * MiB);
    std::string note;
    applyDamage(file.pairing, DamageKind::Displaced, 3, note);
    // Three filler bytes go in front and the last three original bytes drop out, so the length
    // alone does not show the damage.
    std::vector<uint8_t> expected(3, 0x7E);
    expected.insert(expected.end(), file.original.begin(), file.original.end() - 3);
    EXPECT_EQ(bytesOf(file.data), expected);
  }
}

TEST(SelfTestDamage, EmbeddedFilesKeepTheirContainerAndTail) {
  TempDir dir;
  Protected file(dir, 2 * MiB, 20, 2 * MiB, 0, true);
  const std::vector<uint8_t> before = bytesOf(file.data);
  std::string note;
  applyDamage(file.pairing, DamageKind::CutStart, 160 * KiB, note);
  const std::vector<uint8_t> after = bytesOf(file.data);
  // Everything behind the cut, including the container and the 32 bytes after it, must be the old
  // contents moved forward by 160 KiB.
  EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin() + 160 * KiB));
  // The container now starts 160 KiB earlier, and it must still be found from the file itself.
  EXPECT_NO_THROW(pairingFor(file.data, file.data, true));
}

TEST(SelfTestDamage, CountsAtBlockAndSegmentBoundaries) {
  TempDir dir;
  Protected file(dir, 8193, 5, 8 * KiB);  // [0, 8192) in two blocks; [8191, 8193) in two of 1 byte
  const Container& c = file.pairing.container;
  ASSERT_EQ(c.segments.size(), 2u);
  EXPECT_EQ(blocksTouching(c, {}), 0u);
  EXPECT_EQ(blocksTouching(c, {{4096, 4096}}), 0u) << "an empty range touches nothing";
  // Ranges exclude their end, so this one holds byte 4095 alone and stays in the first block. One
  // byte more reaches the second.
  EXPECT_EQ(blocksTouching(c, {{4095, 4096}}), 1u);
  EXPECT_EQ(blocksTouching(c, {{4095, 4097}}), 2u);
  EXPECT_EQ(blocksTouching(c, {{8191, 8192}}), 2u) << "the shared byte lies in both segments";
  EXPECT_EQ(blocksTouching(c, {{0, 1}, {1, 2}}), 1u) << "a block counts once";
  // Two blocks in each of the two segments. The segments are counted separately although they
  // overlap in one byte.
  EXPECT_EQ(blocksTouching(c, {{0, 8193}}), 4u);
  EXPECT_EQ(blocksOutside(c, 0, 8193), 0u);
  // The range given is the part that is kept. Byte 8192 is lost here, and it belongs to just the
  // last block of the second segment; the shared byte 8191 is still inside.
  EXPECT_EQ(blocksOutside(c, 0, 8192), 1u);
  EXPECT_EQ(blocksOutside(c, 1, 8193), 1u);
  // An empty range keeps nothing, so all four blocks count as lost.
  EXPECT_EQ(blocksOutside(c, 4096, 4096), 4u);
}

TEST(SelfTestDamage, DamageThatDoesNotFitTheFileIsRefused) {
  TempDir dir;
  Protected file(dir, 64 * KiB, 5, 256 * MiB);
  const std::vector<uint8_t> before = bytesOf(file.data);
  std::string note;
  // 1 MiB is far more than the 64 KiB file holds. The kinds run one after another on the same
  // file, and the single comparison at the end covers all four refusals.
  for (const DamageKind kind : {DamageKind::CutEnd, DamageKind::CutMiddle,
                                DamageKind::ChunkFiveBlocks, DamageKind::Displaced}) {
    EXPECT_EQ(test::errorOf([&] { applyDamage(file.pairing, kind, 1 * MiB, note); }),
              "the damage does not fit this file");
  }
  EXPECT_EQ(bytesOf(file.data), before) << "a refused damage changes nothing";
}

// Alignment checks on hand-made alignments: what passes and each failure text.
Alignment spans(std::vector<Span> list, uint64_t protectedSize) {
  Alignment a;
  a.spans = std::move(list);
  a.protectedSize = protectedSize;
  return a;
}

struct CheckCase {
  const char* what;
  DamageKind kind;
  // Used by the kinds that act on the ends of the file. The cases with cuts or insertions in the
  // middle pass 0, because their expected lengths are in the two lists below.
  uint64_t amount;
  std::vector<ByteRange> cuts;
  std::vector<ByteRange> inserts;
  Alignment alignment;
  const char* error;  // "" when it must pass
};

TEST(SelfTestDamage, AlignmentChecksNameWhatTheSearchGotWrong) {
  const uint64_t P = 1000000;
  // A span gives the begin and end of a stretch in original positions, then its shift: an original
  // position less the shift is the position in the damaged file. After a 10-byte cut at 100 the
  // next span is {110, 500, 10}, so original byte 110 is found at 100. A 25-byte insertion gives
  // -25. A span ending at 999800 leaves 200 of the 1000000 bytes missing at the end. For cuts the
  // number is compared first, then the total, then each length, which is why swapped cuts of 30
  // and 10 bytes pass the total of 40 and fail at cut 0.
  const CheckCase cases[] = {
      {"start cut found", DamageKind::CutStart, 500, {}, {}, spans({{500, 1000000, 500}}, P), ""},
      {"start cut missed", DamageKind::CutStart, 500, {}, {}, spans({{0, 999500, 0}}, P),
       "alignment found 0 missing at the start, expected 500"},
      {"end cut found", DamageKind::CutEnd, 300, {}, {}, spans({{0, 999700, 0}}, P), ""},
      {"end cut beyond R missed", DamageKind::CutEndBeyondR, 300, {}, {}, spans({{0, 999800, 0}}, P),
       "alignment found 200 missing at the end, expected 300"},
      {"no spans at all", DamageKind::CutEnd, 300, {}, {}, spans({}, P),
       "alignment found 1000000 missing at the end, expected 300"},
      {"appended found", DamageKind::JunkAppended, 50, {}, {}, spans({{0, 1000050, 0}}, P), ""},
      {"appended missed", DamageKind::JunkAppended, 50, {}, {}, spans({{0, 1000000, 0}}, P),
       "the appended bytes were not recognised as extra"},
      {"prepended found", DamageKind::JunkPrepended, 50, {}, {}, spans({{0, 1000000, -50}}, P), ""},
      {"prepended missed", DamageKind::JunkPrepended, 50, {}, {}, spans({{0, 1000000, 50}}, P),
       "the prepended bytes were not recognised as extra"},
      {"two cuts found", DamageKind::ThreeCuts, 0, {{100, 110}, {500, 530}}, {},
       spans({{0, 100, 0}, {110, 500, 10}, {530, P, 40}}, P), ""},
      {"a cut not found", DamageKind::CutMiddle, 0, {{100, 110}}, {}, spans({{0, P, 0}}, P),
       "the scan found 0 cut(s), 1 were made"},
      {"cut bytes wrong in total", DamageKind::CutMiddle, 0, {{100, 110}}, {},
       spans({{0, 100, 0}, {112, P, 12}}, P), "the scan put 12 B in the middle, 10 B were cut"},
      {"cuts swapped", DamageKind::ThreeCuts, 0, {{100, 110}, {500, 530}}, {},
       spans({{0, 100, 0}, {130, 500, 30}, {510, P, 40}}, P), "cut 0 came out as 30 B, 10 B were cut"},
      {"insertion found", DamageKind::InsertMiddle, 0, {}, {{400, 425}},
       spans({{0, 400, 0}, {400, P, -25}}, P), ""},
      {"insertion taken for a cut", DamageKind::InsertMiddle, 0, {}, {{400, 425}},
       spans({{0, 400, 0}, {400, P, 25}}, P),
       "the search put 0 B into the middle, 25 B were inserted"},
      {"insertion missing", DamageKind::ThreeInserts, 0, {}, {{10, 11}, {20, 22}},
       spans({{0, 10, 0}, {10, P, -1}}, P), "the search found 1 insertion(s), 2 were made"},
      {"insertions swapped", DamageKind::ThreeInserts, 0, {}, {{10, 11}, {20, 22}},
       spans({{0, 10, 0}, {10, 20, -2}, {20, P, -3}}, P),
       "insertion 0 came out as 2 B, 1 B were inserted"},
      {"a boundary that moved nothing", DamageKind::ThreeInserts, 0, {}, {{10, 11}, {20, 22}},
       spans({{0, 10, 0}, {10, 20, 0}, {20, P, -3}}, P),
       "insertion 0 came out as 0 B, 1 B were inserted"},
      {"displaced found", DamageKind::Displaced, 3, {}, {}, spans({{0, 999997, -3}}, P), ""},
      {"displaced missed", DamageKind::Displaced, 3, {}, {}, spans({{0, P, 0}}, P),
       "a file of exactly the right length was not seen as displaced (0 extra at the start, 0 "
       "missing at the end)"},
      {"flip kinds have no check", DamageKind::OneBlock, 0, {}, {}, spans({}, P), ""},
  };
  for (const CheckCase& c : cases) {
    ExpectedDamage expected;
    // The alignment check is given the amount and these two lists; the block counts keep their
    // defaults because no case here sets them.
    expected.cuts = c.cuts;
    expected.inserts = c.inserts;
    EXPECT_EQ(test::errorOf([&] { checkAlignment(c.kind, c.amount, expected, c.alignment); }),
              c.error)
        << c.what;
  }
}

TEST(SelfTestDamage, AMovedChunkIsACutAndAnInsertionInEitherOrder) {
  const uint64_t P = 1000000;
  ExpectedDamage moved;
  moved.moved = 2000;
  // The shift rises by 2000 at position 100, which reads as a cut, and falls back at 5000, which
  // reads as an insertion. The two cancel, so the last span has shift 0 again.
  EXPECT_EQ(test::errorOf([&] {
              checkMovedChunk(moved, spans({{0, 100, 0}, {100, 5000, 2000}, {5000, P, 0}}, P));
            }),
            "");
  // The same move in the other direction: the insertion comes first and the cut after it.
  EXPECT_EQ(test::errorOf([&] {
              checkMovedChunk(moved, spans({{0, 100, 0}, {100, 5000, -2000}, {5000, P, 0}}, P));
            }),
            "");
  // The shift never returns to 0, so there is one boundary with 2000 bytes cut and none inserted,
  // which is a plain cut and not a move.
  EXPECT_EQ(test::errorOf([&] { checkMovedChunk(moved, spans({{0, 100, 0}, {100, P, 2000}}, P)); }),
            "a moved chunk came out as 1 boundaries, 2000 B cut and 0 B inserted (2000 B was moved)");
  // Without spans there are no boundaries to compare, and the check must report that and not pass.
  EXPECT_EQ(test::errorOf([&] { checkMovedChunk(moved, spans({}, P)); }),
            "a moved chunk came out as 0 boundaries, 0 B cut and 0 B inserted (2000 B was moved)");
}

}  // namespace
}  // namespace dulo
