#include "engine/checksum/rolling_crc32.h"

#include <array>
#include <utility>

namespace dulo {
namespace detail {
namespace {

constexpr std::array<std::uint8_t, 256> buildInverse() {
  std::array<std::uint8_t, 256> inverse{};
  for (std::uint32_t j = 0; j < 256; ++j)
    inverse[crc32ByteTableEntry(j) >> 24] = static_cast<std::uint8_t>(j);
  return inverse;
}

}  // namespace

constexpr std::array<std::uint8_t, 256> kCrc32Inverse = buildInverse();

}  // namespace detail

namespace {

// A linear map of 32-bit registers over GF(2), held as the images of the 32
// unit vectors. A byte step with byte 0 is such a map; so is any number of
// them, which lets W - 1 steps be built by repeated squaring.
struct Gf2Map {
  std::uint32_t column[32];

  std::uint32_t operator()(std::uint32_t v) const {
    std::uint32_t r = 0;
    for (int i = 0; v != 0; ++i, v >>= 1)
      if (v & 1) r ^= column[i];
    return r;
  }

  // This map applied after `first`.
  Gf2Map after(const Gf2Map& first) const {
    Gf2Map m;
    for (int i = 0; i < 32; ++i) m.column[i] = (*this)(first.column[i]);
    return m;
  }
};

Gf2Map zeroByteStep() {
  Gf2Map m;
  for (int i = 0; i < 32; ++i) m.column[i] = detail::crc32ByteStep(std::uint32_t(1) << i, 0);
  return m;
}

Gf2Map power(Gf2Map base, std::uint64_t n) {
  Gf2Map result;
  for (int i = 0; i < 32; ++i) result.column[i] = std::uint32_t(1) << i;
  for (; n != 0; n >>= 1) {
    if (n & 1) result = base.after(result);
    base = base.after(base);
  }
  return result;
}

}  // namespace

RollingCrc32Tables::RollingCrc32Tables(std::uint64_t w) : window(w) {
  const Gf2Map step = zeroByteStep();
  const Gf2Map shift = power(step, w > 0 ? w - 1 : 0);
  for (int x = 0; x < 256; ++x) out[x] = shift(detail::kCrc32Tables[0][x]);
  preset = w == 0 ? 0xFFFFFFFFu : step(shift(0xFFFFFFFFu));
}

RollingCrc32::RollingCrc32(const RollingCrc32Tables& t, const unsigned char* data)
    : tables(&t),
      // From register 0: a start value of all ones is register 0 after the
      // preset inversion, and the final inversion is undone here.
      reg(~crc32(data, t.window, 0xFFFFFFFFu)) {}

const RollingCrc32Tables& RollingCrc32TableCache::forWindow(std::uint64_t window) {
  if (recent_ && recent_->window == window) return *recent_;
  if (older_ && older_->window == window) {
    std::swap(recent_, older_);
    return *recent_;
  }
  older_ = std::move(recent_);
  recent_ = std::make_unique<RollingCrc32Tables>(window);
  return *recent_;
}

}  // namespace dulo
