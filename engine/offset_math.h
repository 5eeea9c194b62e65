// Saturating signed 64-bit arithmetic for offsets worked out from
// displacements. Protected offsets, file sizes and displacements all fit in
// 63 bits; a displacement as large as the file, or a `--shift` far outside
// it, must clamp where it meets the file instead of wrapping round to a huge
// unsigned offset. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace dulo::detail {

inline constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMinOffset = std::numeric_limits<std::int64_t>::min();

inline std::int64_t toSigned(std::uint64_t v) {
  return v > std::uint64_t(kMaxOffset) ? kMaxOffset : std::int64_t(v);
}

// Negative values become 0.
inline std::uint64_t toUnsigned(std::int64_t v) { return v < 0 ? 0 : std::uint64_t(v); }

inline std::int64_t clampedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxOffset : kMinOffset;
  return r;
}

inline std::int64_t clampedSub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMaxOffset : kMinOffset;
  return r;
}

inline std::uint64_t saturatedAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

inline std::uint64_t saturatedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace dulo::detail
