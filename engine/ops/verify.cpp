#include "engine/ops/verify.h"

#include <algorithm>
#include <vector>

#include "engine/checksum/crc32.h"
#include "engine/io/buffer.h"
#include "engine/io/cancel.h"
#include "engine/io/file.h"
#include "engine/io/ordered_runner.h"
#include "engine/ops/block_check.h"

namespace dulo {

namespace {

// A unit of work is this many chunks of one segment: 16 MiB of data, so that
// a 1 GiB file of four segments still gives some 64 pieces to share.
constexpr std::uint64_t kChunksPerUnit = 4;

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

// Checks the data blocks [first, end) of `segment`, chunk by chunk.
void checkDataBlocks(File& data, const Alignment& alignment, const Container& container,
                     const Segment& segment, std::uint64_t first, std::uint64_t end, Buffer& buffer,
                     SegmentReport& report, Progress& progress) {
  const std::uint64_t blockSize = segment.blockSize;
  const std::uint64_t perChunk = detail::blocksPerChunk(segment.blockSize);
  // Larger blocks are checked in pieces rather than held whole.
  const bool wholeChunks = blockSize <= detail::kChunkBytes;
  const std::uint32_t* expected = container.crcs.data() + segment.firstCrc;
  if (wholeChunks) buffer.allocate(perChunk * blockSize);
  for (; first < end; first += perChunk) {
    Cancel::check();
    const std::uint64_t n = std::min<std::uint64_t>(perChunk, end - first);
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

// A piece of one segment's check: a run of its data blocks, or (with no
// blocks) its recovery blocks. Pieces much smaller than a segment let every
// worker help even when a file has fewer segments than workers.
struct VerifyUnit {
  std::size_t segment = 0;
  std::uint64_t first = 0;  // data blocks [first, end)
  std::uint64_t end = 0;
  bool recovery = false;
};

std::vector<VerifyUnit> cutIntoUnits(const Container& container, std::uint64_t chunksPerUnit) {
  std::vector<VerifyUnit> units;
  for (std::size_t s = 0; s < container.segments.size(); ++s) {
    const Segment& segment = container.segments[s];
    const std::uint64_t step =
        detail::blocksPerChunk(segment.blockSize) * std::max<std::uint64_t>(chunksPerUnit, 1);
    for (std::uint64_t first = 0; first < segment.dataBlocks; first += step) {
      units.push_back({s, first, std::min<std::uint64_t>(first + step, segment.dataBlocks), false});
    }
    units.push_back({s, 0, 0, true});
  }
  return units;
}

// Adds a piece's findings to its segment's report; pieces arrive in order, so
// the damaged blocks stay ascending.
void mergeUnit(const VerifyUnit& unit, SegmentReport& piece, SegmentReport& into) {
  if (unit.recovery) {
    into.recoveryOk = std::move(piece.recoveryOk);
    into.usable = piece.usable;
    into.unusable = piece.unusable;
    return;
  }
  into.damaged.insert(into.damaged.end(), piece.damaged.begin(), piece.damaged.end());
  into.missing += piece.missing;
}

// Opens a worker's handles: on the data file through `data` when given (and
// on an embedded container, which lies in it), otherwise by name.
void openFiles(VerifyWorker& worker, const Pairing& pairing, const File* data) {
  if (data != nullptr) {
    worker.data = data->reopen(File::Mode::Read);
  } else {
    worker.data.open(pairing.dataPath, File::Mode::Read);
  }
  worker.data.adviseSequential();
  if (data != nullptr && pairing.embedded) {
    worker.container = data->reopen(File::Mode::Read);
  } else {
    worker.container.open(pairing.containerPath, File::Mode::Read);
  }
}

Report verifyThrough(const Pairing& pairing, const File* data, const Alignment& alignment,
                     std::uint32_t threads, const ProgressFn& progress,
                     std::uint64_t chunksPerUnit) {
  Report report;
  report.container = pairing.container;
  report.alignment = alignment;
  const Container& container = report.container;
  report.segments.resize(container.segments.size());
  const std::vector<VerifyUnit> units = cutIntoUnits(container, chunksPerUnit);
  const std::uint64_t count = units.size();

  Progress meter(container.fileSize + container.totalRecoveryBytes(), "Verifying", progress);
  const std::uint64_t workerCount = std::min<std::uint64_t>(std::max<std::uint32_t>(threads, 1),
                                                            std::max<std::uint64_t>(count, 1));
  std::vector<VerifyWorker> workers(workerCount);

  auto produce = [&](std::uint64_t u, std::uint64_t w) {
    VerifyWorker& worker = workers[w];
    if (!worker.data.isOpen()) openFiles(worker, pairing, data);
    const VerifyUnit& unit = units[u];
    const Segment& segment = container.segments[unit.segment];
    SegmentReport result;
    if (unit.recovery) {
      detail::checkRecoveryBlocks(worker.container, pairing.containerStart, worker.container.size(),
                                  container, segment, worker.buffer, result,
                                  [&](std::uint64_t bytes) { meter.add(bytes); });
    } else {
      checkDataBlocks(worker.data, report.alignment, container, segment, unit.first, unit.end,
                      worker.buffer, result, meter);
    }
    return result;
  };
  auto consume = [&](std::uint64_t u, SegmentReport& result) {
    mergeUnit(units[u], result, report.segments[units[u].segment]);
    // A segment's recovery blocks are its last piece: with them in, it is
    // judged while the workers read on.
    if (units[u].recovery) report.judgeSegment(units[u].segment);
    meter.tick();
  };
  // No worker ever waits for room: a piece's report is small.
  OrderedRunner<SegmentReport> runner(workerCount, count + 1, Progress::kIntervalMs);
  runner.run(count, produce, consume, [&] { meter.tick(); });

  meter.finish();
  report.addUpTotals();
  report.pointSegments();
  return report;
}

}  // namespace

namespace detail {

Report verifyRecoveryInUnits(const Pairing& pairing, const Alignment& alignment,
                             std::uint32_t threads, const ProgressFn& progress,
                             std::uint64_t chunksPerUnit) {
  return verifyThrough(pairing, nullptr, alignment, threads, progress, chunksPerUnit);
}

}  // namespace detail

Report verifyRecovery(const Pairing& pairing, const Alignment& alignment, std::uint32_t threads,
                      const ProgressFn& progress) {
  return verifyThrough(pairing, nullptr, alignment, threads, progress, kChunksPerUnit);
}

Report verifyRecovery(const File& data, const Pairing& pairing, const Alignment& alignment,
                      std::uint32_t threads, const ProgressFn& progress) {
  return verifyThrough(pairing, &data, alignment, threads, progress, kChunksPerUnit);
}

}  // namespace dulo
