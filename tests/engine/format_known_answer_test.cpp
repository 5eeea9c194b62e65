// Known answers for the container format: fixed inputs protected with fixed
// options must give containers with exactly these SHA-256 digests, whatever
// the thread count and whichever GF(256) processor path runs. Round trips
// cannot catch a change that moves the encoder and the decoder together; such
// a change would leave every container already stored unreadable, and this
// test is what fails then.
//
// The digests were taken from the first release of the format. Never update
// them to make this test pass: a different digest means the change is wrong.
// The one exception is a segment whose code could not keep the promise that
// any R - 2 of its blocks (any R of a 2-block segment) may be lost: such a
// segment is now made with the first systematic attempt whose code does
// (readers follow the attempt the descriptor names), so its container
// changed. Each such case says so, with its first-release digest; the cases
// added since then pin that choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/checksum/file_hash.h"
#include "engine/checksum/sha256.h"
#include "engine/container/container.h"
#include "engine/container/params.h"
#include "engine/ops/create.h"
#include "galois/gf256_testing.h"
#include "support/rerun_self.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

// The inputs are made here rather than stored: SplitMix64 bytes, optionally
// with runs of zero blocks as disk images and databases have them.
std::string inputBytes(std::size_t size, std::uint64_t seed, bool zeroRuns) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
      bytes[i + b] = static_cast<char>(z >> (8 * b));
    }
  }
  if (zeroRuns) {
    // Every third run of 64 KiB is zero.
    for (std::size_t at = 0; at < size; at += 3 * 65536) {
      for (std::size_t i = at; i < at + 65536 && i < size; ++i) bytes[i] = '\0';
    }
  }
  return bytes;
}

struct Case {
  const char* name;
  std::size_t size;
  bool zeroRuns;
  std::uint32_t level;
  std::uint64_t segmentCap;
  std::uint32_t blockOverride;  // 0: automatic
  const char* digest;           // SHA-256 of the whole container
};

constexpr std::uint64_t MiB = 1024 * 1024;

const Case kCases[] = {
    // Changed: two blocks of 4 bytes, whose own code (attempt 1) makes its
    // third recovery block zero for every message, so that losing both other
    // recovery blocks and a data block lost the file; attempt 3 survives any
    // three losses. First release:
    // 0d889b6dd567fd35aca7e6765821d131247ab386c69044c0f96cfc0b45917606.
    {"seven bytes", 7, false, 5, 256 * MiB, 0,
     "2a0f9efb1027684546fead305b07063f923ccbf722385d6a4430543712541b13"},
    {"a few KiB, level 20", 5000, false, 20, 256 * MiB, 0,
     "4ebe04a602e236fd9e5a2b859f2360d46cdf5249772a7874457a5b2b68e113f7"},
    {"several segments, level 5", 6 * MiB + 123, false, 5, 2 * MiB, 0,
     "995ba069f704e1151c222f383c2581dc0a98e26602dcfb3f214a003445d878aa"},
    {"several segments, level 20", 6 * MiB + 123, false, 20, 2 * MiB, 0,
     "90589bced4adbc1ae040c43c8f1ec4c6a963e03340282053169679d66a005b7a"},
    {"zero runs, forced 16 KiB blocks", 5 * MiB - 77, true, 10, 4 * MiB, 16384,
     "39ad130916c5201473a8fb7c0bd57aa82f81d5832cbb64cd5f2143121d4e3743"},
    {"6144 blocks of 512 B", 3 * MiB, false, 5, 256 * MiB, 512,
     "4457f01b7c9b8c4db6c345d994b74c6652aec41daabddeba67cfa8d4f81d2487"},
    // The codec picks its code by block size and block count; these reach
    // the classes the cases above leave out.
    {"2048 blocks of 1 KiB", 2 * MiB, false, 5, 256 * MiB, 1024,
     "3806973499952693c9cf6abca9230cc54874203dd96bf17b9bc5641dce78b262"},
    {"16384 blocks of 512 B", 8 * MiB, true, 5, 256 * MiB, 512,
     "43cbb65a9edb58589cbfe8570d352bde4370725d815c4b73adf63ed52f6ad9d3"},
    {"1100 blocks of 12 KiB", 1100 * 12288 - 9, false, 5, 256 * MiB, 12288,
     "70aab7541662d986c136abff36c87ddac4ac07910c7850e273e80daab9f9344b"},
    {"nine blocks of 384 KiB", 3 * MiB + 5, false, 50, 256 * MiB, 393216,
     "d8e3fe8599567dc5b85fa87ed0ca87aee656d7b094d565ea9872cdc7875354a7"},
    // Segments of 16 blocks of 514 B at level 50, whose own code (attempt 0)
    // loses some set of 8 of their 26 blocks, are made with attempt 1; the
    // last segment of 7 bytes gets attempt 3 as above.
    {"16 blocks of 514 B at level 50, a last segment of 7 B", 3 * 16 * 514 + 7, false, 50, 16 * 514,
     514, "98d13e18351e248ef55f82be8a915b353e9fa5544c6e36a361ccd3bfe7d0a78a"},
};

std::string digestOf(const std::string& path) {
  unsigned char digest[32];
  hashFile(path, digest, ProgressFn());
  char text[65];
  toHex(digest, text);
  return text;
}

TEST(FormatKnownAnswer, ContainersKeepTheirBytesOnEveryPathAndThreadCount) {
  test::TempDir dir;
  const std::string input = dir.file("input.bin");
  const std::string output = dir.file("input.bin.recovery");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::writeFile(input, inputBytes(c.size, c.size * 31 + c.level, c.zeroRuns));
    const Params params = Params::choose(c.size, c.level, c.segmentCap, c.blockOverride);
    for (const gf256_testing::PathLevel& level : gf256_testing::kPathLevels) {
      if (!gf256_testing::Supported(level.paths)) continue;
      SCOPED_TRACE(level.name);
      const gf256_testing::ScopedPaths paths(level.paths);
      for (const std::uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        createRecovery(input, output, "input.bin", params, threads, ProgressFn(),
                       Container::kFlagSeparate);
        EXPECT_EQ(digestOf(output), c.digest);
      }
    }
  }
}

// The CRC-32 and SHA-256 routines are chosen once per process, so the
// portable ones get a child process of their own.
TEST(FormatKnownAnswer, PortableChecksumRoutinesGiveTheSameContainers) {
  const test::ChildRun child =
      test::rerunTests("FormatKnownAnswer.ContainersKeepTheirBytesOnEveryPathAndThreadCount",
                       {"DULO_CRC32=scalar", "DULO_SHA256=scalar"});
  EXPECT_EQ(child.exitCode, 0) << child.output;
}

}  // namespace
}  // namespace dulo
