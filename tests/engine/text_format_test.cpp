#include "engine/io/text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace dulo {
namespace {

TEST(HumanSize, WordsByteCounts) {
  struct Case {
    unsigned long long bytes;
    const char* text;
  };
  const Case kCases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      // The one-decimal display may round up to 1024.0 without moving on.
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1ull << 30, "1.0 GB"},
      {3ull << 40, "3.0 TB"},
      {1ull << 50, "1.0 PB"},
      // PB is the last unit, whatever the value.
      {1ull << 60, "1024.0 PB"},
      {1ull << 62, "4096.0 PB"},
      {~0ull, "16384.0 PB"},
  };
  for (const Case& c : kCases) EXPECT_EQ(humanSize(c.bytes), c.text) << c.bytes;
}

TEST(Seconds, OneDecimal) {
  EXPECT_EQ(seconds(0), "0.0 s");
  EXPECT_EQ(seconds(12.34), "12.3 s");
  EXPECT_EQ(seconds(0.06), "0.1 s");
}

TEST(Format, PrintfConventions) {
  EXPECT_EQ(format("cannot open %s: %s", "a b", "No such file"), "cannot open a b: No such file");
  EXPECT_EQ(format("%llu|%u|%.1f", 18446744073709551615ull, 7u, 2.25),
            "18446744073709551615|7|2.2");
  EXPECT_EQ(format("%s", ""), "");
  // Longer than any internal guess of the length.
  const std::string longText(10000, 'x');
  EXPECT_EQ(format("<%s>", longText.c_str()), "<" + longText + ">");
}

}  // namespace
}  // namespace dulo
