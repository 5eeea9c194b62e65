// Containers made with the real codec: the same bytes from any thread count,
// and recovery blocks that rebuild each segment through the descriptor stored
// beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/ops/codec_adapter.h"
#include "engine/ops/create.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::TempDir;

CreateResult createFor(const std::string& input, const std::string& output, const Params& p,
                       uint32_t threads) {
  return createRecovery(input, output, fs::baseName(input), p, threads, {}, 2);
}

TEST(CreateWithCodec, OneAndThreeThreadsWriteIdenticalContainers) {
  TempDir dir;
  test::writeFile(dir.file("f"), test::patternBytes(5 * 65536 + 1, 8));
  const Params params{10, 1024, 65536};
  createFor(dir.file("f"), dir.file("one"), params, 1);
  createFor(dir.file("f"), dir.file("three"), params, 3);
  EXPECT_EQ(test::readFile(dir.file("one")), test::readFile(dir.file("three")));
}

// The stored recovery blocks and descriptor rebuild every segment with as
// many data blocks lost as the level pays for (R - 2), and an encoder made again from the descriptor
// gives back the stored recovery blocks.
TEST(CreateWithCodec, RecoveryBlocksRebuildEverySegment) {
  TempDir dir;
  const uint64_t size = 3 * 40000 + 777;
  const std::string bytes = test::patternBytes(size, 9);
  test::writeFile(dir.file("f"), bytes);
  createFor(dir.file("f"), dir.file("f.recovery"), {20, 1000, 40000}, 2);
  const Pairing p = pairingFor(dir.file("f"), dir.file("f.recovery"), false);
  File container;
  container.open(p.containerPath, File::Mode::Read);
  for (const Segment& s : p.container.segments) {
    SCOPED_TRACE(s.index);
    const auto* segment = reinterpret_cast<const uint8_t*>(bytes.data() + s.offset);
    std::vector<uint8_t> recovery(uint64_t{s.recoveryBlocks} * s.blockSize);
    container.readAt(s.recoveryOffset, recovery.data(), recovery.size());

    wh::Decoder decoder(s.descriptor.data());
    bool done = false;
    for (uint32_t j = s.recoveryBlocks - 2; j < s.dataBlocks && !done; ++j) {
      done = decoder.decode(j, segment + uint64_t{j} * s.blockSize, s.dataBlockLength(j));
    }
    for (uint32_t i = 0; i < s.recoveryBlocks && !done; ++i) {
      done = decoder.decode(s.dataBlocks + i, recovery.data() + uint64_t{i} * s.blockSize,
                            s.blockSize);
    }
    ASSERT_TRUE(done);
    std::vector<uint8_t> rebuilt(s.length);
    ASSERT_EQ(decoder.recover(rebuilt.data(), s.length), s.length);
    EXPECT_EQ(std::string(rebuilt.begin(), rebuilt.end()), bytes.substr(s.offset, s.length));

    wh::Encoder again;
    again.createWithDescriptor(segment, s.length, s.descriptor.data());
    std::vector<uint8_t> block(s.blockSize);
    for (uint32_t i = 0; i < s.recoveryBlocks; ++i) {
      ASSERT_EQ(again.encode(s.dataBlocks + i, block.data(), s.blockSize), s.blockSize);
      EXPECT_EQ(std::memcmp(block.data(), recovery.data() + uint64_t{i} * s.blockSize,
                            s.blockSize),
                0);
    }
  }
}

}  // namespace
}  // namespace dulo
