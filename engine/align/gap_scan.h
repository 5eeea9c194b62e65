// The gap scan: the block-by-block walk that lines a file up with its
// protected data when neither an unmoved file nor a lost or extra start or end
// explains its content. One `GapScan` is one pass over the file at a running
// displacement: it finds by bisection where blocks stop matching, tells
// ordinary damage from a move, screens candidate move sizes (move_screening),
// confirms a candidate on the next blocks, places the move between the two
// displacements (move_placement) and records the span that ended.
// `walkFile` runs up to two passes (cut-only, then displacement) and keeps the
// better result.
//
// The search is bounded by a step budget, a time limit per displacement pass
// and give-up limits; the exhaustive mode lifts all of them.
//
// Threads: a `GapScan` and `walkFile` run on the calling thread alone; the
// progress callable is called on that thread. The only shared state is the
// process-wide `DULO_NO_ROLL` switch, read once.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/io/buffer.h"
#include "engine/io/progress.h"
#include "engine/checksum/rolling_crc32.h"

namespace dulo {

class File;

// Progress labels of the alignment search. The command layer compares the
// label it is handed with these texts to announce a search.
inline constexpr char kPhaseDisplacement[] = "Searching for a displacement";
inline constexpr char kPhaseGapScan[] = "Searching for cut-out data";
inline constexpr char kPhaseExhaustive[] = "Searching exhaustively";

// The largest move a displacement pass looks for outside the exhaustive mode.
inline constexpr std::uint64_t kMaxSearchRange = 268435456;

// How long one displacement pass looks for moves before it gives up looking.
inline constexpr std::chrono::steady_clock::duration kSearchTimeLimit = std::chrono::seconds(20);

class GapScan {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  // How a pass is set up; `walkFile` fills it from the limits of its mode.
  struct Setup {
    bool displacementMode = false;  // cuts, inserts, a moved start and the deadline
    bool exhaustive = false;        // lifts the deadline and the give-up limits
    std::uint64_t range = 0;        // largest move looked for
    std::uint64_t budget = kUnlimited;
    ProgressFn progress;
    Clock::duration timeLimit = kSearchTimeLimit;
    // One plain CRC-32 read per candidate instead of the rolling CRC-32.
    bool plainScreening = GapScan::rollingDisabled();
  };

  // `fileSize` is what the file holds of interest (the bytes before an
  // embedded container). The deadline starts now.
  GapScan(File& file, const Container& container, std::uint64_t fileSize, Setup setup);
  ~GapScan();
  GapScan(const GapScan&) = delete;
  GapScan& operator=(const GapScan&) = delete;

  // One pass. True, with `out` filled, when it found a displacement anywhere;
  // false (and `out` untouched) when the file lines up unmoved or holds no
  // blocks. Throws Cancelled, and Error from reads.
  bool run(Alignment& out);

  // Block `n` lies wholly inside the file at file offset offset(n) - `d` and
  // its bytes there have the stored CRC-32. A short read is a mismatch.
  bool ok(std::uint64_t n, std::int64_t d);

  // The first block after `g` at the probe distances 1, 2, 3, 4, 6, 8, 16, 32,
  // ... that matches at `d`; the block count when none does.
  std::uint64_t resumeAt(std::uint64_t g, std::int64_t d);

  // One progress report of the pass; `a` + `b` is the displacement reached.
  void reportStep(std::int64_t a, std::int64_t b);

  // Smallest cut length c in [lo, hi] (lo >= 1) for which the first block at
  // or after protected offset a + c is found whole at displacement d + c; 0
  // when there is none.
  std::uint64_t screenCuts(std::uint64_t a, std::int64_t d, std::uint64_t lo, std::uint64_t hi);
  // Smallest inserted length i in [lo, hi] for which the first block at or
  // after protected offset a is found whole at displacement d - i; 0 when
  // there is none.
  std::uint64_t screenInserts(std::uint64_t a, std::int64_t d, std::uint64_t lo, std::uint64_t hi);

  // True when DULO_NO_ROLL is set, not empty and does not begin with "0".
  // Read once per process; later changes of the environment do not count.
  static bool rollingDisabled();

  File& file;
  const Container& container;
  const BlockIndex index;
  const std::uint64_t fileSize;
  const std::uint64_t missing;  // protected length minus fileSize, when positive
  const std::uint64_t range;
  const bool displacementMode;
  const std::uint64_t budget;
  const ProgressFn progress;
  const Clock::time_point deadline;
  Buffer readBuffer;
  Buffer rollBuffer;
  std::unique_ptr<RollingCrc32Tables> tables;
  std::uint64_t steps = 0;      // reads done while searching (budgeted)
  std::uint64_t skipped = 0;    // blocks passed over beyond what accepted moves explain
  std::uint32_t longRuns = 0;   // damaged runs no move explained
  std::uint32_t shortRuns = 0;  // short damaged runs passed over as damage
  const bool exhaustive;
  const std::uint32_t maxLongRuns;
  const std::uint32_t maxShortRuns;
  const std::uint32_t smallRun;  // a damaged run of at most this many blocks is damage
  std::uint64_t currentBlock = 0;
  const bool plainScreening;

 private:
  // Where the walk is: the running displacement, where the current span
  // began and the spans that have ended.
  struct Walk {
    std::int64_t d = 0;
    std::int64_t spanStart = 0;
    std::vector<Span> spans;
  };

  // The displacement pass first looks for a lost or extra start.
  void searchStart(Walk& w);
  // One iteration of the walk from block b: cross the matching run, then
  // pass over the bad run after it as damage or explain it by a move.
  // Returns the block to go on from, or kUnlimited when the walk is over.
  std::uint64_t walkStep(Walk& w, std::uint64_t b);
  // The last block of the run of good blocks from b on.
  std::int64_t endOfMatchingRun(std::uint64_t b, std::int64_t d);
  // Ends the span before block p and goes on at the new displacement.
  std::uint64_t applyMove(Walk& w, std::uint64_t p, std::int64_t move, std::uint64_t next);
  // Which displacement block n speaks for when the data before a move lies
  // at `before` and after it at `after`: a block that matches at both (one
  // of a run of identical blocks), at neither, or that one of them puts
  // (partly) outside the file, is evidence for no side.
  enum class Side { Before, After, Both, Neither };
  Side sideOf(std::uint64_t n, std::int64_t before, std::int64_t after);
  // Where in [first, limit] the step from `before` to `after` happens, and
  // whether any block spoke for either side.
  struct Placement {
    std::uint64_t at = 0;
    bool sawBefore = false;
    bool sawAfter = false;
  };
  // The first block that matches neither between the last block that
  // matches only `before` and the first that matches only `after`, or else
  // the block right after that last one (`first` when there is none, `limit`
  // when no block of [first, limit) matches only `after` after it). Found by
  // bisection; probes that are evidence for no side are passed over block
  // by block to the next one that is.
  Placement placeMove(std::uint64_t first, std::uint64_t limit, std::int64_t before,
                      std::int64_t after);
  // Applies the move found at block p: placed within the current span, or,
  // when no block of that span speaks for its displacement against the new
  // one, as one step from the span before it.
  std::uint64_t placeAndApply(Walk& w, std::uint64_t p, std::int64_t move, std::uint64_t next);
  // The walk reached the end of the file at displacement w.d with the file's
  // end not lined up: when blocks of the current span match only at the
  // displacement that lines the end up (short runs passed over as damage
  // may have been such blocks), the step to it is placed before them. The
  // block to go on from, or kUnlimited.
  std::uint64_t stepToEnd(Walk& w);
  bool finish(Walk& w, Alignment& out) const;

  // The accepted move of a window search: + for a cut, - for an insert, 0
  // when none was confirmed.
  std::int64_t windowSearch(std::uint64_t anchor, std::int64_t d, std::uint64_t limit);
  // Block q and the block after it (when there is one) match at d.
  bool confirmed(std::uint64_t q, std::int64_t d);
  // Block n, or one of the two after it, matches at d.
  bool good(std::uint64_t n, std::int64_t d);
  // The last block of [from, to] up to which the blocks are good, found by
  // bisection; from - 1 when `from` itself is not.
  std::int64_t lastGood(std::uint64_t from, std::int64_t to, std::int64_t d);
  bool matchesAt(std::int64_t fileOffset, std::uint32_t length, std::uint32_t crc);
  bool pastDeadline() const;
  std::int64_t offsetOf(std::uint64_t n) const;  // the protected size for n = total
  std::uint64_t stride() const;
  std::int64_t candidatesPerChunk(std::uint32_t blockLength);
  void useTablesFor(std::uint32_t length);
  // Tests `n` candidate windows for `block`, the first at file offset
  // `first`, each next one a byte further towards the start (`backward`) or
  // the end. The index of the first that matches, kNotFound, kStopped when
  // the deadline has passed, or kShortRead when the file ended early.
  static constexpr std::int64_t kNotFound = -1;
  static constexpr std::int64_t kStopped = -2;
  static constexpr std::int64_t kShortRead = -3;
  std::int64_t screenChunk(std::int64_t first, bool backward, std::int64_t n,
                           const BlockIndex::Block& block);

  std::uint32_t walkedBack_ = 0;  // steps after which the walk went on behind where it was
  std::uint64_t total_ = 0;      // data blocks
  std::uint64_t headBlock_ = 1;  // nominal block size, at least 1
};

// X of the limits: the recovery blocks beyond the two every segment carries,
// summed over the segments.
std::uint64_t extraRecoveryBlocks(const Container& container);
// What those blocks could rebuild, in bytes of the nominal block size.
std::uint64_t extraRecoveryBytes(const Container& container);

// Runs the passes for a file of `size` bytes that lacks `missing` protected
// bytes (0 when it is not shorter) and judges each pass's result against
// `reference`, the sample of the candidate being judged. True with `out`
// holding the chosen alignment; false when the scan is switched off, not
// worth running, or found nothing better. Throws Cancelled, and Error from
// reads.
bool walkFile(File& file, const Container& container, std::uint64_t size, std::uint64_t missing,
              bool noGapScan, bool exhaustive, const SampleResult& reference,
              const ProgressFn& progress, Alignment& out,
              GapScan::Clock::duration timeLimit = kSearchTimeLimit);

}  // namespace dulo
