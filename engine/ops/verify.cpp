#include "engine/ops/verify.h"

#include <algorithm>
#include <vector>

#include "engine/checksum/block_check.h"
#include "engine/io/buffer.h"
#include "engine/io/cancel.h"
#include "engine/checksum/crc32.h"
#include "engine/io/file.h"
#include "engine/io/ordered_runner.h"

namespace dulo {

namespace {

// What one worker thread keeps from segment to segment.
struct VerifyWorker {
  File data;
  File container;
  Buffer buffer;
};

// Whether any block of the chunk [first, first + n) lies whole in the file;
// when none does there is nothing worth reading.
bool anyBlockPresent(const Alignment& alignment, const Segment& segment, std::uint64_t first,
                     std::uint64_t n) {
  for (std::uint64_t j = first; j < first + n; ++j) {
    const auto block = static_cast<std::uint32_t>(j);
    std::uint64_t at;
    if (alignment.locate(segment.offset + j * segment.blockSize, segment.dataBlockLength(block),
                         at)) {
      return true;
    }
  }
  return false;
}

void checkDataBlocks(File& data, const Alignment& alignment, const Container& container,
                     const Segment& segment, Buffer& buffer, SegmentReport& report,
                     Progress& progress) {
  const std::uint64_t blockSize = segment.blockSize;
  const std::uint64_t perChunk = detail::blocksPerChunk(segment.blockSize);
  // Larger blocks are checked in pieces rather than held whole.
  const bool wholeChunks = blockSize <= detail::kChunkBytes;
  const std::uint32_t* expected = container.crcs.data() + segment.firstCrc;
  if (wholeChunks) buffer.allocate(perChunk * blockSize);
  for (std::uint64_t first = 0; first < segment.dataBlocks; first += perChunk) {
    Cancel::check();
    const std::uint64_t n = std::min<std::uint64_t>(perChunk, segment.dataBlocks - first);
    const std::uint64_t pos = segment.offset + first * blockSize;
    const std::uint64_t len =
        blockSize * (n - 1) + segment.dataBlockLength(static_cast<std::uint32_t>(first + n - 1));
    const bool present = anyBlockPresent(alignment, segment, first, n);
    if (wholeChunks && present) readRegionChunk(data, alignment, pos, len, buffer.data());
    for (std::uint64_t j = 0; j < n; ++j) {
      const auto block = static_cast<std::uint32_t>(first + j);
      const std::uint32_t length = segment.dataBlockLength(block);
      std::uint64_t at;
      if (!present || !alignment.locate(pos + j * blockSize, length, at)) {
        report.damaged.push_back(block);
        ++report.missing;
        continue;
      }
      const bool intact = wholeChunks
                              ? crc32(buffer.data() + j * blockSize, length, 0) == expected[block]
                              : detail::rangeMatches(data, at, length, expected[block], buffer);
      if (!intact) report.damaged.push_back(block);
    }
    progress.add(len);
  }
}

}  // namespace

Report verifyRecovery(const Pairing& pairing, const Alignment& alignment, std::uint32_t threads,
                      const ProgressFn& progress) {
  Report report;
  report.container = pairing.container;
  report.alignment = alignment;
  const Container& container = report.container;
  const std::uint64_t count = container.segments.size();
  report.segments.resize(count);

  Progress meter(container.fileSize + container.totalRecoveryBytes(), "Verifying", progress);
  const std::uint64_t workerCount = std::min<std::uint64_t>(std::max<std::uint32_t>(threads, 1), count);
  std::vector<VerifyWorker> workers(workerCount);

  auto produce = [&](std::uint64_t s, std::uint64_t w) {
    VerifyWorker& worker = workers[w];
    if (!worker.data.isOpen()) {
      worker.data.open(pairing.dataPath, File::Mode::Read);
      worker.data.adviseSequential();
      worker.container.open(pairing.containerPath, File::Mode::Read);
    }
    const Segment& segment = container.segments[s];
    SegmentReport result;
    checkDataBlocks(worker.data, report.alignment, container, segment, worker.buffer, result,
                    meter);
    detail::checkRecoveryBlocks(worker.container, pairing.containerStart, worker.container.size(),
                                container, segment, worker.buffer, result,
                                [&](std::uint64_t bytes) { meter.add(bytes); });
    return result;
  };
  auto consume = [&](std::uint64_t s, SegmentReport& result) {
    report.segments[s] = std::move(result);
    meter.tick();
  };
  // No worker ever waits for room: a segment report is small.
  OrderedRunner<SegmentReport> runner(workerCount, count + 1, Progress::kIntervalMs);
  runner.run(count, produce, consume, [&] { meter.tick(); });

  meter.finish();
  report.summarize();
  report.pointSegments();
  return report;
}

}  // namespace dulo
