#include "engine/io/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine/io/error.h"

namespace dulo {
namespace {

bool pageAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 4096 == 0; }

TEST(Buffer, AlignedMemoryOfTheAskedCapacity) {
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
  c = std::move(b);
  EXPECT_EQ(c.data(), memory);
  EXPECT_EQ(c.capacity(), 4096u);
}

TEST(Buffer, ImpossibleRequestIsAnErrorWithAdvice) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on impossible allocations instead of failing them";
#endif
  Buffer buffer;
  buffer.allocate(16);
  try {
    buffer.allocate(~std::uint64_t{0} - 100);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "out of memory allocating 16384.0 PB (reduce --threads or --segment)");
  }
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
}

}  // namespace
}  // namespace dulo
