// Thousands of damaged and hostile containers through the parser: each one
// must end in a clean `Error` or in a container whose every field stays in
// the bounds the rest of the engine relies on. Never a crash, a hang or an
// allocation the file does not justify (the sanitizer run checks the first).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "engine/container/container.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/little_endian.h"
#include "support/container_image.h"

namespace dulo {
namespace {

using test::ContainerImage;

int iterations() {
  const char* sanitized = std::getenv("DULO_SANITIZED");
  const char* longRun = std::getenv("DULO_LONG_TESTS");
  if (longRun && *longRun && *longRun != '0') return 200000;
  return sanitized && *sanitized && *sanitized != '0' ? 1500 : 4000;
}

void expectSound(const Container& c, uint64_t end) {
  ASSERT_LE(c.length, end);
  ASSERT_LT(c.fileSize, uint64_t{1} << 62);
  ASSERT_NE(c.blockSize, 0u);
  ASSERT_NE(c.segmentSize, 0u);
  ASSERT_FALSE(c.segments.empty());
  const uint64_t tableOffset =
      c.length - 88 - 4 * uint64_t{c.crcs.size()} - 48 * uint64_t{c.segments.size()};
  uint64_t crcs = 0;
  uint64_t recovery = 64;
  for (const Segment& s : c.segments) {
    ASSERT_GE(s.dataBlocks, 2u);
    ASSERT_LE(s.dataBlocks, 64000u);
    ASSERT_GT(s.blockSize, 0u);
    ASSERT_LT(s.blockSize, uint64_t{1} << 31);
    ASSERT_LE(s.offset + s.length, c.fileSize);
    ASSERT_EQ(s.dataBlocks, (s.length + s.blockSize - 1) / s.blockSize);
    ASSERT_EQ(s.firstCrc, crcs);
    ASSERT_EQ(s.recoveryOffset, recovery);
    crcs += s.dataBlocks + s.recoveryBlocks;
    recovery += uint64_t{s.recoveryBlocks} * s.blockSize;
  }
  ASSERT_EQ(crcs, c.crcs.size());
  ASSERT_EQ(recovery, tableOffset);
}

const uint64_t kInteresting[] = {0,
                                 1,
                                 2,
                                 63,
                                 64,
                                 151,
                                 152,
                                 64000,
                                 64001,
                                 0x7FFFFFFF,
                                 0x80000000,
                                 0xFFFFFFFF,
                                 uint64_t{1} << 32,
                                 (uint64_t{1} << 62) - 1,
                                 uint64_t{1} << 62,
                                 ~uint64_t{0}};

// Sets a random 4- or 8-byte field of a random part to a boundary value.
void setField(ContainerImage& c, std::mt19937& gen) {
  const uint64_t value = kInteresting[gen() % std::size(kInteresting)];
  const size_t segments = c.segments.size();
  uint8_t* at;
  switch (gen() % 3) {
    case 0: at = c.head() + 12 + 4 * (gen() % 5); break;              // sizes, profile
    case 1: at = c.trail() + 4 * (gen() % 10); break;                 // offsets, counts, flags
    default: at = c.entry(gen() % segments) + 4 * (gen() % 10); break;  // offset, R, descriptor
  }
  if (gen() % 2) putU64(at, value);
  else putU32(at, static_cast<uint32_t>(value));
}

TEST(ContainerMutation, DamagedContainersFailCleanly) {
  test::TempDir dir;
  const std::string path = dir.file("m.recovery");
  const auto data = test::patternVector(3000, 9);
  const ContainerImage original(data, test::planSegments(3000, 1024, 100, 20));
  std::mt19937 gen(20240601);
  int parsed = 0;
  int refused = 0;
  const int count = iterations();
  for (int n = 0; n < count; ++n) {
    ContainerImage c = original;
    const int kind = static_cast<int>(gen() % 4);
    if (kind == 0) {
      const int flips = 1 + static_cast<int>(gen() % 4);
      for (int i = 0; i < flips; ++i) c.bytes[gen() % c.bytes.size()] ^= 1u << (gen() % 8);
    } else {
      const int fields = 1 + static_cast<int>(gen() % 3);
      for (int i = 0; i < fields; ++i) setField(c, gen);
      c.resealAll();
    }
    if (kind == 3) {
      // Cut or pad the front: the container now starts elsewhere in the file.
      const size_t cut = gen() % 200;
      if (gen() % 2) c.bytes.erase(c.bytes.begin(), c.bytes.begin() + std::min(cut, c.bytes.size()));
      else c.bytes.insert(c.bytes.begin(), cut, 0xCC);
    }
    test::writeFile(path, c.bytes);
    File file;
    file.open(path, File::Mode::Read);
    Container out;
    try {
      if (Container::parse(file, c.bytes.size(), out)) {
        ++parsed;
        expectSound(out, c.bytes.size());
        if (HasFatalFailure()) {
          ADD_FAILURE() << "iteration " << n;
          return;
        }
      }
    } catch (const Error&) {
      ++refused;
    }
  }
  // Both outcomes must have been reached, or the mutations test nothing.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, count / 2);
}

}  // namespace
}  // namespace dulo
