#include "engine/io/crew_release.h"

#include <cstdint>
#include <vector>

namespace dulo {

namespace {

// Large enough that the system calls cost nothing, small enough that a
// crew shares a few hundred megabytes evenly.
constexpr std::uint64_t kPieceBytes = std::uint64_t{16} << 20;

struct Piece {
  Buffer* buffer;
  std::uint64_t from;
};

}  // namespace

void releaseOnCrew(RangeCrew& crew, std::initializer_list<Buffer*> buffers) noexcept {
  try {
    std::vector<Piece> pieces;
    for (Buffer* buffer : buffers) {
      for (std::uint64_t at = 0; at < buffer->capacity(); at += kPieceBytes) {
        pieces.push_back({buffer, at});
      }
    }
    if (crew.size() > 1 && pieces.size() > 1) {
      crew.run(static_cast<std::uint32_t>(pieces.size()), [&](std::uint32_t i) {
        pieces[i].buffer->discard(pieces[i].from, pieces[i].from + kPieceBytes);
      });
    }
  } catch (...) {
    // Freed below all the same, only on this thread alone.
  }
  for (Buffer* buffer : buffers) buffer->release();
}

}  // namespace dulo
