/*
 * Checks an owning memory buffer whose allocate call both obtains and gives back memory. It starts
 * on a 4096 byte page, reports the capacity that was asked for, and is kept when a later request
 * is smaller. A larger request replaces it, while zero or a failed request leaves the buffer
 * empty. The tests also cover moving the memory to another buffer and discarding pages in the
 * middle of it.
 */
#include "engine/io/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine/io/error.h"

namespace dulo {
namespace {

// A null pointer passes this check as well, so the first test rules out null before calling it.
bool pageAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 4096 == 0; }

TEST(Buffer, AlignedMemoryOfTheAskedCapacity) {
  // Sizes just around one page, and one of 1 MB + 3, show that the capacity is not rounded up to
  // whole pages.
  for (std::uint64_t n : {1ull, 4095ull, 4096ull, 4097ull, 1ull << 20, (1ull << 20) + 3}) {
    Buffer buffer;
    buffer.allocate(n);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_TRUE(pageAligned(buffer.data())) << n;
    EXPECT_EQ(buffer.capacity(), n);
    // The whole asked range must be usable (ASan would catch an overrun).
    std::memset(buffer.data(), 0xA5, n);
  }
}

TEST(Buffer, SmallerRequestKeepsMemoryAndContents) {
  Buffer buffer;
  buffer.allocate(10000);
  // Eight bytes include the terminating zero, which the string comparison below needs.
  std::memcpy(buffer.data(), "keep me", 8);
  std::uint8_t* before = buffer.data();
  buffer.allocate(5000);
  EXPECT_EQ(buffer.data(), before);
  EXPECT_EQ(buffer.capacity(), 10000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "keep me");
}

TEST(Buffer, LargerRequestGetsNewAlignedMemory) {
  Buffer buffer;
  buffer.allocate(100);
  buffer.allocate(1 << 20);
  EXPECT_TRUE(pageAligned(buffer.data()));
  EXPECT_EQ(buffer.capacity(), 1u << 20);
  std::memset(buffer.data(), 0, 1 << 20);
}

TEST(Buffer, ZeroAndReleaseFreeTheMemory) {
  Buffer buffer;
  buffer.allocate(64);
  buffer.allocate(0);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
  buffer.allocate(64);
  buffer.release();
  // A second release finds nothing to free and must do no harm.
  buffer.release();
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(Buffer, MovesOwnership) {
  Buffer a;
  a.allocate(4096);
  std::uint8_t* memory = a.data();
  Buffer b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.data(), memory);
  Buffer c;
  c.allocate(10);
  // The target already owns memory here, and the capacity moves along with the pointer.
  c = std::move(b);
  EXPECT_EQ(c.data(), memory);
  EXPECT_EQ(c.capacity(), 4096u);
}

// Discarding gives back only whole pages inside the stretch: every byte
// outside them keeps its value, those of pages the stretch only cuts too, the buffer stays usable,
// and a stretch past the end or empty changes nothing.
TEST(Buffer, DiscardKeepsEveryByteOutsideTheStretch) {
  constexpr std::uint64_t kBytes = 64 * 4096 + 100;
  Buffer buffer;
  buffer.allocate(kBytes);
  for (std::uint64_t i = 0; i < kBytes; ++i)
    buffer.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The first stretch misses both its pages by one byte, so it covers none whole. The second
  // covers pages 10 to 19, and the last runs from page 60 past the end.
  const struct {
    std::uint64_t from, to;
  } stretches[] = {{4096 + 1, 3 * 4096 - 1},
                   {10 * 4096 - 5, 20 * 4096 + 5},
                   {0, 0},
                   {30 * 4096, 30 * 4096},
                   {60 * 4096, ~std::uint64_t{0}}};
  for (const auto& stretch : stretches) buffer.discard(stretch.from, stretch.to);
  // Pages of 4096 bytes, as on every x86-64 system; the buffer starts on one.
  auto inside = [&](std::uint64_t i) {
    const std::uint64_t page = i / 4096 * 4096;
    for (const auto& stretch : stretches) {
      if (page >= stretch.from && page + 4096 <= stretch.to) return true;
    }
    return false;
  };
  for (std::uint64_t i = 0; i < kBytes; ++i) {
    // Discarded pages have no promised contents, so they are not compared.
    if (inside(i)) continue;
    ASSERT_EQ(buffer.data()[i], static_cast<std::uint8_t>(i * 7 + 1)) << "byte " << i;
  }
  std::memset(buffer.data(), 0x5A, kBytes);
  // Page 15 was discarded above, and must take writes again.
  EXPECT_EQ(buffer.data()[15 * 4096], 0x5A);
  Buffer empty;
  empty.discard(0, 4096);
  EXPECT_EQ(empty.data(), nullptr);
}

TEST(Buffer, ImpossibleRequestIsAnErrorWithAdvice) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on impossible allocations instead of failing them";
#endif
  Buffer buffer;
  buffer.allocate(16);
  try {
    // So close to 2^64 that rounding up to whole pages would wrap to zero. The message shows 2^64
    // / 2^50 = 16384 PB.
    buffer.allocate(~std::uint64_t{0} - 100);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "out of memory allocating 16384.0 PB (reduce --threads or --segment)");
  }
  // The 16 bytes held before the failed request are gone too.
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
}

}  // namespace
}  // namespace dulo
