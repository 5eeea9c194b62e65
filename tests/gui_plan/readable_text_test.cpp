// The window's readable form of engine texts whose bytes need not be UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "gui/readable_text.h"

namespace dulo {
namespace {

TEST(ReadableText, ValidUtf8StaysOtherBytesAreWrittenOut) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain.bin", "plain.bin"},
      {"", ""},
      {"bad\xffname.bin", "bad\\xFFname.bin"},
      {"bad\xfename.bin", "bad\\xFEname.bin"},
      {"Gr\xc3\xbc\xc3\x9f\x65 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "Gr\xc3\xbc\xc3\x9f\x65 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      // A sequence cut short, at the end and before another character.
      {"a\xc3", "a\\xC3"},
      {"\xe6\x97x", "\\xE6\\x97x"},
      // A lone continuation byte; overlong forms; a surrogate; past U+10FFFF.
      {"\x80", "\\x80"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
      // Latin-1 bytes of a name from an older system.
      {"caf\xe9.txt", "caf\\xE9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(readableText(c.text), c.shown);
  }
}

}  // namespace
}  // namespace dulo
