#include "engine/ops/segment_repair.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/checksum/block_check.h"
#include "engine/checksum/crc32.h"
#include "engine/io/buffer.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/ordered_runner.h"
#include "engine/io/text_format.h"

namespace dulo::detail {
namespace {

// One write of a repair.
struct Patch {
  enum Kind : std::uint8_t { Data = 0, Recovery = 1 };
  std::uint8_t kind = Data;   // Data: into the target; Recovery: into the recovery target
  std::uint64_t offset = 0;   // file offset to write at
  std::uint64_t at = 0;       // where its bytes start in RepairResult::bytes
  std::uint64_t length = 0;
};

// The writes of one segment, in the order they are made: the rebuilt data
// blocks in the order of the damaged list, then the regenerated recovery
// blocks in increasing number.
struct RepairResult {
  std::vector<Patch> patches;
  std::vector<std::uint8_t> bytes;
  std::uint32_t rebuilt = 0;  // data blocks; regenerated recovery blocks do not count
};

// What one worker thread keeps from segment to segment.
struct RepairWorker {
  File target;
  File container;
  Buffer chunk;
  Buffer segment;
  std::unique_ptr<SegmentCodec> codec;
};

// Frees the worker's codec however the segment ends.
class CodecUse {
 public:
  explicit CodecUse(SegmentCodec& codec) : codec_(codec) {}
  ~CodecUse() { codec_.release(); }
  CodecUse(const CodecUse&) = delete;
  CodecUse& operator=(const CodecUse&) = delete;

 private:
  SegmentCodec& codec_;
};

void addPatch(RepairResult& result, std::uint8_t kind, std::uint64_t offset,
              const std::uint8_t* data, std::uint64_t length) {
  result.patches.push_back({kind, offset, result.bytes.size(), length});
  result.bytes.insert(result.bytes.end(), data, data + length);
}

// Everything one segment's rebuild reads and where its recovery blocks go.
struct SegmentJob {
  const Pairing& pairing;
  const Container& container;
  const Segment& segment;
  const SegmentReport& report;
  std::uint64_t recoveryBase;  // where the container begins in the recovery target
  Progress& progress;
};

// Feeds the segment's good data blocks, read from the target chunk by chunk;
// true as soon as the decoder can recover. Chunks made only of damaged blocks
// are not read.
bool feedDataBlocks(const SegmentJob& job, RepairWorker& worker,
                    const std::vector<bool>& damaged) {
  const Segment& segment = job.segment;
  const std::uint64_t blockSize = segment.blockSize;
  const std::uint64_t perChunk = blocksPerChunk(segment.blockSize);
  for (std::uint64_t g = 0; g < segment.dataBlocks; g += perChunk) {
    Cancel::check();
    const std::uint64_t n = std::min<std::uint64_t>(perChunk, segment.dataBlocks - g);
    const std::uint64_t bytes =
        blockSize * (n - 1) + segment.dataBlockLength(static_cast<std::uint32_t>(g + n - 1));
    const bool anyGood = std::find(damaged.begin() + g, damaged.begin() + g + n, false) !=
                         damaged.begin() + g + n;
    if (anyGood) {
      worker.target.readAt(segment.offset + g * blockSize, worker.chunk.data(), bytes);
      for (std::uint64_t j = g; j < g + n; ++j) {
        if (damaged[j]) continue;
        const auto block = static_cast<std::uint32_t>(j);
        if (worker.codec->decode(block, worker.chunk.data() + (j - g) * blockSize,
                                 segment.dataBlockLength(block))) {
          job.progress.add(bytes);
          return true;
        }
      }
    }
    job.progress.add(bytes);
  }
  return false;
}

// Feeds the usable recovery blocks, read from the container chunk by chunk;
// true as soon as the decoder can recover.
bool feedRecoveryBlocks(const SegmentJob& job, RepairWorker& worker) {
  const Segment& segment = job.segment;
  const std::uint64_t blockSize = segment.blockSize;
  const std::uint64_t perChunk = blocksPerChunk(segment.blockSize);
  const std::vector<bool>& ok = job.report.recoveryOk;
  for (std::uint64_t m = 0; m < segment.recoveryBlocks; m += perChunk) {
    Cancel::check();
    const std::uint64_t n = std::min<std::uint64_t>(perChunk, segment.recoveryBlocks - m);
    const bool anyUsable = std::find(ok.begin() + m, ok.begin() + m + n, true) != ok.begin() + m + n;
    if (anyUsable) {
      worker.container.readAt(job.pairing.containerStart + segment.recoveryOffset + m * blockSize,
                              worker.chunk.data(), n * blockSize);
      for (std::uint64_t i = 0; i < n; ++i) {
        if (!ok[m + i]) continue;
        const auto id = static_cast<std::uint32_t>(segment.dataBlocks + m + i);
        if (worker.codec->decode(id, worker.chunk.data() + i * blockSize,
                                 static_cast<std::uint32_t>(blockSize))) {
          job.progress.add(n * blockSize);
          return true;
        }
      }
    }
    job.progress.add(n * blockSize);
  }
  return false;
}

// Makes the segment's unusable recovery blocks again from the rebuilt
// segment; each must match its CRC-32.
void regenerateRecoveryBlocks(const SegmentJob& job, RepairWorker& worker,
                              RepairResult& result) {
  const Segment& segment = job.segment;
  const std::uint32_t blockSize = segment.blockSize;
  worker.codec->startEncoder(worker.segment.data(), segment.length, segment.descriptor.data());
  // The chunk buffer holds at least one block and is free by now.
  std::uint8_t* block = worker.chunk.data();
  for (std::uint32_t i = 0; i < segment.recoveryBlocks; ++i) {
    if (job.report.recoveryOk[i]) continue;
    const std::uint32_t length = worker.codec->encode(segment.dataBlocks + i, block, blockSize);
    if (length != blockSize ||
        crc32(block, blockSize, 0) !=
            job.container.crcs[segment.firstCrc + segment.dataBlocks + i]) {
      throw Error(format("segment %u recovery block %u: regenerated data fails its checksum",
                         segment.index, i));
    }
    addPatch(result, Patch::Recovery,
             job.recoveryBase + segment.recoveryOffset + std::uint64_t{i} * blockSize, block,
             blockSize);
  }
}

RepairResult rebuildSegment(const SegmentJob& job, RepairWorker& worker) {
  const Segment& segment = job.segment;
  const SegmentReport& report = job.report;
  std::vector<bool> damaged(segment.dataBlocks, false);
  for (const std::uint32_t j : report.damaged) damaged[j] = true;
  worker.chunk.allocate(blocksPerChunk(segment.blockSize) * segment.blockSize);

  CodecUse use(*worker.codec);
  worker.codec->startDecoder(segment.descriptor.data());
  const bool complete = feedDataBlocks(job, worker, damaged) ||
                        (segment.recoveryBlocks > 0 && feedRecoveryBlocks(job, worker));
  if (!complete) {
    throw Error(
        format("segment %u: not enough intact data to repair (%zu damaged, %u usable "
               "recovery blocks)",
               segment.index, report.damaged.size(), report.usable));
  }
  worker.segment.allocate(segment.length);
  const std::uint64_t recovered = worker.codec->recover(worker.segment.data(), segment.length);
  if (recovered != segment.length) {
    throw Error(format("segment %u: recovered %llu of %llu bytes", segment.index,
                       static_cast<unsigned long long>(recovered),
                       static_cast<unsigned long long>(segment.length)));
  }
  worker.codec->release();

  RepairResult result;
  for (const std::uint32_t j : report.damaged) {
    const std::uint64_t at = std::uint64_t{j} * segment.blockSize;
    const std::uint32_t length = segment.dataBlockLength(j);
    if (crc32(worker.segment.data() + at, length, 0) != job.container.crcs[segment.firstCrc + j]) {
      throw Error(
          format("segment %u block %u: recovered data fails its checksum", segment.index, j));
    }
    addPatch(result, Patch::Data, segment.offset + at, worker.segment.data() + at, length);
    ++result.rebuilt;
  }
  if (report.unusable != 0) regenerateRecoveryBlocks(job, worker, result);
  return result;
}

// A target still being prepared: the rebuild's writes wait until it is
// ready, or end the rebuild when the preparation failed.
class PreparedTarget {
 public:
  void ready(bool ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = ok ? State::Ready : State::Abandoned;
    }
    changed_.notify_all();
  }
  // Blocks until ready() was called; throws Cancelled when it was not ok.
  void await() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Waiting; });
    if (state_ == State::Abandoned) throw Cancelled();
  }

 private:
  enum class State { Waiting, Ready, Abandoned };
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Waiting;
};

// Where a rebuild reads and when it may write.
struct RebuildSources {
  const std::string& targetPath;
  // Good data blocks are read here: the target, or the unchanging source of
  // the copy that is becoming the target.
  const std::string& goodBlocksPath;
  // Runs on the calling thread while the segments are decoded; empty when
  // the target is complete already.
  const std::function<void()>* prepare = nullptr;
};

std::uint64_t rebuild(const SegmentCodecFactory& makeCodec, const Pairing& pairing,
                      const RebuildSources& sources, const Report& report, std::uint32_t threads,
                      const ProgressFn& progress) {
  const bool preparing = sources.prepare != nullptr;
  if (report.segments.empty() && !preparing) return 0;
  const Container& container = report.container;
  std::vector<std::size_t> work;  // segment numbers
  std::uint64_t total = 0;
  bool regenerates = false;
  for (std::size_t s = 0; s < report.segments.size(); ++s) {
    const SegmentReport& segmentReport = report.segments[s];
    if (segmentReport.damaged.empty() && segmentReport.unusable == 0) continue;
    // The report's own container, whatever a copied report still points at.
    const Segment& segment = container.segments.at(s);
    if (segmentReport.usable < segmentReport.damaged.size()) {
      throw Error(format("segment %u: %zu damaged or missing blocks, only %u usable recovery "
                         "blocks",
                         segment.index, segmentReport.damaged.size(), segmentReport.usable));
    }
    work.push_back(s);
    total += segment.length + std::uint64_t{segment.recoveryBlocks} * segment.blockSize;
    regenerates = regenerates || segmentReport.unusable != 0;
  }
  if (work.empty()) {
    if (preparing) (*sources.prepare)();
    return 0;
  }

  // In the target an embedded container follows the protected bytes directly.
  const std::uint64_t recoveryBase = pairing.embedded ? container.fileSize : pairing.containerStart;
  // A target being prepared is opened once it is ready.
  File target;
  if (!preparing) target.open(sources.targetPath, File::Mode::ReadWrite);
  File separateContainer;
  if (!pairing.embedded && regenerates) {
    separateContainer.open(pairing.containerPath, File::Mode::ReadWrite);
  }
  File& recoveryTarget = pairing.embedded ? target : separateContainer;

  Progress meter(total, "Rebuilding damaged blocks", progress);
  const std::uint64_t workerCount =
      std::min<std::uint64_t>(std::max<std::uint32_t>(threads, 1), work.size());
  std::vector<RepairWorker> workers(workerCount);
  std::uint64_t rebuilt = 0;
  PreparedTarget prepared;

  auto produce = [&](std::uint64_t id, std::uint64_t w) {
    RepairWorker& worker = workers[w];
    if (!worker.target.isOpen()) {
      worker.target.open(sources.goodBlocksPath, File::Mode::Read);
      worker.container.open(pairing.containerPath, File::Mode::Read);
      worker.codec = makeCodec();
    }
    const std::size_t s = work[id];
    return rebuildSegment(
        {pairing, container, container.segments[s], report.segments[s], recoveryBase, meter},
        worker);
  };
  auto consume = [&](std::uint64_t, RepairResult& result) {
    if (preparing && !target.isOpen()) {
      prepared.await();
      target.open(sources.targetPath, File::Mode::ReadWrite);
    }
    for (const Patch& patch : result.patches) {
      File& file = patch.kind == Patch::Data ? target : recoveryTarget;
      file.writeAt(patch.offset, result.bytes.data() + patch.at, patch.length);
    }
    rebuilt += result.rebuilt;
    // While preparing, the consumer is not the calling thread.
    if (!preparing) meter.tick();
  };
  // A worker's segment buffer and codec are the bulk of the run's memory; it
  // frees them itself as soon as it has nothing more to do.
  auto finish = [&](std::uint64_t w) {
    RepairWorker& worker = workers[w];
    worker.codec.reset();
    worker.segment.release();
    worker.chunk.release();
    worker.target.close();
    worker.container.close();
  };
  OrderedRunner<RepairResult> runner(workerCount, std::uint64_t{workerCount} + 1,
                                     Progress::kIntervalMs);
  if (!preparing) {
    runner.run(work.size(), produce, consume, [&] { meter.tick(); }, finish);
  } else {
    // The rebuild's own consumer runs beside the preparation; the calling
    // thread prepares, then reports the rebuild's progress until it is done.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    std::thread consumer([&] {
      try {
        runner.run(work.size(), produce, consume, {}, finish);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_all();
    });
    try {
      (*sources.prepare)();
    } catch (...) {
      prepared.ready(false);
      consumer.join();
      throw;
    }
    prepared.ready(true);
    // What the rebuild still has to do shows at once, as the next phase.
    meter.tick();
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!ended.wait_for(lock, std::chrono::milliseconds(Progress::kIntervalMs),
                             [&] { return done; })) {
        lock.unlock();
        meter.tick();
        lock.lock();
      }
    }
    consumer.join();
    if (failure) std::rethrow_exception(failure);
  }

  target.flush();
  if (separateContainer.isOpen()) separateContainer.flush();
  meter.finish();
  return rebuilt;
}

}  // namespace

std::uint64_t repairRecoveryWith(const SegmentCodecFactory& makeCodec, const Pairing& pairing,
                                 const std::string& targetPath, const Report& report,
                                 std::uint32_t threads, const ProgressFn& progress) {
  return rebuild(makeCodec, pairing, {targetPath, targetPath}, report, threads, progress);
}

std::uint64_t repairRecoveryWhilePreparingWith(const SegmentCodecFactory& makeCodec,
                                               const Pairing& pairing,
                                               const std::string& targetPath,
                                               const std::string& goodBlocksPath,
                                               const Report& report, std::uint32_t threads,
                                               const std::function<void()>& prepare,
                                               const ProgressFn& progress) {
  return rebuild(makeCodec, pairing, {targetPath, goodBlocksPath, &prepare}, report, threads,
                 progress);
}

}  // namespace dulo::detail
