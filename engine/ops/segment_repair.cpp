#include "engine/ops/segment_repair.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/checksum/block_check.h"
#include "engine/checksum/crc32.h"
#include "engine/io/buffer.h"
#include "engine/io/cancel.h"
#include "engine/io/crew_release.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/ordered_runner.h"
#include "engine/io/range_crew.h"
#include "engine/io/text_format.h"
#include "engine/ops/create.h"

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
  Buffer recovery;  // the recovery blocks a ranged decode reads, where they lie
  std::unique_ptr<SegmentCodec> codec;
  std::unique_ptr<RangeCrew> crew;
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

// Recovery blocks named to a decode in ranges beyond the damaged count.
constexpr std::size_t kSpareRecoveryBlocks = 2;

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

[[noreturn]] void throwNotEnough(const SegmentJob& job) {
  throw Error(format("segment %u: not enough intact data to repair (%zu damaged, %u usable "
                     "recovery blocks)",
                     job.segment.index, job.report.damaged.size(), job.report.usable));
}

// The rebuilt data blocks, which must match their CRC-32, as patches.
void addRebuiltBlocks(const SegmentJob& job, const std::uint8_t* rebuilt, RepairResult& result) {
  const Segment& segment = job.segment;
  for (const std::uint32_t j : job.report.damaged) {
    const std::uint64_t at = std::uint64_t{j} * segment.blockSize;
    const std::uint32_t length = segment.dataBlockLength(j);
    if (crc32(rebuilt + at, length, 0) != job.container.crcs[segment.firstCrc + j]) {
      throw Error(format("segment %u block %u: recovered data fails its checksum", segment.index,
                         j));
    }
    addPatch(result, Patch::Data, segment.offset + at, rebuilt + at, length);
    ++result.rebuilt;
  }
}

// The whole-block decode: blocks are fed until the decoder can recover, the
// segment is recovered whole and encoded again for damaged recovery blocks.
RepairResult rebuildWhole(const SegmentJob& job, RepairWorker& worker,
                          const std::vector<bool>& damaged) {
  const Segment& segment = job.segment;
  worker.chunk.allocate(blocksPerChunk(segment.blockSize) * segment.blockSize);
  CodecUse use(*worker.codec);
  worker.codec->startDecoder(segment.descriptor.data());
  const bool complete = feedDataBlocks(job, worker, damaged) ||
                        (segment.recoveryBlocks > 0 && feedRecoveryBlocks(job, worker));
  if (!complete) throwNotEnough(job);
  worker.segment.allocate(segment.length);
  const std::uint64_t recovered = worker.codec->recover(worker.segment.data(), segment.length);
  if (recovered != segment.length) {
    throw Error(format("segment %u: recovered %llu of %llu bytes", segment.index,
                       static_cast<unsigned long long>(recovered),
                       static_cast<unsigned long long>(segment.length)));
  }
  worker.codec->release();

  RepairResult result;
  addRebuiltBlocks(job, worker.segment.data(), result);
  if (job.report.unusable != 0) regenerateRecoveryBlocks(job, worker, result);
  return result;
}

// Names the good data blocks to the ranged decoder at their places in the
// segment buffer, before a byte of them is read.
void nameDataBlocks(const SegmentJob& job, RepairWorker& worker, const std::vector<bool>& damaged) {
  const Segment& segment = job.segment;
  for (std::uint32_t j = 0; j < segment.dataBlocks; ++j) {
    if (!damaged[j]) {
      worker.codec->add(j, worker.segment.data() + std::uint64_t{j} * segment.blockSize,
                        segment.dataBlockLength(j));
    }
  }
}

// Reads the good data blocks into the segment buffer, at their places; the
// crew reads the chunks side by side, and one of its threads plans the solve
// meanwhile. Chunks made only of damaged blocks are not read.
void readDataBlocks(const SegmentJob& job, RepairWorker& worker, const std::vector<bool>& damaged) {
  const Segment& segment = job.segment;
  const std::uint64_t blockSize = segment.blockSize;
  const std::uint64_t perChunk = blocksPerChunk(segment.blockSize);
  const std::uint64_t chunks = (segment.dataBlocks + perChunk - 1) / perChunk;
  worker.crew->run(static_cast<std::uint32_t>(chunks + 1), [&](std::uint32_t task) {
    if (task == 0) {
      worker.codec->plan();
      return;
    }
    Cancel::check();
    const std::uint64_t g = (task - 1) * perChunk;
    const std::uint64_t n = std::min<std::uint64_t>(perChunk, segment.dataBlocks - g);
    const std::uint64_t bytes =
        blockSize * (n - 1) + segment.dataBlockLength(static_cast<std::uint32_t>(g + n - 1));
    if (std::find(damaged.begin() + g, damaged.begin() + g + n, false) != damaged.begin() + g + n) {
      worker.target.readAt(segment.offset + g * blockSize, worker.segment.data() + g * blockSize,
                           bytes);
    }
    job.progress.add(bytes);
  });
}

// The usable recovery blocks of a segment, read chunk by chunk into the
// worker's recovery buffer as they are named to the ranged decoder, where they
// stay until the segment ends.
class RecoveryFeed {
 public:
  RecoveryFeed(const SegmentJob& job, RepairWorker& worker) : job_(job), worker_(worker) {
    worker.recovery.allocate(std::uint64_t{job.segment.recoveryBlocks} * job.segment.blockSize);
  }

  // Names further usable blocks until `total` were named or none is left;
  // returns how many were named in all.
  std::size_t addUpTo(std::size_t total) {
    const Segment& segment = job_.segment;
    const std::uint64_t blockSize = segment.blockSize;
    const std::uint64_t perChunk = blocksPerChunk(segment.blockSize);
    const std::vector<bool>& ok = job_.report.recoveryOk;
    for (; next_ < segment.recoveryBlocks && added_ < total; ++next_) {
      std::uint8_t* block = worker_.recovery.data() + next_ * blockSize;
      if (next_ % perChunk == 0) {
        Cancel::check();
        const std::uint64_t n = std::min<std::uint64_t>(perChunk, segment.recoveryBlocks - next_);
        if (std::find(ok.begin() + next_, ok.begin() + next_ + n, true) != ok.begin() + next_ + n) {
          worker_.container.readAt(
              job_.pairing.containerStart + segment.recoveryOffset + next_ * blockSize, block,
              n * blockSize);
        }
        job_.progress.add(n * blockSize);
      }
      if (!ok[next_]) continue;
      worker_.codec->add(static_cast<std::uint32_t>(segment.dataBlocks + next_), block,
                         static_cast<std::uint32_t>(blockSize));
      ++added_;
    }
    return added_;
  }
  bool exhausted() const { return next_ == job_.segment.recoveryBlocks; }

 private:
  const SegmentJob& job_;
  RepairWorker& worker_;
  std::uint64_t next_ = 0;  // the next recovery block to look at
  std::size_t added_ = 0;
};

// The damaged recovery blocks from the ranged decoder's solution; each must
// match its CRC-32.
void addRegeneratedBlocks(const SegmentJob& job, RepairWorker& worker, std::uint32_t ranges,
                          RepairResult& result) {
  const Segment& segment = job.segment;
  const std::uint32_t blockSize = segment.blockSize;
  std::vector<std::uint32_t> lost;
  for (std::uint32_t i = 0; i < segment.recoveryBlocks; ++i) {
    if (!job.report.recoveryOk[i]) lost.push_back(i);
  }
  const std::uint64_t first = result.bytes.size();
  result.bytes.resize(first + lost.size() * std::uint64_t{blockSize});
  std::uint8_t* blocks = result.bytes.data() + first;
  worker.crew->run(ranges, [&](std::uint32_t range) {
    for (std::size_t b = 0; b < lost.size(); ++b) {
      worker.codec->encodeRange(segment.dataBlocks + lost[b], range, blocks + b * blockSize,
                                blockSize);
    }
  });
  for (std::size_t b = 0; b < lost.size(); ++b) {
    const std::uint32_t i = lost[b];
    if (crc32(blocks + b * blockSize, blockSize, 0) !=
        job.container.crcs[segment.firstCrc + segment.dataBlocks + i]) {
      throw Error(format("segment %u recovery block %u: regenerated data fails its checksum",
                         segment.index, i));
    }
    result.patches.push_back({Patch::Recovery,
                              job.recoveryBase + segment.recoveryOffset +
                                  std::uint64_t{i} * blockSize,
                              first + b * blockSize, blockSize});
  }
}

// The decode in ranges from blocks where they were read: only the damaged
// data blocks are rebuilt, into the segment buffer beside the good ones, and
// damaged recovery blocks come from the same solution. Empty when the blocks
// do not serve a solve in ranges, which the whole-block decode may still
// manage (or reports as not enough).
std::optional<RepairResult> rebuildInRanges(const SegmentJob& job, RepairWorker& worker,
                                            const std::vector<bool>& damaged) {
  const Segment& segment = job.segment;
  const SegmentReport& report = job.report;
  CodecUse use(*worker.codec);
  const std::uint32_t ranges = worker.codec->startRanged(
      segment.descriptor.data(), segment.blockSize, worker.crew->size());
  if (ranges == 0) return std::nullopt;
  worker.segment.allocate(segment.length);
  // As many recovery blocks as damaged blocks nearly always suffice, with a
  // spare or two; asking the codec first would cost a solve's structural
  // part, so the ranges are run and more blocks named only if they refuse.
  // Every block is named before the data blocks are read, so that the solve
  // is planned while they are.
  nameDataBlocks(job, worker, damaged);
  RecoveryFeed recovery(job, worker);
  std::size_t wanted = report.damaged.empty() ? 0 : report.damaged.size() + kSpareRecoveryBlocks;
  recovery.addUpTo(wanted);
  readDataBlocks(job, worker, damaged);
  for (;;) {
    const std::size_t added = recovery.addUpTo(wanted);
    std::atomic<bool> solved{true};
    worker.crew->run(ranges, [&](std::uint32_t range) {
      if (!worker.codec->runRange(range)) solved = false;
    });
    if (solved) break;
    if (added < wanted || recovery.exhausted()) return std::nullopt;
    wanted = added + std::max<std::size_t>(kSpareRecoveryBlocks, report.damaged.size() / 16);
  }
  const auto count = static_cast<std::uint32_t>(report.damaged.size());
  if (count != 0) {
    worker.crew->run(ranges, [&](std::uint32_t range) {
      worker.codec->recoverRange(range, report.damaged.data(), count, worker.segment.data(),
                                 segment.length);
    });
  }
  RepairResult result;
  addRebuiltBlocks(job, worker.segment.data(), result);
  if (report.unusable != 0) addRegeneratedBlocks(job, worker, ranges, result);
  worker.crew->run(ranges, [&](std::uint32_t range) { worker.codec->releaseRange(range); });
  return result;
}

RepairResult rebuildSegment(const SegmentJob& job, RepairWorker& worker) {
  std::vector<bool> damaged(job.segment.dataBlocks, false);
  for (const std::uint32_t j : job.report.damaged) damaged[j] = true;
  std::optional<RepairResult> result = rebuildInRanges(job, worker, damaged);
  if (result) return std::move(*result);
  return rebuildWhole(job, worker, damaged);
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
  std::uint64_t longest = 0;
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
    longest = std::max(longest, segment.length);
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
  // Threads are planned as segments in flight times crews, as create plans
  // them, which also keeps the segments in flight within create's memory.
  const std::uint32_t threadCount = std::max<std::uint32_t>(threads, 1);
  const std::uint64_t workerCount = segmentsInFlight(threadCount, work.size(), longest);
  std::vector<RepairWorker> workers(workerCount);
  std::uint64_t rebuilt = 0;
  PreparedTarget prepared;

  auto produce = [&](std::uint64_t id, std::uint64_t w) {
    RepairWorker& worker = workers[w];
    if (!worker.target.isOpen()) {
      worker.target.open(sources.goodBlocksPath, File::Mode::Read);
      worker.container.open(pairing.containerPath, File::Mode::Read);
      worker.codec = makeCodec();
      worker.crew = std::make_unique<RangeCrew>(crewSize(threadCount, workerCount, w));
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
    if (worker.crew)
      releaseOnCrew(*worker.crew, {&worker.recovery, &worker.segment, &worker.chunk});
    worker.crew.reset();
    worker.recovery.release();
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

std::uint32_t SegmentCodec::startRanged(const std::uint8_t*, std::uint32_t, std::uint32_t) {
  return 0;
}
void SegmentCodec::add(std::uint32_t, const std::uint8_t*, std::uint32_t) {}
void SegmentCodec::plan() {}
bool SegmentCodec::runRange(std::uint32_t) { return false; }
void SegmentCodec::recoverRange(std::uint32_t, const std::uint32_t*, std::uint32_t,
                                std::uint8_t*, std::uint64_t) {}
void SegmentCodec::encodeRange(std::uint32_t, std::uint32_t, std::uint8_t*, std::uint32_t) {}
void SegmentCodec::releaseRange(std::uint32_t) noexcept {}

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
