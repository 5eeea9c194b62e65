// Screening candidate windows for one block of protected data: does the file
// hold the block's bytes (as its stored CRC-32 says them) at one of a
// stretch of file offsets a byte apart? The gap scan's move screening asks
// this for every move size it looks at. In rolling mode a stretch is read
// once and each window costs one rolling CRC-32 step; in plain mode
// (DULO_NO_ROLL) each window is read and checked on its own.
//
// Stretches are screened one at a time on the calling thread, or a batch at
// once on a crew of threads that each read through a handle of their own. A
// stretch's result does not depend on which way it was screened, so a
// search finds the same whatever the thread count.
//
// Threads: a WindowScreen belongs to the thread that made it; its crew works
// only inside screenAll().
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/checksum/rolling_crc32.h"
#include "engine/io/buffer.h"
#include "engine/io/file.h"

namespace dulo {

class RangeCrew;

// `count` windows of `length` bytes, window k at file offset first - k
// (`backward`) or first + k, each to be compared with `crc`.
struct CandidateStretch {
  std::int64_t first = 0;
  std::int64_t count = 0;
  bool backward = false;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;
};

class WindowScreen {
 public:
  static constexpr std::int64_t kNotFound = -1;
  // Rolling mode: the file ended before the stretch's last byte.
  static constexpr std::int64_t kShortRead = -3;

  // Screens windows of `file`, of which `fileSize` bytes count; `threads`
  // (at least 1, the calling thread included) screen a batch. Helpers read
  // through handles of their own made from `file` on their first batch,
  // never through its name.
  WindowScreen(File& file, std::uint64_t fileSize, bool plain, std::uint32_t threads);
  ~WindowScreen();
  WindowScreen(const WindowScreen&) = delete;
  WindowScreen& operator=(const WindowScreen&) = delete;

  bool plain() const { return plain_; }
  std::uint32_t threads() const { return threads_; }

  // The most windows one stretch may hold: what one read of at most 4 MiB
  // covers (two blocks when a block is larger), or in plain mode the
  // windows read between two looks at the clock.
  std::int64_t windowsPerStretch(std::uint32_t length) const;

  // The index of the first window of `s` that matches, kNotFound, or
  // kShortRead. Windows outside [0, fileSize) never match and are not read.
  // Throws Error from reads.
  std::int64_t screen(const CandidateStretch& s);

  // screen() for every stretch of `batch`, on the crew; results[i] is the
  // result of batch[i]. Throws Cancelled, and Error from reads or from a
  // helper's open.
  void screenAll(const std::vector<CandidateStretch>& batch, std::vector<std::int64_t>& results);

 private:
  // What one thread screens with. The first uses the caller's file.
  struct Slot {
    File own;
    File* file = nullptr;
    Buffer buffer;
  };
  // Windows [k0, k1) of `s`, read at once in rolling mode.
  std::int64_t screenPart(Slot& slot, const CandidateStretch& s, std::int64_t k0, std::int64_t k1,
                          const RollingCrc32Tables* tables);
  // Starts the crew on first use; false when its threads cannot start.
  bool haveCrew();
  const RollingCrc32Tables& tablesFor(std::uint32_t length);
  void keepRecentTables();

  File& file_;
  const std::uint64_t fileSize_;
  const bool plain_;
  const std::uint32_t threads_;
  std::vector<Slot> slots_;
  std::unique_ptr<RangeCrew> crew_;
  // Built on the owning thread only, read by the crew; the most recently
  // used first.
  std::vector<std::unique_ptr<RollingCrc32Tables>> tables_;
};

}  // namespace dulo
