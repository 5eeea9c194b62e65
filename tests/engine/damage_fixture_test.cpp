// The damage fixture itself: the expectations of the alignment tests rest on
// it doing exactly the edit it names.
#include "support/damage_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace dulo::test {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Each damage names offsets in the undamaged bytes, so expected strings can be built from base
// alone. Moving 3 bytes from 2 to 10 lifts out 234 and sets it down in front of the original byte
// 10, the a: 01, 56789, 234, abcdefghij.
TEST(DamageFixture, EditsByProtectedOffsets) {
  const std::string base = "0123456789abcdefghij";
  const std::vector<std::uint8_t> original(base.begin(), base.end());
  struct Case {
    const char* name;
    std::vector<Damage> damages;
    std::string result;
  };
  const Case kCases[] = {
      {"nothing", {}, base},
      {"cut start", {Damage::cut(0, 3)}, "3456789abcdefghij"},
      {"cut end", {Damage::cut(17, 3)}, "0123456789abcdefg"},
      {"insert middle", {Damage::insert(5, 2)}, "01234~~56789abcdefghij"},
      {"append", {Damage::insert(20, 1)}, "0123456789abcdefghij~"},
      {"flip", {Damage::flip(1)}, std::string("0") + char('1' ^ 0x5A) + "23456789abcdefghij"},
      {"move on", {Damage::move(2, 3, 10)}, "0156789234abcdefghij"},
      {"move back", {Damage::move(10, 2, 4)}, "0123ab456789cdefghij"},
      // Positions refer to the original whatever the order of the list.
      {"several",
       {Damage::insert(15, 1), Damage::cut(2, 2), Damage::flip(19)},
       std::string("014567") + "89abcde~fghi" + char('j' ^ 0x5A)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(applyDamage(original, c.damages)), c.result);
  }
  // The input has 20 bytes, so a cut of 5 from 18 would end at 23.
  EXPECT_THROW(applyDamage(original, {Damage::cut(18, 5)}), std::invalid_argument);
  // The first cut takes bytes 2 to 6 and the second lies inside it; overlapping edits are refused,
  // not merged.
  EXPECT_THROW(applyDamage(original, {Damage::cut(2, 5), Damage::cut(4, 1)}),
               std::invalid_argument);
  // The target 4 lies within the moved bytes 2 to 6.
  EXPECT_THROW(applyDamage(original, {Damage::move(2, 5, 4)}), std::invalid_argument);
}

TEST(DamageFixture, EmbeddedContainersStayBehindTheDamagedData) {
  TempDir dir;
  Protection protection;
  protection.embedded = true;
  const ProtectedFile file = protectFile(dir, "data.enc", 16384, protection);
  EXPECT_EQ(file.recoveryPath, file.dataPath);
  file.damage({Damage::cut(0, 100)});
  const std::string bytes = readFile(file.dataPath);
  // Only data is cut: 16384 - 100 = 16284 bytes remain, and the untouched trailer starts right
  // there.
  ASSERT_EQ(bytes.size(), 16384 - 100 + file.trailer.size());
  EXPECT_EQ(bytes.substr(16284), text(file.trailer));
  EXPECT_EQ(bytes.substr(bytes.size() - 32), std::string(32, char(0xAB)));
}

}  // namespace
}  // namespace dulo::test
