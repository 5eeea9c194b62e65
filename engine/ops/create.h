// Creating a recovery container: the file is cut into segments, every data
// block gets its CRC-32 and every segment its recovery blocks from the codec,
// and the whole container is written into `<container>.tmp` (a shorter work
// name where that does not fit, engine/io/safe_replace.h), which takes the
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
  // What replacing an older container left behind, for the user: empty, or
  // the file and why it stays (see renameWorkFile).
  std::string leftBehind;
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

// The memory createRecovery takes at its peak with `threads` threads for a
// file of `fileSize` bytes cut as `params`: every segment in flight with the
// codec's work for it (wh::encoderFootprint), a segment read ahead, the
// recovery blocks waiting for the consumer and the container's index. A
// segment of few large blocks needs far more than its size (about 70 blocks
// for two). Throws the Errors createRecovery refuses the shape with.
std::uint64_t createMemory(std::uint64_t fileSize, const Params& params, std::uint32_t threads);

// The most threads createRecovery can keep busy for such a file: every
// segment's blocks split into at most one byte range per 64 bytes.
std::uint32_t createThreadsUsable(std::uint64_t fileSize, const Params& params);

namespace detail {

// The recovery block count of a segment of `dataBlocks` blocks at `level`
// percent: the level's share of the blocks, rounded up, and two more.
std::uint64_t recoveryBlockCount(std::uint64_t dataBlocks, std::uint32_t level);

// What one thread of a run touches of its own, beside the work's buffers:
// its stack and the first pages of its allocator arena (about 40 KiB on
// Linux with glibc).
inline constexpr std::uint64_t kThreadBytes = std::uint64_t{64} << 10;

// How many of `segments` segments are encoded at once by `threads` threads,
// each on its own crew of threads, which share the segment's byte ranges,
// when one segment in flight takes `bytesPerSegment` (its bytes and the
// codec's work for it): as many as threads while they hold at most about
// 1 GiB together, at least one.
std::uint64_t segmentsInFlight(std::uint32_t threads, std::uint64_t segments,
                               std::uint64_t bytesPerSegment);
// The crew of worker `worker` of `workers` (the threads shared out evenly).
std::uint32_t crewSize(std::uint32_t threads, std::uint64_t workers, std::uint64_t worker);

// Whether a worker that has the file's segments to itself may hold the next
// segment (`segmentSize` bytes), read ahead, beside the one in flight, which
// takes `bytesPerSegment` (segments in flight are capped at about 1 GiB
// together).
bool readAheadFits(std::uint64_t bytesPerSegment, std::uint64_t segmentSize);

// What one segment of `length` bytes in blocks of `blockSize` takes in
// flight: its bytes and the whole-block encoder's work.
std::uint64_t inFlightBytes(std::uint64_t length, std::uint32_t blockSize);

// The codec work of one segment, behind a seam so that tests can make the
// codec fail or misbehave. One object per worker thread, used for one segment
// after another.
class SegmentEncoder {
 public:
  virtual ~SegmentEncoder() = default;
  // What chooseCode() found.
  enum class CodeChoice {
    Default,  // this encoder knows only its default code
    Chosen,   // the code's descriptor was written
    None,     // no code of that shape keeps the promise
  };
  // The code that lets segments of `length` bytes in blocks of `blockSize`,
  // with `recoveryBlocks` recovery blocks, lose any `losses` of their blocks
  // and still be repaired. Asked once per segment shape on the calling
  // thread, before any segment is read.
  virtual CodeChoice chooseCode(std::uint64_t /*length*/, std::uint32_t /*blockSize*/,
                                std::uint32_t /*recoveryBlocks*/, std::uint32_t /*losses*/,
                                std::uint8_t* /*descriptor*/) {
    return CodeChoice::Default;
  }
  // Before each segment: the code it is made with, the descriptor of a
  // chooseCode() answer, or null for the default code. begin() then writes
  // that descriptor.
  virtual void useCode(const std::uint8_t* /*descriptor*/) {}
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
