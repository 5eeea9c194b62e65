// Work names that fit: a name a few bytes short of the file system's limit
// keeps its work files beside it under shorter names, and a final name that
// cannot exist is measured.
#include "engine/io/safe_replace.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/io/fs.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

bool isHexDigits(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Whether `text` holds only whole UTF-8 characters.
bool wholeCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(WorkNames, TheSuffixWhereItFitsAShorterUniqueNameWhereNot) {
  test::TempDir dir;
  const detail::NameLimits limits = detail::nameLimitsIn(dir.path());
  ASSERT_GT(limits.name, 20u);
  const std::string suffix = ".repaired.tmp";
  struct Case {
    const char* label;
    std::string name;
    bool plain;  // the work name is the name and the suffix
  };
  const std::uint64_t room = limits.name - suffix.size();
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
  const Case kCases[] = {
      {"short", "data.bin", true},
      {"exactly fits", std::string(room, 'a'), true},
      {"one over", std::string(room + 1, 'a'), false},
      {"at the limit itself", std::string(limits.name, 'b'), false},
      // Cut where a two-byte character starts one byte before the limit.
      {"two-byte characters", std::string(room - 18, 'x') + accents, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string final = fs::join(dir.path(), c.name);
    const std::string work = workPathFor(final, suffix);
    EXPECT_EQ(workPathFor(final, suffix), work) << "the same name each time";
    if (c.plain) {
      EXPECT_EQ(work, final + suffix);
      continue;
    }
    EXPECT_EQ(fs::parentDir(work), dir.path());
    const std::string base = fs::baseName(work);
    EXPECT_LE(detail::nameLength(base), limits.name);
    ASSERT_GT(base.size(), 17 + suffix.size());
    EXPECT_TRUE(base.ends_with(suffix)) << base;
    const std::string start = base.substr(0, base.size() - suffix.size() - 17);
    const std::string mark = base.substr(start.size(), 17);
    EXPECT_EQ(mark[0], '~') << base;
    EXPECT_TRUE(isHexDigits(mark.substr(1))) << base;
    EXPECT_EQ(c.name.rfind(start, 0), 0u) << "starts like the final name";
    EXPECT_TRUE(wholeCharacters(start)) << "no character cut in two";
    // As long as it may be: one more character would not fit.
    EXPECT_GT(detail::nameLength(start) + 17 + suffix.size() + 2, limits.name);
  }
  // Two long names that differ only past the part kept get different names.
  const std::string a = fs::join(dir.path(), std::string(limits.name - 1, 'c') + "1");
  const std::string b = fs::join(dir.path(), std::string(limits.name - 1, 'c') + "2");
  EXPECT_NE(workPathFor(a, suffix), workPathFor(b, suffix));
}

TEST(WorkNames, NameFitMeasuresTheNameThenThePath) {
  test::TempDir dir;
  const detail::NameLimits limits = detail::nameLimitsIn(dir.path());
  EXPECT_EQ(nameFit(fs::join(dir.path(), std::string(limits.name, 'a'))).excess, 0u);
  const NameFit over = nameFit(fs::join(dir.path(), std::string(limits.name + 3, 'a')));
  EXPECT_EQ(over.excess, 3u);
  EXPECT_EQ(over.limit, limits.name);
  EXPECT_FALSE(over.wholePath);
  if (limits.path == 0) GTEST_SKIP() << "no path limit here";
  // A folder that is not there has the common limits, so a path of any
  // length can be measured without making it.
  std::string folder = fs::join(dir.path(), "gone");
  const detail::NameLimits common = detail::nameLimitsIn(folder);
  while (detail::nameLength(folder) + 200 < common.path)
    folder = fs::join(folder, std::string(150, 'd'));
  const std::uint64_t left = common.path - detail::nameLength(fs::join(folder, ""));
  const std::string exact = fs::join(folder, std::string(left, 'e'));
  EXPECT_EQ(nameFit(exact).excess, 0u);
  const NameFit longer = nameFit(exact + "ee");
  EXPECT_EQ(longer.excess, 2u);
  EXPECT_EQ(longer.limit, common.path);
  EXPECT_TRUE(longer.wholePath);
  // The work name of a final path that just fits is shortened to fit too.
  const std::string work = workPathFor(exact, ".tmp");
  EXPECT_EQ(nameFit(work).excess, 0u) << work;
  EXPECT_EQ(fs::parentDir(work), folder);
}

}  // namespace
}  // namespace dulo
