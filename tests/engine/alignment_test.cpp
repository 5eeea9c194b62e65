// The alignment model: block numbering, reads through spans (also with
// displacements far outside the file), block sampling and the texts.
#include "engine/align/alignment.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/io/file.h"
#include "support/container_image.h"

namespace dulo {
namespace {

using test::ContainerImage;

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * 1024;
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

// Each span literal is start, end, displacement. Start and end are offsets in the protected region
// with the end exclusive, and a protected offset x is found in the file at x minus the
// displacement: in {1000, 3000, 500}, offset 1000 is file offset 500. Only these three fields are
// set, so the others keep their defaults.
Alignment make(std::vector<Span> spans, uint64_t fileSize, uint64_t protectedSize) {
  Alignment a;
  a.spans = std::move(spans);
  a.fileSize = fileSize;
  a.protectedSize = protectedSize;
  return a;
}

TEST(AlignmentText, DescribeTexts) {
  const uint64_t P = 4 * MB;
  struct Case {
    const char* name;
    Alignment alignment;
    const char* text;
  };
  // A step is the change of displacement between neighbouring spans, not the hole between them: in
  // "five cuts" the spans touch, yet the steps are 1024, 2048, 1024, 1 and 2 bytes. They add up to
  // 4099, shown as 4.0 KB, and only the first three are listed. The end is judged by where the
  // last span stops against P. Without spans nothing is covered, so a file just 5 bytes shorter
  // reports all 4.0 MB missing.
  const Case kCases[] = {
      {"identity", Alignment::identity(P), ""},
      {"no spans, same size", make({}, P, P), ""},
      {"lost start", make({{4096, int64_t(P), 4096}}, P - 4096, P), "4.0 KB missing at the start"},
      {"extra after", make({{0, int64_t(P) + 10, 0}}, P + 10, P),
       "10 B of extra data after the protected region"},
      {"extra before", make({{0, int64_t(P), -100}}, P + 100, P),
       "100 B of extra data before the protected region"},
      {"lost end", make({{0, int64_t(P - MB), 0}}, P - MB, P), "1.0 MB missing at the end"},
      {"no spans, shorter", make({}, P - 5, P), "4.0 MB missing at the end"},
      {"one cut", make({{0, int64_t(MB), 0}, {int64_t(MB + 4096), int64_t(P), 4096}}, P - 4096, P),
       "1 gap(s) cut out of the middle (4.0 KB: 4.0 KB at 1.0 MB)"},
      {"one insert", make({{0, int64_t(MB), 0}, {int64_t(MB), int64_t(P), -512}}, P + 512, P),
       "1 run(s) of data inserted into the middle (512 B: 512 B at 1.0 MB)"},
      {"cut and insert",
       make({{0, int64_t(MB), 0}, {int64_t(MB + 100), int64_t(2 * MB), 100}, {int64_t(2 * MB), int64_t(P), 50}},
            P - 50, P),
       "1 gap(s) cut out of the middle (100 B: 100 B at 1.0 MB), "
       "1 run(s) of data inserted into the middle (50 B: 50 B at 2.0 MB)"},
      {"five cuts",
       make({{0, 1 * int64_t(MB), 0},
             {1 * int64_t(MB), 2 * int64_t(MB), 1024},
             {2 * int64_t(MB), 3 * int64_t(MB), 3072},
             {3 * int64_t(MB), 3 * int64_t(MB) + 10, 4096},
             {3 * int64_t(MB) + 10, 3 * int64_t(MB) + 20, 4097},
             {3 * int64_t(MB) + 20, int64_t(P), 4099}},
            P - 4099, P),
       "5 gap(s) cut out of the middle (4.0 KB: 1.0 KB at 1.0 MB, 2.0 KB at 2.0 MB, 1.0 KB at "
       "3.0 MB, and 2 more)"},
      {"start, cut and end",
       make({{100, int64_t(MB), 100}, {int64_t(MB + 10), int64_t(P + 7), 110}}, P - 103, P),
       "100 B missing at the start, 1 gap(s) cut out of the middle (10 B: 10 B at 1.0 MB), 7 B of "
       "extra data after the protected region"},
  };
  for (const Case& k : kCases) EXPECT_EQ(k.alignment.describe(), k.text) << k.name;
}

// A step needs two neighbouring spans, so a single span gives a count and a total of zero, and the
// list after the total is left out.
TEST(AlignmentText, DescribeStepsWithFewerThanTwoSpans) {
  const Alignment a = Alignment::identity(100);
  EXPECT_EQ(a.describeSteps(true), "0 gap(s) cut out of the middle (0 B)");
  EXPECT_EQ(a.describeSteps(false), "0 run(s) of data inserted into the middle (0 B)");
  // Only the steps of the asked direction count.
  const Alignment both = make({{0, 10, 0}, {10, 20, 5}, {20, 30, -3}}, 30, 30);
  // The displacement rises from 0 to 5 at offset 10, which means 5 bytes are gone from the file
  // there.
  EXPECT_EQ(both.describeSteps(true), "1 gap(s) cut out of the middle (5 B: 5 B at 10 B)");
  // The fall from 5 to -3 at offset 20 is an insert of 5 + 3 = 8 bytes. It is measured from the
  // span before, not from zero.
  EXPECT_EQ(both.describeSteps(false), "1 run(s) of data inserted into the middle (8 B: 8 B at 20 B)");
}

TEST(AlignmentModel, BuiltAlignments) {
  const Alignment id = Alignment::identity(1000);
  ASSERT_EQ(id.spans.size(), 1u);
  EXPECT_EQ(id.spans[0].start, 0);
  EXPECT_EQ(id.spans[0].end, 1000);
  EXPECT_EQ(id.spans[0].displacement, 0);
  EXPECT_TRUE(id.trivial());
  EXPECT_FALSE(id.derived || id.scanned || id.searched);

  struct Case {
    int64_t shift;
    int64_t start;
    int64_t end;
  };
  // A shifted file of 1000 bytes holds the protected offsets from shift to 1000 + shift, with the
  // start raised to 0 when the shift is negative. The end is not cut at the protected size, so
  // 4096 gives 4096 to 5096. For I64_MAX the sum would overflow, so it stops at the limit.
  const Case kCases[] = {
      {-100, 0, 900},
      {4096, 4096, 1000 + 4096},
      {I64_MAX, I64_MAX, I64_MAX},      // clamped, empty
      {I64_MIN, 0, 1000 + I64_MIN},     // ends before it starts: empty
  };
  for (const Case& k : kCases) {
    const Alignment a = Alignment::shifted(1000, 1000, k.shift);
    ASSERT_EQ(a.spans.size(), 1u);
    EXPECT_EQ(a.spans[0].start, k.start) << k.shift;
    EXPECT_EQ(a.spans[0].end, k.end) << k.shift;
    EXPECT_EQ(a.spans[0].displacement, k.shift);
    EXPECT_FALSE(a.trivial());
  }
  // The span covers the whole region, but the file has one byte more, so the sizes must agree as
  // well.
  EXPECT_FALSE(make({{0, 10, 0}}, 11, 10).trivial());
  // With equal sizes, an empty span list counts as trivial too.
  EXPECT_TRUE(make({}, 10, 10).trivial());
}

TEST(AlignmentModel, LocateKeepsBlocksInsideSpanAndFile) {
  // In the file these spans map to 0 to 1000, 500 to 2500 and 3200 to 4200, and the file ends at
  // 3300, inside the last one. A block is held only if one span contains it whole and its file
  // range ends by 3300. Touching a limit is allowed: 2000 + 1000 ends exactly with its span, and
  // 3000 + 100 exactly with the file.
  const Alignment a = make({{0, 1000, 0}, {1000, 3000, 500}, {3000, 4000, -200}}, 3300, 4000);
  struct Case {
    uint64_t offset;
    uint64_t length;
    bool held;
    uint64_t fileOffset;
  };
  const Case kCases[] = {
      {0, 100, true, 0},
      {900, 100, true, 900},
      {900, 101, false, 0},    // straddles two spans
      {1000, 100, true, 500},
      {2000, 1000, true, 1500},
      {3000, 100, true, 3200},
      {3050, 100, false, 0},   // runs past the file's end (3350 > 3300)
      {4000, 1, false, 0},     // no span
  };
  for (const Case& k : kCases) {
    // A start value that no case expects, so a held block passes only if locate really stored an
    // offset.
    uint64_t at = 12345;
    EXPECT_EQ(a.locate(k.offset, k.length, at), k.held) << k.offset;
    if (k.held) {
      EXPECT_EQ(at, k.fileOffset) << k.offset;
    }
  }
  // The part of a span before the file's start holds nothing.
  const Alignment lostStart = make({{0, 1000, 300}}, 700, 1000);
  uint64_t at;
  // Offset 200 would be file offset 200 - 300 = -100. Offset 300 is the first one that the file
  // still has, at 0.
  EXPECT_FALSE(lostStart.locate(200, 200, at));
  EXPECT_TRUE(lostStart.locate(300, 200, at));
  EXPECT_EQ(at, 0u);
  // Displacements at the ends of the range never wrap into the file.
  for (int64_t d : {I64_MAX, I64_MIN, I64_MIN + 1}) {
    // Subtracting I64_MIN does not fit in an int64_t. With I64_MIN + 1, offset 0 lands exactly on
    // I64_MAX, but adding the length of 10 would overflow, and for offset 500 the subtraction
    // itself does.
    const Alignment far = make({{0, I64_MAX, d}}, 1000, 1000);
    EXPECT_FALSE(far.locate(0, 10, at)) << d;
    EXPECT_FALSE(far.locate(500, 10, at)) << d;
  }
}

class AlignmentFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` and opens them for reading.
  File& open(const std::vector<uint8_t>& bytes) {
    // Every call rewrites the same path and opens it in the same member, so a reference from an
    // earlier call reads the new bytes from then on. Containers go to another name, "c", to stay
    // apart from this file.
    test::writeFile(dir_.file("data"), bytes);
    file_.open(dir_.file("data"), File::Mode::Read);
    return file_;
  }
  // Declared before file_, so that file_ is destroyed first and the directory after it.
  test::TempDir dir_;
  File file_;
};

TEST_F(AlignmentFileTest, ReadRegionChunkReadsThroughSpans) {
  std::vector<uint8_t> bytes(1000);
  // The values run from 1 to 251 and are never 0, so a zero in the buffer can only be a hole. The
  // period of 251 makes a read displaced by fewer bytes than that differ everywhere.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 251 + 1);
  File& f = open(bytes);
  struct Case {
    const char* name;
    Alignment alignment;
    uint64_t pos;
    uint64_t len;
    // Expected file offset of each byte, -1 for a zero.
    int64_t (*expected)(uint64_t protectedOffset);
  };
  const Case kCases[] = {
      {"identity", make({{0, 1000, 0}}, 1000, 1000), 100, 200,
       [](uint64_t x) { return int64_t(x); }},
      {"no span covers", make({{0, 100, 0}}, 1000, 1000), 200, 300,
       [](uint64_t) { return int64_t(-1); }},
      {"negative displacement reads further in", make({{0, 1000, -50}}, 1000, 1000), 900, 100,
       [](uint64_t x) { return x + 50 < 1000 ? int64_t(x + 50) : -1; }},
      {"positive displacement, start lost", make({{0, 1000, 40}}, 1000, 1000), 0, 100,
       [](uint64_t x) { return x < 40 ? -1 : int64_t(x - 40); }},
      {"past the file leaves zeros", make({{0, 2000, 0}}, 1000, 1000), 950, 100,
       [](uint64_t x) { return x < 1000 ? int64_t(x) : -1; }},
      {"two spans with a gap",
       make({{0, 300, 0}, {400, 1000, 100}}, 900, 1000), 250, 300,
       [](uint64_t x) -> int64_t {
         // Of the 300 bytes from 250 on, 50 come from file offset 250, the next 100 are the hole,
         // and the last 150 start at file offset 400 - 100 = 300.
         if (x < 300) return int64_t(x);
         if (x < 400) return -1;
         return int64_t(x - 100);
       }},
      {"a file shorter than it was: the short read leaves zeros",
       make({{0, 1200, 0}}, 1200, 1200), 950, 100,
       [](uint64_t x) { return x < 1000 ? int64_t(x) : -1; }},
      {"holes before, between and after two spans",
       make({{100, 200, 0}, {300, 400, -100}}, 1000, 1000), 50, 400,
       [](uint64_t x) -> int64_t {
         if (x >= 100 && x < 200) return int64_t(x);
         // The displacement of -100 adds to the offset, so 300 is read at 400. The zeros on both
         // sides check that the read clears the hole before the first span and the one after the
         // last.
         if (x >= 300 && x < 400) return int64_t(x + 100);
         return -1;
       }},
      {"overlapping spans: the later one wins", make({{0, 500, 0}, {300, 1000, 100}}, 900, 1000),
       250, 300, [](uint64_t x) { return x < 300 ? int64_t(x) : int64_t(x - 100); }},
      {"huge displacement", make({{0, I64_MAX, I64_MIN}}, 1000, 1000), 0, 64,
       [](uint64_t) { return int64_t(-1); }},
      {"huge negative shift", Alignment::shifted(1000, 1000, I64_MIN), 0, 64,
       [](uint64_t) { return int64_t(-1); }},
  };
  for (const Case& k : kCases) {
    // Filled with a value other than zero, so a hole that readRegionChunk leaves untouched shows
    // up as a mismatch.
    std::vector<uint8_t> buf(k.len, 0xEE);
    readRegionChunk(f, k.alignment, k.pos, k.len, buf.data());
    for (uint64_t i = 0; i < k.len; ++i) {
      const int64_t from = k.expected(k.pos + i);
      const uint8_t want = from < 0 ? 0 : bytes[size_t(from)];
      ASSERT_EQ(buf[i], want) << k.name << " at " << k.pos + i;
    }
  }
}

TEST(BlockIndexTest, NumbersBlocksAcrossSegments) {
  const auto data = test::patternVector(2500, 1);
  // Segments of 1024 with blocks of 100: K = 11 (last 24), 11, and the last
  // 452 bytes as 5 blocks (last 52).
  const ContainerImage image(data, test::planSegments(2500, 1024, 100, 5));
  test::TempDir dir;
  test::writeFile(dir.file("c"), image.bytes);
  File f;
  f.open(dir.file("c"), File::Mode::Read);
  Container c;
  // The container must be parsed before the index is built from it, and its checksum list is used
  // again below.
  ASSERT_TRUE(Container::parse(f, image.bytes.size(), c));
  const BlockIndex index(c);
  // One entry more than there are segments: the last one is the total, 11 + 11 + 5 = 27.
  EXPECT_EQ(index.starts, (std::vector<uint64_t>{0, 11, 22, 27}));
  EXPECT_EQ(index.total(), 27u);

  struct Case {
    uint64_t n;
    uint32_t segment;
    uint32_t index;
    uint64_t offset;
    uint32_t length;
  };
  // The first and last block of each segment. Block 21 is number 10 of segment 1, so it starts at
  // 1024 + 10 x 100 = 2024 and is cut to 24 bytes by the segment's end at 2048.
  const Case kCases[] = {{0, 0, 0, 0, 100},       {10, 0, 10, 1000, 24},
                         {11, 1, 0, 1024, 100},   {21, 1, 10, 2024, 24},
                         {22, 2, 0, 2048, 100},   {26, 2, 4, 2448, 52}};
  for (const Case& k : kCases) {
    const BlockIndex::Block b = index.at(k.n);
    EXPECT_EQ(b.segment.index, k.segment) << k.n;
    EXPECT_EQ(b.index, k.index) << k.n;
    EXPECT_EQ(b.offset, k.offset) << k.n;
    EXPECT_EQ(b.length, k.length) << k.n;
    // The checksums of all segments lie in one list. A segment's firstCrc is where its own begin,
    // and the block's number within the segment is added to it.
    EXPECT_EQ(b.crc, c.crcs[c.segments[k.segment].firstCrc + k.index]) << k.n;
  }

  struct Offset {
    uint64_t x;
    uint64_t first;
  };
  // A block counts by its start: offset 1 is inside block 0, so the answer is block 1. Block 10 is
  // short, so 1001 leads to block 11 at 1024. Past the last start, 2448, the result is the total,
  // 27, meaning no block.
  const Offset kOffsets[] = {{0, 0},     {1, 1},     {100, 1},  {101, 2},  {1000, 10},
                             {1001, 11}, {1024, 11}, {2449, 27}, {2500, 27}, {1u << 30, 27}};
  for (const Offset& k : kOffsets) EXPECT_EQ(index.firstAtOrAfter(k.x), k.first) << k.x;
}

// Only the blocks the sample visits are left intact, so the match count shows
// which blocks it read.
TEST_F(AlignmentFileTest, SampleBlocksVisitsEvenlySpacedBlocks) {
  struct Case {
    uint64_t blocks;
    uint64_t every;  // blocks the sample should visit: 0, every, 2 x every, ...
    uint32_t expected;
  };
  // The step is the block count divided by 64, rounded down, and at least 1. 6463 blocks give a
  // step of 100, and 130 give 2. Both have 65 multiples in range, so these cases also show that
  // the sample stops at 64.
  const Case kCases[] = {{10, 1, 10}, {6400, 100, 64}, {6463, 100, 64}, {130, 2, 64}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.blocks);
    auto data = test::patternVector(k.blocks, 3);
    // Blocks of one byte, so that data[i] is block i. The checksums are taken here, before the
    // loop below damages the data.
    const ContainerImage image(data, {{0, k.blocks, 1, 3}});
    test::writeFile(dir_.file("c"), image.bytes);
    File cf;
    cf.open(dir_.file("c"), File::Mode::Read);
    Container c;
    ASSERT_TRUE(Container::parse(cf, image.bytes.size(), c));
    for (uint64_t i = 0; i < k.blocks; ++i) {
      if (i % k.every != 0) data[i] ^= 0xFF;
    }
    File& f = open(data);
    const SampleResult r = sampleBlocks(f, c, Alignment::identity(k.blocks), 64);
    EXPECT_EQ(r.sampled, k.expected);
    // Equal counts mean that no damaged block was visited, since it would be sampled without
    // matching.
    EXPECT_EQ(r.matched, k.expected);
  }
}

TEST_F(AlignmentFileTest, SampleBlocksSkipsBlocksTheFileDoesNotHold) {
  const auto data = test::patternVector(64 * 100, 5);
  const ContainerImage image(data, {{0, 6400, 100, 3}});
  test::writeFile(dir_.file("c"), image.bytes);
  File cf;
  cf.open(dir_.file("c"), File::Mode::Read);
  Container c;
  ASSERT_TRUE(Container::parse(cf, image.bytes.size(), c));
  // The file lost its first 250 bytes.
  const std::vector<uint8_t> cut(data.begin() + 250, data.end());
  File& f = open(cut);
  // There are 64 blocks and up to 64 samples, so each block is tried. One that the alignment
  // cannot place in the file is left out of both counts instead of counting as a mismatch.
  struct Case {
    const char* name;
    Alignment alignment;
    uint32_t sampled;
    uint32_t matched;
  };
  const Case kCases[] = {
      // Blocks 0 to 2 lie before the file's start; 3 to 63 are read at -250.
      {"right displacement", make({{250, 6400, 250}}, 6150, 6400), 61, 61},
      // Read at the wrong place: nothing matches; the last 3 blocks run past the file.
      {"identity", make({{0, 6400, 0}}, 6150, 6400), 61, 0},
      // A span that ends inside block 10 holds blocks 0 to 9 only.
      {"short span", make({{0, 1050, 0}}, 6150, 6400), 10, 0},
      {"no spans", make({}, 6150, 6400), 0, 0},
  };
  for (const Case& k : kCases) {
    const SampleResult r = sampleBlocks(f, c, k.alignment, 64);
    EXPECT_EQ(r.sampled, k.sampled) << k.name;
    EXPECT_EQ(r.matched, k.matched) << k.name;
  }
  // A block read short counts as sampled and not matched.
  Buffer scratch;
  // The cut file has 6150 bytes, so only 50 of the 100 can be read. The scratch buffer is passed
  // in without memory, so blockMatches has to size it itself.
  EXPECT_FALSE(blockMatches(f, 6100, 100, c.crcs[0], scratch));
}

}  // namespace
}  // namespace dulo
