#include "engine/align/window_screen.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "engine/align/alignment.h"
#include "engine/io/cancel.h"
#include "engine/io/range_crew.h"

namespace dulo {
namespace {

// A stretch read at once holds at most this much, unless one block is
// larger: then it holds two blocks, so that every stretch has room for a
// whole window.
constexpr std::uint64_t kStretchBytes = 4194304;
// Plain mode reads once per window, so a stretch is this many windows, and
// the clock and the cancel flag are looked at between stretches.
constexpr std::int64_t kPlainWindows = 4096;
// The crew splits a stretch into parts of this many windows (four blocks'
// worth for larger blocks, so that a part reads little more than its
// windows), so that one long stretch keeps every thread busy.
constexpr std::int64_t kPartWindows = 65536;
// Tables kept for window lengths a batch no longer uses: a segment's block
// length and its shorter last block, for a few segments.
constexpr std::size_t kKeptTables = 4;

std::int64_t partWindows(std::uint32_t length) {
  return std::max<std::int64_t>(kPartWindows, 4 * std::int64_t{length});
}

// The register a window must hold for its CRC-32 to be `crc`: value() is
// ~(reg ^ preset), so the comparison costs nothing per position.
std::uint32_t registerFor(std::uint32_t crc, const RollingCrc32Tables& tables) {
  return ~crc ^ tables.preset;
}

// One part of a stretch that the crew screens.
struct Part {
  std::uint32_t stretch;
  std::int64_t k0, k1;
};

}  // namespace

WindowScreen::WindowScreen(File& file, std::uint64_t fileSize, bool plain, std::uint32_t threads)
    : file_(file), fileSize_(fileSize), plain_(plain),
      threads_(std::max<std::uint32_t>(threads, 1)), slots_(threads_) {
  slots_[0].file = &file_;
}

WindowScreen::~WindowScreen() = default;

std::int64_t WindowScreen::windowsPerStretch(std::uint32_t length) const {
  if (plain_) return kPlainWindows;
  return std::int64_t(std::max<std::uint64_t>(kStretchBytes, 2 * std::uint64_t{length}) + 1 -
                      length);
}

const RollingCrc32Tables& WindowScreen::tablesFor(std::uint32_t length) {
  const auto it = std::find_if(tables_.begin(), tables_.end(),
                               [&](const auto& t) { return t->window == length; });
  if (it != tables_.end()) {
    std::rotate(tables_.begin(), it, it + 1);
  } else {
    tables_.insert(tables_.begin(), std::make_unique<RollingCrc32Tables>(length));
  }
  return *tables_.front();
}

void WindowScreen::keepRecentTables() {
  if (tables_.size() > kKeptTables) tables_.resize(kKeptTables);
}

std::int64_t WindowScreen::screenPart(Slot& slot, const CandidateStretch& s, std::int64_t k0,
                                      std::int64_t k1, const RollingCrc32Tables* tables) {
  const std::int64_t len = s.length;
  if (plain_) {
    for (std::int64_t k = k0; k < k1; ++k) {
      const std::int64_t at = s.backward ? s.first - k : s.first + k;
      if (at < 0 || std::uint64_t(at + len) > fileSize_) continue;
      if (blockMatches(*slot.file, std::uint64_t(at), s.length, s.crc, slot.buffer)) return k;
    }
    return kNotFound;
  }
  const std::int64_t n = k1 - k0;
  const std::uint64_t bytes = std::uint64_t(n - 1 + len);
  // Window k lies at buffer offset k - k0 forward, k1 - 1 - k backward.
  const std::int64_t lowest = s.backward ? s.first - (k1 - 1) : s.first + k0;
  slot.buffer.allocate(bytes);
  const std::uint8_t* buf = slot.buffer.data();
  if (slot.file->readSome(std::uint64_t(lowest), slot.buffer.data(), bytes) != bytes) {
    return kShortRead;
  }
  const std::uint32_t target = registerFor(s.crc, *tables);
  if (s.backward) {
    RollingCrc32 roll(*tables, buf + (n - 1));
    for (std::int64_t k = 0;; ++k) {
      if (roll.reg == target) return k0 + k;
      if (k + 1 == n) return kNotFound;
      const std::int64_t at = n - 2 - k;
      roll.slideBackward(buf[at], buf[at + len]);
    }
  }
  RollingCrc32 roll(*tables, buf);
  for (std::int64_t k = 0;; ++k) {
    if (roll.reg == target) return k0 + k;
    if (k + 1 == n) return kNotFound;
    roll.slideForward(buf[k], buf[k + len]);
  }
}

std::int64_t WindowScreen::screen(const CandidateStretch& s) {
  if (s.count <= 0) return kNotFound;
  const std::int64_t result =
      screenPart(slots_[0], s, 0, s.count, plain_ ? nullptr : &tablesFor(s.length));
  keepRecentTables();
  return result;
}

bool WindowScreen::haveCrew() {
  if (crew_) return true;
  try {
    crew_ = std::make_unique<RangeCrew>(threads_);
  } catch (const std::system_error&) {
    return false;  // screened on this thread alone
  }
  return true;
}

void WindowScreen::screenAll(const std::vector<CandidateStretch>& batch,
                             std::vector<std::int64_t>& results) {
  results.assign(batch.size(), kNotFound);
  if (threads_ == 1 || !haveCrew()) {
    for (std::size_t i = 0; i < batch.size(); ++i) results[i] = screen(batch[i]);
    return;
  }
  std::vector<Part> parts;
  std::vector<const RollingCrc32Tables*> tables(batch.size(), nullptr);
  for (std::uint32_t i = 0; i < batch.size(); ++i) {
    const CandidateStretch& s = batch[i];
    if (s.count <= 0) continue;
    if (!plain_) tables[i] = &tablesFor(s.length);
    const std::int64_t step = partWindows(s.length);
    for (std::int64_t k = 0; k < s.count; k += step) {
      parts.push_back({i, k, std::min(s.count, k + step)});
    }
  }
  std::vector<std::int64_t> partResults(parts.size(), kNotFound);
  std::atomic<std::size_t> next{0};
  crew_->run(threads_, [&](std::uint32_t slotIndex) {
    Slot& slot = slots_[slotIndex];
    for (std::size_t p = next.fetch_add(1); p < parts.size(); p = next.fetch_add(1)) {
      Cancel::check();
      if (slot.file == nullptr) {
        slot.own = file_.reopen(File::Mode::Read);
        slot.file = &slot.own;
      }
      const Part& part = parts[p];
      partResults[p] =
          screenPart(slot, batch[part.stretch], part.k0, part.k1, tables[part.stretch]);
    }
  });
  // A stretch reads short as a whole when any part of it does (its last
  // byte lies beyond the file's end); otherwise its first match lies in its
  // first part with one. Parts are visited last to first.
  for (std::size_t p = parts.size(); p-- > 0;) {
    std::int64_t& result = results[parts[p].stretch];
    if (result == kShortRead) continue;
    if (partResults[p] == kShortRead || partResults[p] >= 0) result = partResults[p];
  }
  keepRecentTables();
}

}  // namespace dulo
