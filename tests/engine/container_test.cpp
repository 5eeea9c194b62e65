// The container format: writers and reader agree on every field, and every
// kind of damage is refused with the message of the first check it fails.
#include "engine/container.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/error.h"
#include "engine/file.h"
#include "engine/little_endian.h"
#include "engine/text_format.h"
#include "support/container_image.h"

namespace dulo {
namespace {

using test::ContainerImage;
using test::SegmentPlan;

// Parses the container ending at `end` of a file holding `bytes`: "" on
// success (with `out` filled), "no container" when parse returns false, else
// the error text.
std::string parseBytes(const test::TempDir& dir, const std::vector<uint8_t>& bytes,
                       uint64_t end, Container* out = nullptr) {
  // Every call overwrites the same file, so one directory serves any number of cases.
  const std::string path = dir.file("c.recovery");
  test::writeFile(path, bytes);
  File file;
  file.open(path, File::Mode::Read);
  Container c;
  try {
    if (!Container::parse(file, end, c)) return "no container";
  } catch (const Error& e) {
    return e.what();
  }
  // `out` is touched only after a successful parse; on a refusal the caller's container stays as
  // it was.
  if (out) *out = std::move(c);
  return "";
}

std::string parseBytes(const test::TempDir& dir, const std::vector<uint8_t>& bytes) {
  return parseBytes(dir, bytes, bytes.size());
}

// Compares the parsed segments with the plan the image was built from. It returns void because the
// ASSERT macros need that; a failed one leaves this helper only, not the test that called it.
void expectSegmentsMatch(const Container& c, const ContainerImage& image) {
  // The loop indexes both lists by the same number, so unequal counts must stop here.
  ASSERT_EQ(c.segments.size(), image.segments.size());
  // Counts the CRCs of the segments passed so far. Each segment owns one for every data block and
  // then one for every recovery block, with no gap before the next segment's.
  uint64_t crcPosition = 0;
  for (size_t i = 0; i < c.segments.size(); ++i) {
    const Segment& s = c.segments[i];
    const SegmentPlan& p = image.segments[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.index, i);
    EXPECT_EQ(s.offset, p.offset);
    EXPECT_EQ(s.length, p.length);
    EXPECT_EQ(s.blockSize, p.blockSize);
    // Rounds up, so a partial last block counts: 1808 bytes in blocks of 512 give (1808 + 511) /
    // 512 = 4.
    EXPECT_EQ(s.dataBlocks, (p.length + p.blockSize - 1) / p.blockSize);
    EXPECT_EQ(s.recoveryBlocks, p.recoveryBlocks);
    EXPECT_EQ(s.recoveryOffset, image.recoveryOffset(i));
    EXPECT_EQ(s.firstCrc, crcPosition);
    // An entry holds the offset in 8 bytes and the recovery count in 4, so the 32-byte descriptor
    // starts at byte 12.
    EXPECT_EQ(0, std::memcmp(s.descriptor.data(), image.entry(i) + 12, 32));
    crcPosition += s.dataBlocks + s.recoveryBlocks;
  }
  // No CRC may be left over that belongs to no segment.
  EXPECT_EQ(c.crcs.size(), crcPosition);
}

TEST(ContainerFormat, TwoByteFileRoundTrip) {
  test::TempDir dir;
  const std::vector<uint8_t> data = {0x41, 0x42};
  // A plan reads offset, length, block size, recovery blocks: here bytes 0 to 1 in two one-byte
  // blocks with three recovery blocks.
  ContainerImage image(data, {{0, 2, 1, 3}}, Container::kFlagSeparate, "two.bin", 5, 1, 256 << 20);
  ASSERT_EQ(image.bytes.size(), 223u);  // 64 + 3 x 1 + 48 + 4 x 5 + 88

  Container c;
  ASSERT_EQ(parseBytes(dir, image.bytes, image.bytes.size(), &c), "");
  EXPECT_EQ(c.flags, Container::kFlagSeparate);
  EXPECT_EQ(c.level, 5u);
  EXPECT_EQ(c.blockSize, 1u);
  EXPECT_EQ(c.segmentSize, uint64_t{256} << 20);
  EXPECT_EQ(c.profileId, 0x4B295BBB47F4F9C9ull);
  EXPECT_TRUE(c.matchesName("two.bin"));
  EXPECT_EQ(c.fileSize, 2u);
  EXPECT_EQ(c.length, 223u);
  EXPECT_EQ(0, std::memcmp(c.sha256.data(), image.trail() + 40, 32));
  expectSegmentsMatch(c, image);
  ASSERT_EQ(c.crcs.size(), 5u);
  // Five CRCs, for 2 data and 3 recovery blocks, stored as consecutive 4-byte values.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(c.crcs[i], getU32(image.index() + 4 * i));
  EXPECT_EQ(c.totalBlocks(), 2u);
  EXPECT_EQ(c.totalRecoveryBytes(), 3u);
  EXPECT_EQ(c.segments[0].dataBlockLength(0), 1u);
  EXPECT_EQ(c.segments[0].dataBlockLength(1), 1u);
}

TEST(ContainerFormat, WritersPutFieldsWhereTheFormatSays) {
  uint8_t hash[16];
  // Sixteen different bytes, so a hash copied from the wrong place or in the wrong order can't
  // match.
  for (int i = 0; i < 16; ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);
  uint8_t head[64];
  // The two long values have a different digit pair in each byte, which shows a swapped byte order
  // or a field cut short.
  Container::encodeHead(head, 2, 50, 0x01020304, 0x1122334455667788ull, 0x99, hash);
  EXPECT_EQ(0, std::memcmp(head, "CRVNREC1", 8));
  EXPECT_EQ(head[8], 1);
  EXPECT_EQ(head[9], 2);
  EXPECT_EQ(head[10], 50);
  EXPECT_EQ(head[11], 0);
  EXPECT_EQ(getU32(head + 12), 0x01020304u);
  EXPECT_EQ(getU64(head + 16), 0x1122334455667788ull);
  EXPECT_EQ(getU64(head + 24), 0x99u);
  EXPECT_EQ(0, std::memcmp(head + 32, hash, 16));
  // The last four bytes of the head are left out of this check, as bytes 48 to 59 are the ones
  // that must be zero.
  for (int i = 48; i < 60; ++i) EXPECT_EQ(head[i], 0) << i;

  uint8_t descriptor[32];
  test::fakeDescriptor(descriptor, 1000, 100);
  uint8_t entry[48];
  Container::encodeTableEntry(entry, 0xABCDEF, 7, descriptor);
  EXPECT_EQ(getU64(entry), 0xABCDEFu);
  EXPECT_EQ(getU32(entry + 8), 7u);
  // The descriptor begins at entry byte 12, so its message length at byte 16 lands at 28 and its
  // block size at byte 24 lands at 36.
  EXPECT_EQ(getU64(entry + 28), 1000u);
  EXPECT_EQ(getU32(entry + 36), 100u);

  uint8_t sha[32];
  std::memset(sha, 0x5A, 32);
  uint8_t trail[88];
  // Filled with a nonzero byte first, so the zero expected at byte 76 must have been written by
  // `encodeTrail`.
  std::memset(trail, 0xEE, 88);
  // Six different small numbers show at once if two fields change places.
  Container::encodeTrail(trail, 1, 2, 3, 4, 5, 6, sha);
  EXPECT_EQ(getU64(trail), 1u);
  EXPECT_EQ(getU64(trail + 8), 2u);
  EXPECT_EQ(getU64(trail + 16), 3u);
  EXPECT_EQ(getU64(trail + 24), 4u);
  EXPECT_EQ(getU32(trail + 32), 5u);
  EXPECT_EQ(getU32(trail + 36), 6u);
  EXPECT_EQ(0, std::memcmp(trail + 40, sha, 32));
  EXPECT_EQ(getU32(trail + 76), 0u);
  EXPECT_EQ(0, std::memcmp(trail + 80, "CRVNREC1", 8));
}

TEST(ContainerFormat, SeveralSegmentsRoundTrip) {
  struct Case {
    uint64_t size;
    uint64_t segmentSize;
    uint32_t blockSize;
    uint32_t level;
  };
  // In the last row 4096 / 3 is cut to 1365, so three blocks cover 4095 bytes of a segment and a
  // single byte is left for a fourth.
  const Case kCases[] = {
      {10000, 4096, 512, 10},  // last segment 1808 bytes, whole blocks
      {8892, 4096, 512, 5},    // last segment 700 bytes: two blocks of 350
      {8193, 4096, 512, 50},   // 1-byte last segment moved one byte back
      {3 * 4096, 4096, 4096 / 3, 1},
  };
  test::TempDir dir;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.size);
    const auto data = test::patternVector(k.size, 7);
    ContainerImage image(data, test::planSegments(k.size, k.segmentSize, k.blockSize, k.level),
                         Container::kFlagSeparate, "f", k.level, k.blockSize, k.segmentSize);
    Container c;
    ASSERT_EQ(parseBytes(dir, image.bytes, image.bytes.size(), &c), "");
    EXPECT_EQ(c.fileSize, k.size);
    EXPECT_EQ(c.blockSize, k.blockSize);
    EXPECT_EQ(c.segmentSize, k.segmentSize);
    expectSegmentsMatch(c, image);
    const Segment& last = c.segments.back();
    // Holds for the moved tail too: for 8193 bytes the last segment starts at 8191 and is 2 bytes
    // long.
    EXPECT_EQ(last.offset + last.length, k.size);
    // The last block takes what the full ones leave: 1808 bytes in blocks of 512 leave 1808 - 3 *
    // 512 = 272.
    EXPECT_EQ(last.dataBlockLength(last.dataBlocks - 1),
              last.length - uint64_t{last.dataBlocks - 1} * last.blockSize);
  }
}

// The table is read in pieces of 1365 entries; entries on either side of a
// piece boundary decode and are checked like any other.
TEST(ContainerFormat, ManySegmentsAcrossTablePieces) {
  test::TempDir dir;
  const auto data = test::patternVector(6000, 8);
  // Two bytes a segment in blocks of one byte give 3000 segments, each with the smallest allowed K
  // of 2.
  const ContainerImage image(data, test::planSegments(6000, 2, 1, 5));
  ASSERT_EQ(image.segments.size(), 3000u);
  Container c;
  ASSERT_EQ(parseBytes(dir, image.bytes, image.bytes.size(), &c), "");
  expectSegmentsMatch(c, image);

  // The pieces begin at entries 0, 1365 and 2730, so these are the last entry of the first piece,
  // the first of the second and third, and the last of all.
  for (size_t damaged : {size_t{1364}, size_t{1365}, size_t{2730}, size_t{2999}}) {
    ContainerImage bad = image;
    // Byte 44 starts the entry's own CRC. With the hash and the trail resealed, that CRC is the
    // only thing left that is wrong.
    bad.entry(damaged)[44] ^= 1;
    bad.resealHash();
    bad.resealTrail();
    EXPECT_EQ(parseBytes(dir, bad.bytes), "recovery segment table damaged") << damaged;
    ContainerImage wrong = image;
    // An offset equal to the protected size leaves no room for the segment's bytes. Everything is
    // resealed, so the check of the values is reached and names the entry.
    putU64(wrong.entry(damaged), 6000);
    wrong.resealAll();
    EXPECT_EQ(parseBytes(dir, wrong.bytes), format("recovery segment %zu damaged", damaged));
  }
}

TEST(ContainerFormat, EmbeddedContainerParsesWhereItEnds) {
  test::TempDir dir;
  const auto data = test::patternVector(5000, 3);
  ContainerImage image(data, test::planSegments(5000, 4096, 256, 5), Container::kFlagEmbedded);
  std::vector<uint8_t> file = data;
  file.insert(file.end(), image.bytes.begin(), image.bytes.end());
  const uint64_t end = file.size();
  // Makes the end of the container differ from the end of the file; `end` was taken before this.
  file.resize(file.size() + 32, 0x77);  // a tail after the container

  Container c;
  ASSERT_EQ(parseBytes(dir, file, end, &c), "");
  EXPECT_EQ(c.flags, Container::kFlagEmbedded);
  EXPECT_EQ(c.length, image.bytes.size());
  // Ending at the file's end, the last bytes are the 0x77 filling and not the trail's magic, so
  // this is "no container" and not damage.
  EXPECT_EQ(parseBytes(dir, file, file.size()), "no container");
}

TEST(ContainerFormat, UnknownCodecProfileIsNoParseError) {
  test::TempDir dir;
  ContainerImage image({1, 2, 3, 4}, {{0, 4, 2, 3}});
  // The profile id is at head byte 24. Parse hands it on unchanged and leaves it to the caller to
  // act on an unknown one.
  putU64(image.head() + 24, 0xDEADBEEF);
  image.resealAll();
  Container c;
  ASSERT_EQ(parseBytes(dir, image.bytes, image.bytes.size(), &c), "");
  EXPECT_EQ(c.profileId, 0xDEADBEEFu);
}

// The small container every corruption case starts from: three segments.
ContainerImage smallContainer() {
  // Cuts the 2500 bytes into segments of 1024, 1024 and 452.
  const auto data = test::patternVector(2500, 11);
  return ContainerImage(data, test::planSegments(2500, 1024, 128, 10));
}

TEST(ContainerCorruption, NoContainerWithoutTrailMagicOrRoom) {
  test::TempDir dir;
  ContainerImage image = smallContainer();
  // Head and trail alone take 64 + 88 = 152 bytes, so 151 can't hold a container.
  EXPECT_EQ(parseBytes(dir, std::vector<uint8_t>(151, 0)), "no container");
  // The last 151 bytes of a sound container still end in a complete trail with its magic, so here
  // the size alone must decide.
  std::vector<uint8_t> short151(image.bytes.end() - 151, image.bytes.end());
  EXPECT_EQ(parseBytes(dir, short151), "no container");
  // The trail is not resealed, yet the answer is "no container" and not a CRC error: the magic is
  // looked at first.
  for (size_t i = 80; i < 88; ++i) {
    ContainerImage bad = image;
    bad.trail()[i] ^= 0xFF;
    EXPECT_EQ(parseBytes(dir, bad.bytes), "no container") << i;
  }
}

TEST(ContainerCorruption, EverySingleByteFlipIsCaught) {
  test::TempDir dir;
  const ContainerImage image = smallContainer();
  // A stretch of bytes from `from` up to but not including `to`, in which each flipped byte must
  // give the same message.
  struct Region {
    const char* name;
    uint64_t from;
    uint64_t to;
    const char* message;
  };
  const uint64_t trail = image.bytes.size() - 88;
  // The messages show the order of the checks. A flip in the head's magic is reported as such
  // although it breaks the CRC too, and a flip in the table is caught by the hash before the
  // entry's own CRC is looked at. The trail region stops at byte 72; the magic at 80 to 87 has its
  // own test.
  const Region kRegions[] = {
      {"trail", trail, trail + 72, "recovery trailer damaged (crc)"},
      {"head magic", 0, 8, "recovery header damaged (magic)"},
      {"head", 8, 64, "recovery header damaged (crc)"},
      {"table", image.tableOffset, image.indexOffset, "recovery index damaged (hash)"},
      {"index", image.indexOffset, trail, "recovery index damaged (hash)"},
  };
  for (const Region& r : kRegions) {
    for (uint64_t at = r.from; at < r.to; ++at) {
      // A fresh copy for each byte, so exactly one byte is wrong at a time.
      std::vector<uint8_t> bytes = image.bytes;
      bytes[at] ^= 0xFF;
      EXPECT_EQ(parseBytes(dir, bytes), r.message) << r.name << " byte " << at - r.from;
    }
  }
}

// One edit of a sound container, resealed as far as needed to reach the
// check under test.
struct Edit {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*apply)(ContainerImage&);
  const char* message;
};

// `at` counts from the start of the trail: 0 table offset, 8 index offset, 16 container length, 24
// protected size. Resealing lets parse get past the trail's CRC to the field itself.
void setTrailU64(ContainerImage& c, size_t at, uint64_t v) {
  putU64(c.trail() + at, v);
  c.resealTrail();
}

void setTrailU32(ContainerImage& c, size_t at, uint32_t v) {
  putU32(c.trail() + at, v);
  c.resealTrail();
}

// Sets a field of entry 0 and reseals the entry, the hash and the trail.
void setEntry0(ContainerImage& c, size_t at, uint64_t v, int bytes) {
  // Any width but 8 writes four bytes and cuts the value to 32 bits.
  if (bytes == 8) putU64(c.entry(0) + at, v);
  else putU32(c.entry(0) + at, static_cast<uint32_t>(v));
  // Also covers what a caller wrote into the trail or the entry before the call, which the rows
  // that change several fields depend on.
  c.resealAll();
}

// Parse stops at its first failure, so each row must leave all earlier checks satisfied. Many
// values lie just past a limit: length 151 is one below the smallest container, and an index
// offset of size - 87 is one byte inside the 88-byte trail.
const Edit kEdits[] = {
    // Trail fields.
    {"length below 152", [](ContainerImage& c) { setTrailU64(c, 16, 151); },
     "recovery trailer damaged (fields)"},
    {"length beyond end",
     [](ContainerImage& c) { setTrailU64(c, 16, c.bytes.size() + 1); },
     "recovery trailer damaged (fields)"},
    {"no segments", [](ContainerImage& c) { setTrailU32(c, 32, 0); },
     "recovery trailer damaged (fields)"},
    {"segment count 2^31", [](ContainerImage& c) { setTrailU32(c, 32, 0x80000000u); },
     "recovery trailer damaged (fields)"},
    {"table offset below 64", [](ContainerImage& c) { setTrailU64(c, 0, 63); },
     "recovery trailer damaged (fields)"},
    {"index before table",
     [](ContainerImage& c) { setTrailU64(c, 8, c.tableOffset - 1); },
     "recovery trailer damaged (fields)"},
    {"index inside trail",
     [](ContainerImage& c) { setTrailU64(c, 8, c.bytes.size() - 87); },
     "recovery trailer damaged (fields)"},
    {"protected size 2^62", [](ContainerImage& c) { setTrailU64(c, 24, uint64_t{1} << 62); },
     "recovery trailer damaged (fields)"},
    // Head.
    {"version 2",
     [](ContainerImage& c) {
       // Without the new seal the head's CRC would be reported before the version is looked at.
       c.head()[8] = 2;
       c.resealHead();
     },
     "unsupported recovery container version 2"},
    {"nominal block size 0",
     [](ContainerImage& c) {
       // The nominal block size is the 4-byte value at head byte 12.
       putU32(c.head() + 12, 0);
       c.resealHead();
     },
     "recovery header damaged (fields)"},
    {"nominal segment size 0",
     [](ContainerImage& c) {
       // The nominal segment size is the 8-byte value at head byte 16.
       putU64(c.head() + 16, 0);
       c.resealHead();
     },
     "recovery header damaged (fields)"},
    // Layout.
    {"index not after table",
     [](ContainerImage& c) { setTrailU64(c, 8, c.indexOffset + 4); },
     "recovery trailer damaged (layout)"},
    {"index empty",
     [](ContainerImage& c) {
       // Move the trail right behind the table.
       std::vector<uint8_t> t(c.trail(), c.trail() + 88);
       // Cuts off the index and the old trail, which is why the trail was copied first. The index
       // offset in it stays right, so the index is now empty.
       c.bytes.resize(c.indexOffset);
       c.bytes.insert(c.bytes.end(), t.begin(), t.end());
       // The stored length must shrink with the file; the old one would reach beyond the end and
       // fail the earlier field check.
       setTrailU64(c, 16, c.bytes.size());
     },
     "recovery trailer damaged (layout)"},
    {"index not whole u32s",
     [](ContainerImage& c) {
       std::vector<uint8_t> t(c.trail(), c.trail() + 88);
       // Keeps the whole index and the first two bytes of the old trail behind it, so the index
       // length is no longer a multiple of 4.
       c.bytes.resize(c.bytes.size() - 88 + 2);
       c.bytes.insert(c.bytes.end(), t.begin(), t.end());
       setTrailU64(c, 16, c.bytes.size());
     },
     "recovery trailer damaged (layout)"},
    // Segment entries (hash resealed, so the walk is reached).
    {"entry crc written wrong",
     [](ContainerImage& c) {
       // Only the hash and the trail are resealed, since resealing the entry as well would repair
       // the CRC this row needs wrong.
       c.entry(1)[44] ^= 1;
       c.resealHash();
       c.resealTrail();
     },
     "recovery segment table damaged"},
    {"segment length 0", [](ContainerImage& c) { setEntry0(c, 28, 0, 8); },
     "recovery segment 0 damaged"},
    {"segment block size 0", [](ContainerImage& c) { setEntry0(c, 36, 0, 4); },
     "recovery segment 0 damaged"},
    {"segment past protected size", [](ContainerImage& c) { setEntry0(c, 0, 2500, 8); },
     "recovery segment 0 damaged"},
    {"segment end wraps", [](ContainerImage& c) { setEntry0(c, 0, ~uint64_t{0}, 8); },
     "recovery segment 0 damaged"},
    {"segment end 2^62",
     [](ContainerImage& c) {
       // Raises the protected size to 2^62 - 1, the largest the trail check lets through. Entry 0
       // is 1024 bytes long, so its end comes to exactly 2^62, one byte too far.
       putU64(c.trail() + 24, (uint64_t{1} << 62) - 1);
       setEntry0(c, 0, (uint64_t{1} << 62) - 1024, 8);
     },
     "recovery segment 0 damaged"},
    {"segment block size 2^31",
     [](ContainerImage& c) {
       // Both sizes are raised so that the segment fits and K is 2^32 / 2^31 = 2. That leaves the
       // block size as the one value out of bounds.
       putU64(c.trail() + 24, uint64_t{1} << 33);
       putU64(c.entry(0) + 28, uint64_t{1} << 32);
       setEntry0(c, 36, uint64_t{1} << 31, 4);
     },
     "recovery segment 0 damaged"},
    {"segment block size 2^31 - 1 passes that check",
     [](ContainerImage& c) {
       // One less than the row above: K becomes 3, as two blocks fall 2 bytes short of 2^32. The
       // entry passes its own checks, and the refusal comes later, from the layout.
       putU64(c.trail() + 24, uint64_t{1} << 33);
       putU64(c.entry(0) + 28, uint64_t{1} << 32);
       setEntry0(c, 36, (uint64_t{1} << 31) - 1, 4);
     },
     "recovery layout mismatch"},
    {"K = 1", [](ContainerImage& c) { setEntry0(c, 28, 128, 8); },
     "recovery segment 0 damaged (block count)"},
    {"K = 64001",
     [](ContainerImage& c) {
       // The protected size has to grow too, or the segment would fail for running past it before
       // its blocks are counted. With one-byte blocks, 64001 bytes make K = 64001.
       putU64(c.trail() + 24, 64001);
       putU64(c.entry(0) + 28, 64001);
       setEntry0(c, 36, 1, 4);
     },
     "recovery segment 0 damaged (block count)"},
    {"index too short", [](ContainerImage& c) { setEntry0(c, 8, 1000, 4); },
     "recovery index too short"},
    {"recovery bytes do not add up", [](ContainerImage& c) { setEntry0(c, 8, 0, 4); },
     "recovery layout mismatch"},
    // Anyone can reseal a trail; a claim beyond the segments must not pass.
    {"protected size beyond the segments",
     [](ContainerImage& c) { setTrailU64(c, 24, uint64_t{1} << 40); },
     "recovery layout mismatch"},
    {"protected size one byte beyond the segments",
     [](ContainerImage& c) { setTrailU64(c, 24, c.protectedSize + 1); },
     "recovery layout mismatch"},
};

TEST(ContainerCorruption, EachCheckHasItsMessage) {
  test::TempDir dir;
  for (const Edit& edit : kEdits) {
    // Built anew for each row, because an edit changes the container in place.
    ContainerImage image = smallContainer();
    edit.apply(image);
    EXPECT_EQ(parseBytes(dir, image.bytes), edit.message) << edit.name;
  }
}

// The segments must cover the protected data exactly once, in order; the
// only overlap is the one create makes for a one-byte tail.
TEST(ContainerCorruption, SegmentsMustTileTheProtectedData) {
  test::TempDir dir;
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<SegmentPlan> plan;
    const char* message;
  };
  // The one overlap allowed is a last segment of two bytes that starts one byte before the
  // previous one ends: 2049 bytes end in a segment at 2047. The refused rows near it each break
  // one part of that: a longer segment, a two-byte overlap, or a place before the end.
  const Case kCases[] = {
      {"cut as create cuts", 2500, test::planSegments(2500, 1024, 128, 10), ""},
      {"one-byte tail moved one byte back", 2049, test::planSegments(2049, 1024, 128, 10), ""},
      {"first segment not at 0", 2500, {{1, 1023, 128, 3}, {1024, 1024, 128, 3}, {2048, 452, 128, 3}},
       "recovery layout mismatch"},
      {"gap between segments", 2500, {{0, 1023, 128, 3}, {1024, 1024, 128, 3}, {2048, 452, 128, 3}},
       "recovery layout mismatch"},
      {"middle segments overlap", 2500,
       {{0, 1024, 128, 3}, {1023, 1024, 128, 3}, {2047, 453, 128, 3}}, "recovery layout mismatch"},
      {"out of order", 2048, {{1024, 1024, 128, 3}, {0, 1024, 128, 3}}, "recovery layout mismatch"},
      {"same range twice", 1024, {{0, 1024, 128, 3}, {0, 1024, 128, 3}},
       "recovery layout mismatch"},
      {"last segment ends short", 2500,
       {{0, 1024, 128, 3}, {1024, 1024, 128, 3}, {2048, 451, 128, 3}}, "recovery layout mismatch"},
      {"long last segment overlaps one byte", 2500,
       {{0, 1024, 128, 3}, {1024, 1024, 128, 3}, {2047, 453, 128, 3}}, "recovery layout mismatch"},
      {"two-byte last segment overlaps two bytes", 2048,
       {{0, 1024, 128, 3}, {1024, 1024, 128, 3}, {2046, 2, 1, 3}}, "recovery layout mismatch"},
      {"two-byte segment overlaps before the last", 2049,
       {{0, 1024, 128, 3}, {1023, 2, 1, 3}, {1025, 1024, 128, 3}}, "recovery layout mismatch"},
  };
  for (const Case& k : kCases) {
    const auto data = test::patternVector(k.size, 7);
    // The image is sealed as a whole from the plan, so a refusal comes from the plan and not from
    // a CRC or the hash.
    ContainerImage image(data, k.plan);
    EXPECT_EQ(parseBytes(dir, image.bytes), k.message) << k.name;
  }
}

// K = 64000 is the largest block count parse accepts.
TEST(ContainerCorruption, BlockCountLimits) {
  test::TempDir dir;
  struct Case {
    uint64_t length;
    const char* message;
  };
  const Case kCases[] = {{64000, ""}, {64001, "recovery segment 0 damaged (block count)"}};
  for (const Case& k : kCases) {
    const auto data = test::patternVector(k.length, 5);
    // With blocks of one byte the length is also K, so the two cases lie on either side of the
    // limit.
    ContainerImage image(data, {{0, k.length, 1, 3}});
    EXPECT_EQ(parseBytes(dir, image.bytes), k.message) << k.length;
  }
}

// An index above 2,147,483,647 bytes is refused before anything is read or
// allocated; a sparse file keeps the test small.
TEST(ContainerCorruption, OversizedIndexIsRefusedBeforeReading) {
  test::TempDir dir;
  const std::string path = dir.file("big.recovery");
  // 2^31 is one more than the largest size allowed, and still a multiple of 4, so the index is
  // refused for its size and not for being uneven.
  const uint64_t indexBytes = uint64_t{1} << 31;
  // The head and a single table entry: the index starts at byte 112, just where the table ends, so
  // the offsets agree.
  const uint64_t indexOffset = 64 + 48;
  const uint64_t length = indexOffset + indexBytes + 88;
  uint8_t hash[16] = {};
  uint8_t head[64];
  Container::encodeHead(head, 2, 5, 1, 1, 1, hash);
  uint8_t sha[32] = {};
  uint8_t trail[88];
  Container::encodeTrail(trail, 64, indexOffset, length, 2, 1, 2, sha);
  {
    // The inner block ends the writing File's life before the same path is opened for reading.
    File f;
    f.open(path, File::Mode::Create);
    f.writeAt(0, head, 64);
    // Writing only the two ends leaves more than 2 GB between them unwritten, and parse must
    // refuse without needing those bytes.
    f.writeAt(length - 88, trail, 88);
  }
  File f;
  f.open(path, File::Mode::Read);
  Container c;
  try {
    Container::parse(f, length, c);
    // Reached when parse returns at all, so a plain false fails the test as well; only the error
    // counts.
    FAIL() << "parsed";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "recovery trailer damaged (layout)");
  }
}

TEST(ContainerHead, PeekHeadTellsSeparateContainers) {
  test::TempDir dir;
  const auto data = test::patternVector(3000, 2);
  const auto plan = test::planSegments(3000, 4096, 512, 5);
  ContainerImage separate(data, plan, Container::kFlagSeparate, "Data.bin");
  ContainerImage embedded(data, plan, Container::kFlagEmbedded, "Data.bin");
  ContainerImage version2 = separate;
  // Resealed, so the version alone is what makes this head unacceptable.
  version2.head()[8] = 2;
  version2.resealHead();
  ContainerImage badCrc = separate;
  // Changes a byte of the name hash and leaves the CRC as it was, so the two no longer agree.
  badCrc.head()[40] ^= 1;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool expected;
  };
  // The 152-byte cut has lost its trail and is still accepted: `peekHead` judges by the file's
  // size and its head, so true doesn't mean that the container would parse.
  const Case kCases[] = {
      {"separate", separate.bytes, true},
      {"embedded", embedded.bytes, false},
      {"version 2", version2.bytes, false},
      {"head crc", badCrc.bytes, false},
      {"151 bytes", std::vector<uint8_t>(separate.bytes.begin(), separate.bytes.begin() + 151),
       false},
      {"152 bytes", std::vector<uint8_t>(separate.bytes.begin(), separate.bytes.begin() + 152),
       true},
  };
  for (const Case& k : kCases) {
    const std::string path = dir.file("peek");
    test::writeFile(path, k.bytes);
    uint8_t hash[16] = {};
    EXPECT_EQ(Container::peekHead(path, hash), k.expected) << k.name;
    if (k.expected) {
      // The hash comes from head bytes 32 to 47, so a caller can match a name without parsing the
      // container.
      EXPECT_EQ(0, std::memcmp(hash, separate.head() + 32, 16)) << k.name;
    }
  }
  uint8_t hash[16];
  // A path that can't be read as a file gives false and no exception.
  EXPECT_FALSE(Container::peekHead(dir.file("missing"), hash));
  EXPECT_FALSE(Container::peekHead(dir.path(), hash));  // a directory
}

TEST(ContainerHead, NameHashIsCaseSensitive) {
  ContainerImage image({1, 2}, {{0, 2, 1, 3}}, Container::kFlagSeparate, "Photo.JPG");
  test::TempDir dir;
  Container c;
  ASSERT_EQ(parseBytes(dir, image.bytes, image.bytes.size(), &c), "");
  EXPECT_TRUE(c.matchesName("Photo.JPG"));
  EXPECT_FALSE(c.matchesName("photo.jpg"));
  // The name is hashed as it stands, so a trailing space makes another name.
  EXPECT_FALSE(c.matchesName("Photo.JPG "));
  uint8_t a[16], b[16];
  Container::nameHashOf("", a);
  // SHA-256 of the empty text begins e3b0c442 98fc1c14.
  const uint8_t kEmpty[8] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14};
  // Compares with a known SHA-256 value, so writer and reader can't agree on a wrong hash
  // unnoticed.
  EXPECT_EQ(0, std::memcmp(a, kEmpty, 8));
  Container::nameHashOf("Photo.JPG", b);
  // The name hashed on its own must equal the hash parse took from the head.
  EXPECT_EQ(0, std::memcmp(b, c.nameHash.data(), 16));
}

}  // namespace
}  // namespace dulo
