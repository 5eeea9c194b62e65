// Small segments get a code that keeps the promise of the help text: any
// R - 2 of their blocks may be lost, data or recovery, and any R for a
// 2-block segment. Every 2-block file is made here with the real codec and
// rebuilt from every set of blocks left after losing up to R of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/container.h"
#include "engine/container/params.h"
#include "engine/io/file.h"
#include "engine/ops/codec_adapter.h"
#include "engine/ops/create.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

constexpr std::uint64_t kSegmentCap = std::uint64_t{256} << 20;

Container containerOf(const std::string& path, File& file) {
  file.open(path, File::Mode::Read);
  Container container;
  EXPECT_TRUE(Container::parse(file, file.size(), container));
  return container;
}

// Files of 2 to 8192 bytes are one segment of two blocks of ceil(size / 2)
// bytes with three recovery blocks: any two of the five blocks must rebuild
// the file, whichever they are. Before the codes were checked, 2 sizes lost
// a single block for good, 88 lost some pair and 1,618 some three. Each
// create flushes its container, so the sweep comes in runs of 256 block
// sizes that can go side by side.
constexpr std::uint32_t kBlockSizesPerRun = 256;
constexpr std::uint32_t kRuns = 4096 / kBlockSizesPerRun;

class TwoBlockFiles : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(TwoBlockFiles, SurviveAnyThreeLostBlocks) {
  wh::init();
  test::TempDir dir;
  const std::string input = dir.file("f.bin");
  const std::string output = dir.file("f.bin.recovery");
  const std::string all = test::patternBytes(8192, 7);
  const std::uint32_t first = GetParam() * kBlockSizesPerRun + 1;
  std::uint64_t rebuilt = 0;
  for (std::uint32_t b = first; b < first + kBlockSizesPerRun; ++b) {
    for (const std::uint64_t size : {2 * std::uint64_t{b} - 1, 2 * std::uint64_t{b}}) {
      if (size < 2) continue;
      SCOPED_TRACE(size);
      const std::string bytes = all.substr(0, size);
      test::writeFile(input, bytes);
      const Params params = Params::choose(size, 5, kSegmentCap, 0);
      createRecovery(input, output, "f.bin", params, 1, {}, Container::kFlagSeparate);
      File file;
      const Container container = containerOf(output, file);
      ASSERT_EQ(container.segments.size(), 1u);
      const Segment& segment = container.segments[0];
      ASSERT_EQ(segment.dataBlocks, 2u);
      ASSERT_EQ(segment.recoveryBlocks, 3u);
      ASSERT_EQ(segment.blockSize, b);

      // The five blocks in id order: data 0 and 1, then recovery 0 to 2.
      std::vector<std::string> blocks = {bytes.substr(0, b), bytes.substr(b)};
      for (std::uint32_t i = 0; i < 3; ++i) {
        std::string block(b, '\0');
        file.readAt(segment.recoveryOffset + std::uint64_t{i} * b,
                    reinterpret_cast<std::uint8_t*>(block.data()), b);
        blocks.push_back(block);
      }
      for (std::uint32_t lost = 0; lost < 32; ++lost) {
        if (__builtin_popcount(lost) > 3) continue;
        wh::Decoder decoder(segment.descriptor.data());
        bool complete = false;
        for (std::uint32_t id = 0; id < 5 && !complete; ++id) {
          if (lost >> id & 1) continue;
          complete = decoder.decode(id, reinterpret_cast<const std::uint8_t*>(blocks[id].data()),
                                    static_cast<std::uint32_t>(blocks[id].size()));
        }
        ASSERT_TRUE(complete) << "lost blocks " << lost;
        std::string back(size, '\0');
        ASSERT_EQ(decoder.recover(reinterpret_cast<std::uint8_t*>(back.data()), size), size);
        ASSERT_TRUE(back == bytes) << "lost blocks " << lost;
        ++rebuilt;
      }
    }
  }
  // 26 loss sets of at most three of five blocks, two sizes per block size
  // (a 1-byte file excepted).
  EXPECT_EQ(rebuilt, (2 * std::uint64_t{kBlockSizesPerRun} - (first == 1 ? 1 : 0)) * 26);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, TwoBlockFiles, ::testing::Range(0u, kRuns));

}  // namespace
}  // namespace dulo
