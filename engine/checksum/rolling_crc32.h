// The CRC-32 of a fixed-size window that slides through data one byte at a
// time, forwards or backwards, in constant time per slide. The value always
// equals crc32(window bytes, W, 0). The tables for a window length are built
// in O(log W) (milliseconds even for a 1 GiB window).
//
// Threads: a RollingCrc32Tables object is read-only once built and may serve
// any number of RollingCrc32 objects on any threads; a RollingCrc32 and a
// RollingCrc32TableCache belong to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/checksum/crc32.h"

namespace dulo {

namespace detail {

// kCrc32Inverse[top byte of kCrc32Tables[0][j]] = j; the 256 top bytes are
// all different, so the inverse is complete.
extern const std::array<std::uint8_t, 256> kCrc32Inverse;

}  // namespace detail

struct RollingCrc32Tables {
  std::uint64_t window;    // W, the window length in bytes
  std::uint32_t out[256];  // what byte x, first in a W-byte window, adds to its register
  std::uint32_t preset;    // what the all-ones preset adds to the register of a W-byte window

  explicit RollingCrc32Tables(std::uint64_t window);
};

// The register holds the window's bytes run through the CRC from 0, without
// preset and final inversion; the caller keeps the bytes themselves.
struct RollingCrc32 {
  const RollingCrc32Tables* tables;  // not owned; must outlive this object
  std::uint32_t reg;

  // Starts on the W bytes at `data` (they must exist).
  RollingCrc32(const RollingCrc32Tables& tables, const unsigned char* data);

  std::uint32_t value() const { return ~(reg ^ tables->preset); }

  // The window moves one byte towards the end: `leaving` was its first
  // byte, `entering` becomes its last.
  void slideForward(unsigned char leaving, unsigned char entering) {
    const std::uint32_t r = reg ^ tables->out[leaving];
    reg = detail::crc32ByteStep(r, entering);
  }

  // The window moves one byte towards the start: `entering` becomes its
  // first byte, `leaving` was its last.
  void slideBackward(unsigned char entering, unsigned char leaving) {
    // The top byte of a table entry names the entry, so the index that
    // the last byte step used can be read back from the register.
    const std::uint8_t k = detail::kCrc32Inverse[reg >> 24];
    reg = ((reg ^ detail::kCrc32Tables[0][k]) << 8) | static_cast<std::uint8_t>(k ^ leaving);
    reg ^= tables->out[entering];
  }
};

// Tables for the window lengths a search is working with, at most two kept
// (a segment's block length and its shorter last block): asking for a third
// length frees the one used least recently.
class RollingCrc32TableCache {
 public:
  const RollingCrc32Tables& forWindow(std::uint64_t window);

 private:
  std::unique_ptr<RollingCrc32Tables> recent_;  // returned last
  std::unique_ptr<RollingCrc32Tables> older_;
};

}  // namespace dulo
