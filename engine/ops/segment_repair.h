// Segment repair: rebuilding what a verification report marks as broken. For
// every segment with damaged data blocks or unusable recovery blocks, one
// codec decode is fed the segment's good data blocks and then its usable
// recovery blocks until it can recover; every rebuilt block must match its
// CRC-32 in the container's index, and damaged recovery blocks are made again
// from the rebuilt segment and must match theirs. Rebuilt data blocks go into
// the target (the file being repaired, in protected layout), regenerated
// recovery blocks into the container: the `.recovery` file itself, or the
// target for an embedded container.
//
// Threads: segments are rebuilt on worker threads through the ordered runner,
// each with its own file handles, codec and buffers, and a crew of threads
// that share the byte ranges of its segment, so that a single damaged segment
// keeps every thread busy; the calling thread alone writes, in segment order,
// and reports progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/container/pairing.h"
#include "engine/io/progress.h"
#include "engine/ops/report.h"

namespace dulo {

// Rebuilds the damage `report` lists for `pairing` into `targetPath`, which
// holds every block the report does not list as damaged at its protected
// position and is at least as long as the protected data (for an embedded
// container, followed by the container). Returns the number of data blocks
// rebuilt. Reports under "Rebuilding damaged blocks"; `progress` may be empty.
//
// Nothing is written until a segment has been rebuilt and checked in full;
// a failure in a later segment leaves earlier segments written. A report
// without damage opens nothing. The separate container file is opened for
// writing only when one of its recovery blocks must be regenerated, so a
// repair from read-only recovery data works.
//
// Throws Error "segment %u: %zu damaged or missing blocks, only %u usable
// recovery blocks" before any work when a segment cannot be rebuilt, and the
// decode and check failures of each segment; Cancelled at the next chunk.
// Deletes and renames nothing: the caller owns the target.
std::uint64_t repairRecovery(const Pairing& pairing, const std::string& targetPath,
                             const Report& report, std::uint32_t threads,
                             const ProgressFn& progress = {});

// repairRecovery into a target that `prepare` is still writing (the repair's
// copy of the file), so that the rebuild need not wait for it: meanwhile the
// segments are decoded from the good blocks of `goodBlocksPath`, which must
// hold every block the report does not list as damaged at its protected
// position (the source of a plain copy does) and must not change, and nothing
// is written into the target or the container before `prepare` has returned.
// `prepare` runs on the calling thread, which alone reports progress; a
// failure in it stops the rebuild and is what the call throws.
std::uint64_t repairRecoveryWhilePreparing(const Pairing& pairing, const std::string& targetPath,
                                           const std::string& goodBlocksPath,
                                           const Report& report, std::uint32_t threads,
                                           const std::function<void()>& prepare,
                                           const ProgressFn& progress = {});

namespace detail {

// The codec work of one segment's repair, behind a seam so that tests can
// make the codec fail or misbehave. One object per worker thread, used for
// one segment after another; release() ends each segment's use.
class SegmentCodec {
 public:
  virtual ~SegmentCodec() = default;
  // A decoder for the segment the stored 32-byte descriptor describes.
  virtual void startDecoder(const std::uint8_t* descriptor) = 0;
  // Feeds one block with its real length; true once the segment can be rebuilt.
  virtual bool decode(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes) = 0;
  // Writes the whole segment into `out`; returns its length.
  virtual std::uint64_t recover(std::uint8_t* out, std::uint64_t capacity) = 0;
  // An encoder over the rebuilt segment, making the recovery blocks of the
  // stored descriptor.
  virtual void startEncoder(const std::uint8_t* segment, std::uint64_t length,
                            const std::uint8_t* descriptor) = 0;
  // Writes block `blockId` into `out`; returns its length.
  virtual std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out,
                               std::uint32_t capacity) = 0;
  // Frees the decoder and encoder of the segment.
  virtual void release() noexcept = 0;

  // Rebuilding from blocks where they lie, the segment's byte ranges shared
  // by a crew of threads. A decoder for the segment of `descriptor`, whose
  // blocks have `blockBytes` bytes, split for `threads` threads; returns the
  // number of ranges, or 0 for a codec that decodes whole blocks only (then
  // the calls above serve and none of the calls below is made).
  virtual std::uint32_t startRanged(const std::uint8_t* descriptor, std::uint32_t blockBytes,
                                    std::uint32_t threads);
  // Names a block with its real length where it lies. Naming and planning
  // read none of its bytes: they must be in place from the first runRange on
  // and stay unchanged until release().
  virtual void add(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes);
  // Plans the solve of the blocks named so far (their ids alone decide it) on
  // one crew thread while the others still read the blocks' bytes; whatever
  // it finds, the ranges answer. Optional: otherwise the first range plans.
  virtual void plan();
  // Solves one range, from any crew thread; false when the blocks are too few
  // for a solve in ranges (every range alike): more may be added and every
  // range run again, and the whole-block decode may still manage.
  virtual bool runRange(std::uint32_t range);
  // After every range: range `range` of the named data blocks into the
  // segment buffer `out` at their places, and of block `blockId` (a recovery
  // block too) into its buffer `block`. Crew threads call them at once for
  // distinct bytes.
  virtual void recoverRange(std::uint32_t range, const std::uint32_t* blockIds,
                            std::uint32_t count, std::uint8_t* out, std::uint64_t capacity);
  virtual void encodeRange(std::uint32_t blockId, std::uint32_t range, std::uint8_t* block,
                           std::uint32_t capacity);
  // Once nothing more is recovered or encoded: gives back the block memory
  // of one range, on as many crew threads at once as there are ranges, so
  // that release() has little left to free.
  virtual void releaseRange(std::uint32_t range) noexcept;
};

// Called on a worker thread; makes that worker's codec.
using SegmentCodecFactory = std::function<std::unique_ptr<SegmentCodec>()>;

// The codec through the codec adapter.
std::unique_ptr<SegmentCodec> makeSegmentCodec();

// repairRecovery with the codec behind `makeCodec`.
std::uint64_t repairRecoveryWith(const SegmentCodecFactory& makeCodec, const Pairing& pairing,
                                 const std::string& targetPath, const Report& report,
                                 std::uint32_t threads, const ProgressFn& progress);

// repairRecoveryWhilePreparing with the codec behind `makeCodec`.
std::uint64_t repairRecoveryWhilePreparingWith(const SegmentCodecFactory& makeCodec,
                                               const Pairing& pairing,
                                               const std::string& targetPath,
                                               const std::string& goodBlocksPath,
                                               const Report& report, std::uint32_t threads,
                                               const std::function<void()>& prepare,
                                               const ProgressFn& progress);

}  // namespace detail

}  // namespace dulo
