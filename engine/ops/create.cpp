#include "engine/ops/create.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/container/container.h"
#include "engine/io/buffer.h"
#include "engine/io/buffer_pool.h"
#include "engine/io/cancel.h"
#include "engine/io/crew_release.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/file_snapshot.h"
#include "engine/io/fs.h"
#include "engine/io/little_endian.h"
#include "engine/io/ordered_runner.h"
#include "engine/io/range_crew.h"
#include "engine/io/safe_replace.h"
#include "engine/io/text_format.h"
#include "engine/ops/codec_adapter.h"

namespace dulo::detail {

namespace {

// The largest segment whose length, with a container's head in front of it,
// still fits a signed 32-bit count.
constexpr std::uint64_t kMaxSegmentSize = 2147483583;
constexpr std::uint64_t kMaxSegments = 2147483647;
// What the container reader accepts.
constexpr std::uint64_t kMaxIndexBytes = 2147483647;
constexpr std::uint64_t kMaxProtectedSize = std::uint64_t{1} << 62;
constexpr std::uint64_t kMinDataBlocks = 2;
// Recovery blocks made between two looks at the cancel flag.
constexpr std::uint32_t kBlocksPerCancelCheck = 64;
// What the segments in flight may hold together. Many small segments in
// flight beat one split into many ranges; a large one is shared by a crew.
constexpr std::uint64_t kInFlightBytes = std::uint64_t{1} << 30;
// Index bytes written (and hashed) at a time.
constexpr std::size_t kIndexPieceEntries = 16384;

// Where segment s lies and how it is cut.
struct SegmentShape {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t blockSize = 0;
  std::uint64_t dataBlocks = 0;      // K
  std::uint64_t recoveryBlocks = 0;  // R
};

SegmentShape shapeOf(std::uint64_t s, std::uint64_t fileSize, std::uint64_t count,
                     const Params& params) {
  SegmentShape shape;
  shape.offset = s * params.segmentSize;
  shape.length = std::min(params.segmentSize, fileSize - shape.offset);
  shape.blockSize = params.blockSize;
  // Every segment needs two blocks. A short last segment is cut in two; a
  // single last byte takes the byte before it along, overlapping the previous
  // segment (there always is one, as a file has at least 2 bytes).
  if (s + 1 == count && shape.length < 2 * std::uint64_t{params.blockSize}) {
    if (shape.length == 1) {
      shape.offset -= 1;
      shape.length = 2;
      shape.blockSize = 1;
    } else {
      shape.blockSize = static_cast<std::uint32_t>((shape.length + 1) / 2);
    }
  }
  shape.dataBlocks = (shape.length + shape.blockSize - 1) / shape.blockSize;
  shape.recoveryBlocks = recoveryBlockCount(shape.dataBlocks, params.level);
  return shape;
}

void checkBlockCount(std::uint64_t s, const SegmentShape& shape) {
  if (shape.dataBlocks < kMinDataBlocks || shape.dataBlocks > Container::kMaxDataBlocks) {
    throw Error(format("segment %llu would have %llu blocks; a container takes 2 to %u per segment",
                       static_cast<unsigned long long>(s),
                       static_cast<unsigned long long>(shape.dataBlocks),
                       Container::kMaxDataBlocks));
  }
}

// Refuses parameters whose container the reader would refuse, so that a
// container is never reported written when no command could read it. Every
// segment but the last has the same shape. Returns the entries of the CRC-32
// index.
std::uint64_t checkReadable(std::uint64_t fileSize, std::uint64_t count, const Params& params) {
  if (fileSize >= kMaxProtectedSize) {
    throw Error(format("a file of %llu bytes is too large for a recovery container",
                       static_cast<unsigned long long>(fileSize)));
  }
  std::uint64_t entries = 0;
  if (count > 1) {
    const SegmentShape full = shapeOf(0, fileSize, count, params);
    checkBlockCount(0, full);
    entries = (count - 1) * (full.dataBlocks + full.recoveryBlocks);
  }
  const SegmentShape last = shapeOf(count - 1, fileSize, count, params);
  checkBlockCount(count - 1, last);
  entries += last.dataBlocks + last.recoveryBlocks;
  if (entries * 4 > kMaxIndexBytes) {
    throw Error(format("the CRC-32 index would take %llu bytes, more than the %llu a container "
                       "can hold (use a larger --segment or --block)",
                       static_cast<unsigned long long>(entries * 4),
                       static_cast<unsigned long long>(kMaxIndexBytes)));
  }
  return entries;
}

// The shapes of a file's segments: every one but the last is the first's.
std::vector<SegmentShape> shapesOf(std::uint64_t fileSize, std::uint64_t count,
                                   const Params& params) {
  std::vector<SegmentShape> shapes;
  if (count > 1) shapes.push_back(shapeOf(0, fileSize, count, params));
  shapes.push_back(shapeOf(count - 1, fileSize, count, params));
  return shapes;
}

// What the largest of those segments takes in flight.
std::uint64_t largestInFlight(const std::vector<SegmentShape>& shapes) {
  std::uint64_t largest = 0;
  for (const SegmentShape& shape : shapes) {
    largest = std::max(largest, inFlightBytes(shape.length, shape.blockSize));
  }
  return largest;
}

// Up to two finished segments may wait for the consumer while every worker
// has one in hand: each holds its recovery blocks until they are written.
std::uint64_t resultsInFlight(std::uint64_t workers) { return workers + 2; }

// Segments of at most this many data blocks are made with a code that keeps
// the promise of the help text: any R - 2 of their blocks may be lost, data
// or recovery, and the rest still rebuilds them (any R for a 2-block
// segment, whose three recovery blocks must each stand in for either data
// block). Which blocks a recovery block combines does not depend on the
// data, so every loss set is checked before a byte is read; the codec's own
// code is kept wherever it passes.
constexpr std::uint64_t kCheckedMaxDataBlocks = wh::kLossCheckMaxBlocks;

std::uint32_t promisedLosses(const SegmentShape& shape) {
  const auto r = static_cast<std::uint32_t>(shape.recoveryBlocks);
  return shape.dataBlocks == 2 ? r : r - 2;
}

using CodeDescriptor = std::array<std::uint8_t, 32>;

// The codes of the two shapes a file's segments come in: every segment but
// the last, and the last. Empty where the encoder's default code serves.
struct SegmentCodes {
  std::optional<CodeDescriptor> full;
  std::optional<CodeDescriptor> last;

  const std::uint8_t* of(std::uint64_t s, std::uint64_t count) const {
    const std::optional<CodeDescriptor>& code = s + 1 == count ? last : full;
    return code ? code->data() : nullptr;
  }
};

std::optional<CodeDescriptor> codeFor(SegmentEncoder& encoder, std::uint64_t s,
                                      const SegmentShape& shape) {
  if (shape.dataBlocks > kCheckedMaxDataBlocks) return std::nullopt;
  CodeDescriptor descriptor{};
  const std::uint32_t losses = promisedLosses(shape);
  switch (encoder.chooseCode(shape.length, shape.blockSize,
                             static_cast<std::uint32_t>(shape.recoveryBlocks), losses,
                             descriptor.data())) {
    case SegmentEncoder::CodeChoice::Default: return std::nullopt;
    case SegmentEncoder::CodeChoice::Chosen: return descriptor;
    case SegmentEncoder::CodeChoice::None: break;
  }
  throw Error(
      format("segment %llu: no code for %llu blocks of %u bytes survives the loss of any "
             "%u of its blocks (choose another --block)",
             static_cast<unsigned long long>(s), static_cast<unsigned long long>(shape.dataBlocks),
             shape.blockSize, losses));
}

SegmentCodes chooseCodes(const SegmentEncoderFactory& makeEncoder, std::uint64_t fileSize,
                         std::uint64_t count, const Params& params) {
  const std::unique_ptr<SegmentEncoder> encoder = makeEncoder();
  SegmentCodes codes;
  const SegmentShape last = shapeOf(count - 1, fileSize, count, params);
  codes.last = codeFor(*encoder, count - 1, last);
  if (count > 1) {
    const SegmentShape full = shapeOf(0, fileSize, count, params);
    const bool alike = full.length == last.length && full.blockSize == last.blockSize;
    codes.full = alike ? codes.last : codeFor(*encoder, 0, full);
  }
  return codes;
}

// What one worker hands to the consumer.
struct SegResult {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t recoveryCount = 0;
  std::array<std::uint8_t, 32> descriptor{};
  std::vector<std::uint32_t> crcs;  // K data blocks, then R recovery blocks
  Buffer recovery;                  // the R recovery blocks back to back
  std::uint64_t recoveryBytes = 0;
};

constexpr std::uint64_t kNothingAhead = ~std::uint64_t{0};

struct CreateWorker {
  File input;
  Buffer segment;
  // A worker that has a file's segments to itself reads the next one into
  // `ahead` while its crew waits for the slowest of the encoder's ranges.
  bool readsAhead = false;
  Buffer ahead;
  std::vector<std::uint32_t> aheadCrcs;
  std::uint64_t aheadSegment = kNothingAhead;  // the segment `ahead` holds whole
  std::unique_ptr<SegmentEncoder> encoder;
  std::unique_ptr<RangeCrew> crew;
};

// Data blocks one crew task reads and takes the checksums of.
constexpr std::uint32_t kBlocksPerTask = 256;

// Recovery blocks one crew task makes: a segment has only a few hundred
// to a few thousand, which a whole crew should share evenly.
constexpr std::uint32_t kRecoveryBlocksPerTask = 32;

std::uint32_t tasksFor(std::uint64_t blocks) {
  return static_cast<std::uint32_t>((blocks + kBlocksPerTask - 1) / kBlocksPerTask);
}

// The container being written: removed again unless the run gets as far as
// giving it its final name.
class TemporaryContainer {
 public:
  explicit TemporaryContainer(std::string path) : path_(std::move(path)) {}
  ~TemporaryContainer() {
    if (kept_) return;
    try {
      // Only our own file goes: a name taken by something else stays.
      removeIfStill(path_, file);
    } catch (const Error&) {
      // Nothing better to do: the failure that got us here is what the
      // caller must hear about.
    }
  }
  TemporaryContainer(const TemporaryContainer&) = delete;
  TemporaryContainer& operator=(const TemporaryContainer&) = delete;

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

  File file;

 private:
  std::string path_;
  bool kept_ = false;
};

// The checksums of data blocks [first, last) of a segment read into `bytes`.
void checksumBlocks(const SegmentShape& shape, const std::uint8_t* bytes, std::uint32_t first,
                    std::uint32_t last, std::vector<std::uint32_t>& crcs) {
  const std::uint64_t blockSize = shape.blockSize;
  for (std::uint32_t j = first; j < last; ++j) {
    const std::uint64_t at = j * blockSize;
    crcs[j] = crc32(bytes + at, std::min(blockSize, shape.length - at), 0);
  }
}

// Reads piece `piece` (blocks 256 p to 256 p + 255) of a segment into its
// place in `bytes` and takes its blocks' checksums; false when the file
// ends first.
bool readPiece(const SegmentShape& shape, File& input, std::uint8_t* bytes, std::uint32_t piece,
               std::vector<std::uint32_t>& crcs) {
  const auto k = static_cast<std::uint32_t>(shape.dataBlocks);
  const std::uint64_t pieceBytes = std::uint64_t{kBlocksPerTask} * shape.blockSize;
  const std::uint64_t at = piece * pieceBytes;
  const std::uint64_t n = std::min(pieceBytes, shape.length - at);
  if (input.readSome(shape.offset + at, bytes + at, n) != n) return false;
  checksumBlocks(shape, bytes, piece * kBlocksPerTask, std::min(k, (piece + 1) * kBlocksPerTask),
                 crcs);
  return true;
}

bool allOf(const std::vector<char>& flags) {
  return std::find(flags.begin(), flags.end(), 0) == flags.end();
}

// Reads the segment into the worker's buffer and takes the checksums of its
// data blocks. The crew reads it a piece each, and each piece's checksums
// are taken while its bytes are still in the reader's cache: one thread
// alone cannot copy the page cache at the speed the encoding needs. The
// first task makes the encoder's plan meanwhile, which needs no byte of the
// segment.
void readSegment(const SegmentShape& shape, CreateWorker& worker,
                 std::vector<std::uint32_t>& crcs) {
  const auto k = static_cast<std::uint32_t>(shape.dataBlocks);
  worker.segment.allocate(shape.length);
  std::uint8_t* bytes = worker.segment.data();
  worker.encoder->prepare(bytes, shape.length, shape.blockSize, *worker.crew);
  std::vector<char> complete(tasksFor(k), 0);
  worker.crew->run(tasksFor(k) + 1, [&](std::uint32_t task) {
    if (task == 0) {
      worker.encoder->plan();
      return;
    }
    const std::uint32_t piece = task - 1;
    complete[piece] = readPiece(shape, worker.input, bytes, piece, crcs) ? 1 : 0;
  });
  if (allOf(complete)) return;
  // A file that got shorter: the whole read again says how short, as a
  // read of the segment at once always did (or succeeds, when it grew back).
  worker.input.readAt(shape.offset, bytes, shape.length);
  checksumBlocks(shape, bytes, 0, k, crcs);
}

// The read of the worker's next segment, set aside on its crew for the
// encoder's run. A piece that cannot be read (a read error, a file cut
// short) leaves the segment to its ordinary read, which reports the failure
// in order; so does memory that cannot be had for it.
class ReadAhead {
 public:
  ReadAhead(CreateWorker& worker, const SegmentShape& next, std::uint64_t segment)
      : worker_(worker), next_(next), segment_(segment) {
    worker.aheadSegment = kNothingAhead;
    try {
      worker.ahead.allocate(next.length);
    } catch (const Error&) {
      return;
    }
    worker.aheadCrcs.resize(next.dataBlocks);
    complete_.assign(tasksFor(next.dataBlocks), 0);
    worker.crew->aside(static_cast<std::uint32_t>(complete_.size()), [this](std::uint32_t piece) {
      try {
        complete_[piece] =
            readPiece(next_, worker_.input, worker_.ahead.data(), piece, worker_.aheadCrcs) ? 1 : 0;
      } catch (const Error&) {
        // Read again, in order.
      }
    });
  }
  ~ReadAhead() { worker_.crew->dropAside(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // After the encoder's run: the pieces no run took are read now.
  void finish() {
    worker_.crew->finishAside();
    if (!complete_.empty() && allOf(complete_)) worker_.aheadSegment = segment_;
  }

 private:
  CreateWorker& worker_;
  const SegmentShape next_;
  const std::uint64_t segment_;
  std::vector<char> complete_;
};

SegResult encodeSegment(std::uint64_t s, std::uint64_t fileSize, std::uint64_t count,
                        const Params& params, const SegmentCodes& codes, CreateWorker& worker,
                        BufferPool& recoveryPool, Progress& progress) {
  const SegmentShape shape = shapeOf(s, fileSize, count, params);
  worker.encoder->useCode(codes.of(s, count));
  const std::uint64_t blockSize = shape.blockSize;
  const auto k = static_cast<std::uint32_t>(shape.dataBlocks);
  const auto r = static_cast<std::uint32_t>(shape.recoveryBlocks);

  SegResult result;
  result.offset = shape.offset;
  result.length = shape.length;
  result.blockSize = shape.blockSize;
  result.recoveryCount = r;
  RangeCrew& crew = *worker.crew;
  result.crcs.resize(std::uint64_t{k} + r);
  if (worker.aheadSegment == s) {
    std::swap(worker.segment, worker.ahead);
    std::copy(worker.aheadCrcs.begin(), worker.aheadCrcs.end(), result.crcs.begin());
    worker.aheadSegment = kNothingAhead;
  } else {
    readSegment(shape, worker, result.crcs);
  }
  const std::uint8_t* bytes = worker.segment.data();
  Cancel::check();

  std::optional<ReadAhead> ahead;
  if (worker.readsAhead && s + 1 < count) {
    ahead.emplace(worker, shapeOf(s + 1, fileSize, count, params), s + 1);
  }
  worker.encoder->begin(bytes, shape.length, shape.blockSize, result.descriptor.data(), crew);
  if (ahead) ahead->finish();
  Cancel::check();
  progress.add(shape.length / 2);

  result.recoveryBytes = r * blockSize;
  result.recovery = recoveryPool.take();
  result.recovery.allocate(result.recoveryBytes);
  const std::uint32_t tasks = (r + kRecoveryBlocksPerTask - 1) / kRecoveryBlocksPerTask;
  crew.run(tasks, [&](std::uint32_t task) {
    const std::uint32_t last = std::min(r, (task + 1) * kRecoveryBlocksPerTask);
    for (std::uint32_t i = task * kRecoveryBlocksPerTask; i < last; ++i) {
      std::uint8_t* out = result.recovery.data() + i * blockSize;
      const std::uint32_t written = worker.encoder->encode(k + i, out, shape.blockSize);
      if (written != blockSize) {
        throw Error(format("segment %zu: recovery packet %u has %u bytes, expected %u",
                           static_cast<std::size_t>(s), i, written, shape.blockSize));
      }
      result.crcs[std::uint64_t{k} + i] = crc32(out, blockSize, 0);
      if ((i + 1) % kBlocksPerCancelCheck == 0) Cancel::check();
    }
  });
  progress.add(shape.length - shape.length / 2);
  worker.encoder->end();
  return result;
}

}  // namespace

std::uint64_t inFlightBytes(std::uint64_t length, std::uint32_t blockSize) {
  return length + wh::encoderFootprint(length, blockSize, 0);
}

std::uint64_t recoveryBlockCount(std::uint64_t dataBlocks, std::uint32_t level) {
  return (dataBlocks * level + 99) / 100 + 2;
}

std::uint64_t segmentsInFlight(std::uint32_t threads, std::uint64_t segments,
                               std::uint64_t bytesPerSegment) {
  const std::uint64_t byMemory =
      std::max<std::uint64_t>(kInFlightBytes / std::max<std::uint64_t>(bytesPerSegment, 1), 1);
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>({byMemory, threads, segments}));
}

bool readAheadFits(std::uint64_t bytesPerSegment, std::uint64_t segmentSize) {
  // The segment read ahead comes on top of the one in flight.
  return bytesPerSegment + segmentSize <= kInFlightBytes;
}

std::uint32_t crewSize(std::uint32_t threads, std::uint64_t workers, std::uint64_t worker) {
  const std::uint64_t base = threads / workers;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, base + (worker < threads % workers ? 1 : 0)));
}

namespace {

// Writes the CRC-32 index at `offset` as little-endian values and adds its
// bytes to `hash`, a piece at a time.
void writeIndex(File& file, std::uint64_t offset, const std::vector<std::uint32_t>& crcs,
                Sha256& hash) {
  std::vector<std::uint8_t> piece(4 * std::min(crcs.size(), kIndexPieceEntries));
  for (std::size_t first = 0; first < crcs.size(); first += kIndexPieceEntries) {
    const std::size_t n = std::min(crcs.size() - first, kIndexPieceEntries);
    for (std::size_t i = 0; i < n; ++i) putU32(piece.data() + 4 * i, crcs[first + i]);
    file.writeAt(offset + 4 * first, piece.data(), 4 * n);
    hash.update(piece.data(), 4 * n);
  }
}

// How a file is cut, once its shape passed every check createRecovery makes
// before it opens anything.
struct FileLayout {
  std::uint64_t segments = 0;
  std::uint64_t indexEntries = 0;
};

FileLayout layoutOf(std::uint64_t fileSize, const Params& params) {
  if (fileSize < 2) throw Error("nothing to protect: recovery data needs a file of at least 2 bytes");
  if (params.level < 1 || params.level > 50) {
    throw Error(format("level %u out of range", params.level));
  }
  if (params.blockSize == 0 || params.segmentSize == 0) {
    throw Error(format("invalid segment layout: blocks of %u bytes in segments of %llu bytes",
                       params.blockSize, static_cast<unsigned long long>(params.segmentSize)));
  }
  FileLayout layout;
  layout.segments = (fileSize + params.segmentSize - 1) / params.segmentSize;
  if (layout.segments > kMaxSegments) throw Error("too many segments");
  if (params.segmentSize > kMaxSegmentSize) throw Error("segment size too large");
  layout.indexEntries = checkReadable(fileSize, layout.segments, params);
  return layout;
}

}  // namespace

CreateResult createRecoveryWith(const SegmentEncoderFactory& makeEncoder,
                                const std::string& inputPath, const std::string& outputPath,
                                const std::string& name, const Params& params,
                                std::uint32_t threads, const ProgressFn& progress,
                                std::uint32_t flags) {
  const std::uint64_t fileSize = fs::fileSize(inputPath);
  const FileLayout layout = layoutOf(fileSize, params);
  const std::uint64_t count = layout.segments;
  const SegmentCodes codes = chooseCodes(makeEncoder, fileSize, count, params);

  // Writing either name would destroy the file being protected.
  const std::string temporaryPath = workPathFor(outputPath, ".tmp");
  if (fs::samePath(temporaryPath, inputPath)) {
    throw Error(format("the temporary file %s is the file to protect", temporaryPath.c_str()));
  }
  if (fs::samePath(outputPath, inputPath)) {
    throw Error(format("the recovery file %s is the file to protect", outputPath.c_str()));
  }

  std::uint8_t nameHash[16];
  Container::nameHashOf(name, nameHash);

  // The input stays open to the end, where it must still be the file of the
  // start: a container of a file that grew would protect only a prefix.
  File input;
  input.open(inputPath, File::Mode::Read);
  const FileSnapshot inputAtStart = snapshotOf(input);
  // Recovery blocks give away the protected file's contents, so the container
  // grants group and others no more than that file does. Its owner keeps
  // read and write, which a later repair needs to rewrite recovery blocks.
  const std::uint32_t permissions = File::kDefaultPermissions & (input.permissions() | 0600);
  // A leftover from an interrupted run is ours to replace; a link planted at
  // the name is removed, never written through.
  TemporaryContainer out(temporaryPath);
  out.file = createWorkFile(temporaryPath, permissions);

  std::uint8_t head[Container::kHeadBytes];
  Container::encodeHead(head, flags, params.level, params.blockSize, params.segmentSize,
                        wh::currentProfileId(), nameHash);
  out.file.writeAt(0, head, sizeof head);
  out.file.cursor = sizeof head;

  std::vector<std::uint8_t> table;
  table.reserve(count * Container::kEntryBytes);
  std::vector<std::uint32_t> crcs;
  crcs.reserve(layout.indexEntries);
  std::uint64_t recoveryBytes = 0;
  Progress meter(fileSize, "Creating recovery data", progress);

  const std::uint32_t threadCount = std::max<std::uint32_t>(threads, 1);
  const std::uint64_t perSegment = largestInFlight(shapesOf(fileSize, count, params));
  const std::uint64_t workerCount = segmentsInFlight(threadCount, count, perSegment);
  std::vector<CreateWorker> workers(workerCount);
  BufferPool recoveryPool;
  auto produce = [&](std::uint64_t s, std::uint64_t w) {
    Cancel::check();
    CreateWorker& worker = workers[w];
    if (!worker.input.isOpen()) {
      worker.input.open(inputPath, File::Mode::Read);
      worker.input.adviseSequential();
      worker.encoder = makeEncoder();
      worker.crew = std::make_unique<RangeCrew>(crewSize(threadCount, workerCount, w));
      // With one worker the segments come to it in order; a crew of one has
      // no idle thread to read with, so the memory would buy nothing.
      worker.readsAhead = workerCount == 1 && count > 1 && worker.crew->size() > 1 &&
                          readAheadFits(perSegment, params.segmentSize);
    }
    return encodeSegment(s, fileSize, count, params, codes, worker, recoveryPool, meter);
  };
  auto consume = [&](std::uint64_t, SegResult& result) {
    out.file.writeAt(out.file.cursor, result.recovery.data(), result.recoveryBytes);
    out.file.cursor += result.recoveryBytes;
    recoveryBytes += result.recoveryBytes;
    std::uint8_t entry[Container::kEntryBytes];
    Container::encodeTableEntry(entry, result.offset, result.recoveryCount,
                                result.descriptor.data());
    table.insert(table.end(), entry, entry + sizeof entry);
    crcs.insert(crcs.end(), result.crcs.begin(), result.crcs.end());
    recoveryPool.give(std::move(result.recovery));
    meter.tick();
  };
  // The segment buffers and codec areas are the bulk of the run's memory;
  // each worker frees its own as soon as it has nothing more to do.
  auto finish = [&](std::uint64_t w) {
    CreateWorker& worker = workers[w];
    if (worker.encoder) worker.encoder->end();
    if (worker.crew) {
      if (worker.encoder) worker.encoder->release(*worker.crew);
      releaseOnCrew(*worker.crew, {&worker.segment, &worker.ahead});
    }
    worker.encoder.reset();
    worker.crew.reset();
    worker.segment.release();
    worker.ahead.release();
    worker.input.close();
    recoveryPool.clear();
  };
  OrderedRunner<SegResult> runner(workerCount, resultsInFlight(workerCount), Progress::kIntervalMs);
  try {
    runner.run(
        count, produce, consume, [&] { meter.tick(); }, finish);
  } catch (const OutOfMemory& e) {
    // One thread has nothing left to give up but the shape.
    throw OutOfMemory(e.subject(), threadCount > 1 ? "reduce --threads or --segment"
                                                   : "use smaller blocks (-b) or segments (-s)");
  }
  workers.clear();
  recoveryPool.clear();
  requireUnchangedSince(inputAtStart, input, fileSize);

  const std::uint64_t tableOffset = out.file.cursor;
  out.file.writeAt(tableOffset, table.data(), table.size());
  const std::uint64_t indexOffset = tableOffset + table.size();
  Sha256 hash;
  hash.update(head, sizeof head);
  hash.update(table.data(), table.size());
  writeIndex(out.file, indexOffset, crcs, hash);
  std::uint8_t digest[32];
  hash.finish(digest);

  const std::uint64_t length = indexOffset + 4 * crcs.size() + Container::kTrailBytes;
  std::uint8_t trail[Container::kTrailBytes];
  Container::encodeTrail(trail, tableOffset, indexOffset, length, fileSize,
                         static_cast<std::uint32_t>(count), flags, digest);
  out.file.writeAt(length - Container::kTrailBytes, trail, sizeof trail);
  out.file.flush();
  const std::string leftBehind = renameWorkFile(out.file, outputPath);
  out.file.close();
  out.keep();
  meter.finish();

  CreateResult result;
  result.leftBehind = leftBehind;
  result.params = params;
  result.fileSize = fileSize;
  result.containerBytes = length;
  result.recoveryBytes = recoveryBytes;
  result.segments = count;
  return result;
}

}  // namespace dulo::detail

namespace dulo {

std::uint64_t createMemory(std::uint64_t fileSize, const Params& params, std::uint32_t threads) {
  using namespace detail;
  const FileLayout layout = layoutOf(fileSize, params);
  const std::vector<SegmentShape> shapes = shapesOf(fileSize, layout.segments, params);
  const std::uint32_t threadCount = std::max<std::uint32_t>(threads, 1);
  const std::uint64_t perSegment = largestInFlight(shapes);
  const std::uint64_t workers = segmentsInFlight(threadCount, layout.segments, perSegment);
  std::uint64_t longest = 0;
  std::uint64_t result = 0;
  std::uint64_t mostBlocks = 0;
  for (const SegmentShape& shape : shapes) {
    longest = std::max(longest, shape.length);
    mostBlocks = std::max(mostBlocks, shape.dataBlocks);
    // A result's recovery blocks and its CRC-32s.
    result = std::max(result, shape.recoveryBlocks * shape.blockSize +
                                  4 * (shape.dataBlocks + shape.recoveryBlocks));
  }
  std::uint64_t bytes = std::uint64_t{threadCount} * kThreadBytes;
  for (std::uint64_t w = 0; w < workers; ++w) {
    const std::uint32_t crew = crewSize(threadCount, workers, w);
    // A worker keeps its encoder's memory from segment to segment: the
    // largest shape it meets is what it holds.
    std::uint64_t codec = 0;
    for (const SegmentShape& shape : shapes) {
      const std::uint32_t ranges = crew > 1 ? wh::rangeCount(shape.blockSize, crew) : 0;
      codec = std::max(codec, wh::encoderFootprint(shape.length, shape.blockSize, ranges));
    }
    bytes += longest + codec;
    if (workers == 1 && layout.segments > 1 && crew > 1 &&
        readAheadFits(perSegment, params.segmentSize)) {
      bytes += longest + 4 * mostBlocks;
    }
  }
  bytes += std::min(resultsInFlight(workers), layout.segments) * result;
  // The consumer's table, the CRC-32 index and the piece it is written in.
  bytes +=
      Container::kEntryBytes * layout.segments + 4 * layout.indexEntries + 4 * kIndexPieceEntries;
  return bytes;
}

std::uint32_t createThreadsUsable(std::uint64_t fileSize, const Params& params) {
  using namespace detail;
  const FileLayout layout = layoutOf(fileSize, params);
  // Beyond this a request is refused anyway.
  constexpr std::uint64_t kMostThreads = 64;
  std::uint64_t usable = 0;
  for (const SegmentShape& shape : shapesOf(fileSize, layout.segments, params)) {
    const std::uint64_t ranges = wh::rangeCount(shape.blockSize, kMostThreads);
    const std::uint64_t alike = shape.offset + shape.length == fileSize ? 1 : layout.segments - 1;
    usable += std::min(kMostThreads, ranges * alike);
    if (usable >= kMostThreads) break;
  }
  return static_cast<std::uint32_t>(std::min(usable, kMostThreads));
}

}  // namespace dulo
