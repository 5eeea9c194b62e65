// Creating a recovery container: the file is cut into segments, every data
// block gets its CRC-32 and every segment its recovery blocks from the codec,
// and the whole container is written into `<container>.tmp`, which takes the
// container's name only once it is complete and flushed. Worker threads read
// and encode one segment at a time, each through its own read handle; the
// calling thread appends the recovery blocks in segment order, writes
// everything else and alone reports progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/container/params.h"
#include "engine/io/progress.h"
#include "engine/io/range_crew.h"

namespace dulo {

struct CreateResult {
  Params params;                    // as given
  std::uint64_t fileSize = 0;       // of the protected file, taken at the start
  std::uint64_t containerBytes = 0;
  std::uint64_t recoveryBytes = 0;  // all recovery blocks together
  std::uint64_t segments = 0;
};

// Protects `inputPath` with a container written to `outputPath`. `name` is
// the text whose hash goes into the head (the input's base name), `threads`
// the worker count (at least 1), `flags` the head's flags (2: a separate
// container). Progress goes out under "Creating recovery data" with the file
// size as total.
//
// Refused before anything is opened: a file below 2 bytes, parameters whose
// container could not be read back (too many segments, a segment of fewer
// than 2 or more than 64000 blocks, a CRC-32 index above 2147483647 bytes),
// and a container or temporary name that is the input file itself. The new
// container gets 0644 less the umask, with read access for group and others
// only where the input grants it. A file whose length, modification time or
// identity differs at the end of the run from its start is refused ("<path>
// changed while it was being read; no recovery data was written"). Any
// failure, Cancelled included, removes
// the temporary file and leaves a file already under `outputPath` as it was.
CreateResult createRecovery(const std::string& inputPath, const std::string& outputPath,
                            const std::string& name, const Params& params, std::uint32_t threads,
                            const ProgressFn& progress, std::uint32_t flags);

namespace detail {

// The recovery block count of a segment of `dataBlocks` blocks at `level`
// percent: the level's share of the blocks, rounded up, and two more.
std::uint64_t recoveryBlockCount(std::uint64_t dataBlocks, std::uint32_t level);

// How many of `segments` segments of up to `segmentSize` bytes are encoded at
// once by `threads` threads, each on its own crew of threads, which share the
// segment's byte ranges: as many as threads while they hold at most about
// 1 GiB together, at least one.
std::uint64_t segmentsInFlight(std::uint32_t threads, std::uint64_t segments,
                               std::uint64_t segmentSize);
// The crew of worker `worker` of `workers` (the threads shared out evenly).
std::uint32_t crewSize(std::uint32_t threads, std::uint64_t workers, std::uint64_t worker);

// Whether a worker that has the file's segments to itself may hold the next
// segment, read ahead, beside the one in flight (segments in flight are
// capped at about 1 GiB together).
bool readAheadFits(std::uint64_t segmentSize);

// The codec work of one segment, behind a seam so that tests can make the
// codec fail or misbehave. One object per worker thread, used for one segment
// after another.
class SegmentEncoder {
 public:
  virtual ~SegmentEncoder() = default;
  // Optional, before the segment is read into `segment`: work that needs the
  // segment's shape alone. prepare() runs on the worker, plan() then on one
  // crew thread while the others read the segment in; begin() finds both
  // done. A failure of plan() shows in begin().
  virtual void prepare(const std::uint8_t* /*segment*/, std::uint64_t /*length*/,
                       std::uint32_t /*blockSize*/, RangeCrew& /*crew*/) {}
  virtual void plan() noexcept {}
  // Prepares the encoder over the whole segment (which stays readable until
  // end()) and writes its 32-byte codec descriptor; `crew` may share the work.
  virtual void begin(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize,
                     std::uint8_t* descriptor, RangeCrew& crew) = 0;
  // Writes block `blockId` into `out`; returns its length. After begin(),
  // the crew's threads call it at once for distinct blocks.
  virtual std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out,
                               std::uint32_t capacity) = 0;
  // Ends the segment's use. Memory may stay for the next begin(); all of it
  // goes with the object, which the worker thread destroys once it is done.
  virtual void end() noexcept = 0;
  // After the last end(): gives back the memory kept for the next begin() on
  // the crew's threads, so that the object's destruction has little to free.
  virtual void release(RangeCrew& /*crew*/) noexcept {}
};

// Called on a worker thread; makes that worker's encoder.
using SegmentEncoderFactory = std::function<std::unique_ptr<SegmentEncoder>()>;

// createRecovery with the codec behind `makeEncoder`.
CreateResult createRecoveryWith(const SegmentEncoderFactory& makeEncoder,
                                const std::string& inputPath, const std::string& outputPath,
                                const std::string& name, const Params& params,
                                std::uint32_t threads, const ProgressFn& progress,
                                std::uint32_t flags);

}  // namespace detail

}  // namespace dulo
