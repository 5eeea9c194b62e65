// Part of gap_scan.h.
// Move screening: for a range of cut or insert sizes, the smallest size at
// which the next whole protected block turns up in the file where that move
// would have put it. The sizes are screened as stretches of candidate
// windows (window_screen.h): rolling mode reads a stretch of the file once
// and tests every candidate offset in it with one rolling CRC-32 step; plain
// mode reads one block per candidate. Both walk the candidates in the same
// stretches, so the deadline and the cancel flag are looked at in the same
// places, and a crew that screens stretches ahead changes neither what is
// found nor the reads counted.
//
// The deadline ends the screening of a move size range at once, before the
// next stretch: a search past its time reads nothing more.
#include <algorithm>

#include "engine/align/gap_scan.h"
#include "engine/align/offset_math.h"
#include "engine/align/window_screen.h"
#include "engine/io/cancel.h"
#include "engine/io/file.h"
#include "engine/io/overrides.h"

namespace dulo {

using detail::clampedAdd;
using detail::clampedSub;
using detail::toSigned;
using detail::toUnsigned;

namespace {

// With a crew, stretches are screened in batches of about this many
// windows (a batch ends with a stretch that crosses it), and a batch of
// fewer than the second figure on this thread, where waking the crew would
// cost more than it saves. A window costs a rolling step, or in plain mode
// a read of its own.
constexpr std::int64_t kBatchWindows = 4194304, kCrewWindows = 262144;
constexpr std::int64_t kBatchReads = 65536, kCrewReads = 8192;

// The stretches of a cut screening in the order cut sizes grow. Every cut
// up to the distance to the first whole block after it leaves that block
// the first, so it alone decides the sizes up to there; then the next
// block decides the next sizes.
class CutStretches {
 public:
  CutStretches(const BlockIndex& index, std::int64_t fileSize, const WindowScreen& screen,
               std::uint64_t a, std::int64_t d, std::uint64_t lo, std::uint64_t hi)
      : index_(index), fileSize_(fileSize), screen_(screen), anchor_(toSigned(a)), d_(d),
        low_(toSigned(lo)), high_(toSigned(hi)) {}

  bool next(GapScan::Screened& out) {
    for (;;) {
      if (inBlock_ && c_ <= last_) {
        const std::int64_t n = std::min(last_ - c_ + 1, perStretch_);
        out = {{f0_ - c_, n, true, length_, crc_}, c_, block_};
        c_ += n;
        return true;
      }
      if (inBlock_) {
        inBlock_ = false;
        if (high_ <= toBlock_) return false;
        low_ = cEnd_ + 1;
      }
      if (low_ > high_) return false;
      block_ = index_.firstAtOrAfter(toUnsigned(clampedAdd(anchor_, low_)));
      if (block_ >= index_.total()) return false;
      const BlockIndex::Block block = index_.at(block_);
      length_ = block.length;
      crc_ = block.crc;
      toBlock_ = std::max(clampedSub(toSigned(block.offset), anchor_), low_);
      cEnd_ = std::min(toBlock_, high_);
      f0_ = clampedSub(toSigned(block.offset), d_);  // file offset for c = 0
      // Only sizes that keep the window inside the file are looked at.
      c_ = std::max(low_, clampedSub(clampedAdd(f0_, block.length), fileSize_));
      last_ = std::min(cEnd_, f0_);
      perStretch_ = screen_.windowsPerStretch(block.length);
      inBlock_ = true;
    }
  }

 private:
  const BlockIndex& index_;
  const std::int64_t fileSize_;
  const WindowScreen& screen_;
  const std::int64_t anchor_, d_;
  std::int64_t low_, high_;
  // The block deciding the sizes now.
  bool inBlock_ = false;
  std::uint64_t block_ = 0;
  std::uint32_t length_ = 0, crc_ = 0;
  std::int64_t toBlock_ = 0, cEnd_ = 0, f0_ = 0, c_ = 0, last_ = 0, perStretch_ = 1;
};

// The stretches of an insert screening: one block, the first at or after
// the anchor, at ever larger distances further into the file.
class InsertStretches {
 public:
  InsertStretches(const BlockIndex& index, std::int64_t fileSize, const WindowScreen& screen,
                  std::uint64_t a, std::int64_t d, std::uint64_t lo, std::uint64_t hi) {
    block_ = index.firstAtOrAfter(a);
    if (block_ >= index.total()) return;
    const BlockIndex::Block block = index.at(block_);
    length_ = block.length;
    crc_ = block.crc;
    base_ = clampedSub(toSigned(block.offset), d);  // file offset for i = 0
    // Only sizes that keep the window inside the file are looked at.
    last_ = std::min(toSigned(hi), clampedSub(clampedSub(fileSize, block.length), base_));
    i_ = std::max(toSigned(lo), clampedSub(0, base_));
    perStretch_ = screen.windowsPerStretch(block.length);
  }

  bool next(GapScan::Screened& out) {
    if (i_ > last_) return false;
    const std::int64_t n = std::min(last_ - i_ + 1, perStretch_);
    out = {{base_ + i_, n, false, length_, crc_}, i_, block_};
    i_ += n;
    return true;
  }

 private:
  std::uint64_t block_ = 0;
  std::uint32_t length_ = 0, crc_ = 0;
  std::int64_t base_ = 0, i_ = 0, last_ = -1, perStretch_ = 1;
};

}  // namespace

bool GapScan::rollingDisabled() {
  static const bool disabled = overrideIs(kNoRollOverride, "1");
  return disabled;
}

template <class Stretches>
std::uint64_t GapScan::firstMatch(Stretches& stretches, bool shortReadEnds) {
  const bool crew = screen_.threads() > 1;
  const std::int64_t batchSize = screen_.plain() ? kBatchReads : kBatchWindows;
  const std::int64_t crewSize = screen_.plain() ? kCrewReads : kCrewWindows;
  // The block whose remaining stretches a short read passed by.
  std::uint64_t passedBy = kUnlimited;
  Screened item;
  for (bool more = true; more;) {
    batch_.clear();
    std::int64_t inBatch = 0;  // windows
    while ((more = stretches.next(item))) {
      batch_.push_back(item);
      inBatch += item.stretch.count;
      if (!crew || inBatch >= batchSize) break;
    }
    // Screened ahead together, or each in its turn below: the stretches
    // are taken in the same order and counted the same either way, so the
    // same size is found and the same reads are counted.
    const bool together = crew && inBatch >= crewSize;
    if (together) {
      batchStretches_.clear();
      for (const Screened& s : batch_) batchStretches_.push_back(s.stretch);
      screen_.screenAll(batchStretches_, batchResults_);
    }
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      const Screened& s = batch_[i];
      if (s.block == passedBy) continue;
      if (displacementMode && !exhaustive && pastDeadline()) return 0;
      Cancel::check();
      const std::int64_t k = together ? batchResults_[i] : screen_.screen(s.stretch);
      const std::uint64_t looked = std::uint64_t(k >= 0 ? k + 1 : s.stretch.count);
      windows += looked;
      // One read per stretch, or per window looked at in plain mode.
      steps += screen_.plain() ? looked : 1;
      if (k >= 0) return toUnsigned(s.size + k);
      if (k == WindowScreen::kShortRead) {
        if (shortReadEnds) return 0;
        passedBy = s.block;  // the file shrank: on to the next block
      }
    }
  }
  return 0;
}

std::uint64_t GapScan::screenCuts(std::uint64_t a, std::int64_t d, std::uint64_t lo,
                                  std::uint64_t hi) {
  CutStretches stretches(index, toSigned(fileSize), screen_, a, d, lo, hi);
  return firstMatch(stretches, false);
}

std::uint64_t GapScan::screenInserts(std::uint64_t a, std::int64_t d, std::uint64_t lo,
                                     std::uint64_t hi) {
  InsertStretches stretches(index, toSigned(fileSize), screen_, a, d, lo, hi);
  return firstMatch(stretches, true);
}

}  // namespace dulo
