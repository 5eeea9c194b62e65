// A randomized soak of the repair road, bounded in time: random files and
// container shapes, random damage of every kind within what the recovery
// data can rebuild, a repair in a random mode, and a byte-for-byte compare.
// A failure names the seed that reproduces it (DULO_SOAK_SEED).
//
// DULO_SOAK_SECONDS sets how long it runs: a few seconds by default, one
// under the sanitizers, minutes for a local soak.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/align/alignment_detection.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/io/fs.h"
#include "engine/ops/create.h"
#include "engine/ops/verify.h"
#include "support/command_run.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;

double soakSeconds() {
  if (const char* s = std::getenv("DULO_SOAK_SECONDS"); s != nullptr && *s != '\0') {
    return std::atof(s);
  }
  const char* sanitized = std::getenv("DULO_SANITIZED");
  return sanitized != nullptr && *sanitized == '1' ? 1.0 : 4.0;
}

// One random case, made from its seed alone.
struct SoakCase {
  explicit SoakCase(std::uint64_t seed) : random(seed) {
    size = pick(20000, 3000000);
    block = 1024u << pick(0, 3);
    segmentCap = std::uint64_t{65536} << pick(0, 4);
    level = std::uint32_t(pick(5, 25));
    layout = Layout(pick(0, kLayouts - 1));
  }

  std::uint64_t pick(std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  }

  // The one change of where the data lies, if any.
  enum Layout { None, LostStart, LostEnd, Appended, Prepended, MiddleCut, MiddleInsert };
  static constexpr int kLayouts = 7;
  bool fitsInPlace() const { return layout == None || layout == LostEnd || layout == Appended; }

  Damage layoutDamage() {
    const std::uint64_t n = pick(1, 2 * block);
    const std::uint64_t middle = pick(size / 4, size * 3 / 4);
    switch (layout) {
      case LostStart: return Damage::cut(0, n);
      case LostEnd: return Damage::cut(size - n, n);
      case Appended: return Damage::insert(size, n);
      case Prepended: return Damage::insert(0, n);
      case MiddleCut: return Damage::cut(middle, std::min<std::uint64_t>(n, block / 2 + 1));
      case MiddleInsert: return Damage::insert(middle, n);
      case None: break;
    }
    return Damage::flip(0);
  }

  std::mt19937_64 random;
  std::uint64_t size;
  std::uint32_t block;
  std::uint64_t segmentCap;
  std::uint32_t level;
  Layout layout;
};

std::string describe(std::uint64_t seed, const SoakCase& c, const char* mode) {
  return "seed " + std::to_string(seed) + ": " + std::to_string(c.size) + " bytes, blocks of " +
         std::to_string(c.block) + ", segments up to " + std::to_string(c.segmentCap) +
         ", level " + std::to_string(c.level) + ", layout " + std::to_string(c.layout) + ", " +
         mode;
}

// Whether every damaged segment keeps two recovery blocks beyond those its
// damaged blocks need: the codec may want a block or two more than the
// damage, so a repair is only promised within that margin.
bool withinCapacity(const std::string& data) {
  const Pairing pairing = resolvePairing(data);
  const Alignment alignment = detectAlignment(pairing, nullptr, false, {}, false, false);
  const Report report = verifyRecovery(pairing, alignment, 2, {});
  for (const SegmentReport& s : report.segments) {
    if (!s.damaged.empty() && s.damaged.size() + 2 > s.usable) return false;
  }
  return true;
}

// Runs one case; what goes wrong fails the test. False when the damage drawn
// is beyond what the case promises to repair, and nothing was run.
bool soakOnce(std::uint64_t seed) {
  SoakCase c(seed);
  const char* modes[] = {"swap", "--no-backup", "--output", "--in-place"};
  const std::uint64_t mode = c.fitsInPlace() ? c.pick(0, 3) : c.pick(0, 2);
  SCOPED_TRACE(describe(seed, c, modes[mode]));
  test::TempDir dir;
  const std::string data = dir.file("data.bin");
  const std::vector<std::uint8_t> original = test::patternVector(c.size, unsigned(seed));
  test::writeFile(data, original);
  createRecovery(data, data + ".recovery", "data.bin",
                 Params::choose(c.size, c.level, c.segmentCap, c.block), 2, {}, 2);
  const std::string container = test::readFile(data + ".recovery");
  const Pairing pairing = pairingFor(data, data + ".recovery", false);

  // Flipped data and recovery blocks, leaving every segment room for the few
  // blocks a change of layout costs.
  std::vector<Damage> damages;
  // A copy: the flips pushed below move the vector's elements.
  std::optional<Damage> moved;
  if (c.layout != SoakCase::None) {
    moved = c.layoutDamage();
    damages.push_back(*moved);
  }
  std::vector<std::uint64_t> recoveryFlips;  // container file offsets
  for (const Segment& segment : pairing.container.segments) {
    if (segment.recoveryBlocks < 8) continue;
    const std::uint64_t budget = c.pick(0, (segment.recoveryBlocks - 6) / 2);
    std::map<std::uint64_t, bool> used;
    for (std::uint64_t i = 0; i < budget; ++i) {
      const std::uint64_t j = c.pick(0, segment.dataBlocks - 1);
      const std::uint64_t at = segment.offset + j * segment.blockSize +
                               c.pick(0, segment.dataBlockLength(std::uint32_t(j)) - 1);
      // Flips keep clear of a change of layout and of the blocks around it.
      if (moved && at + 2 * c.block >= moved->at &&
          at <= moved->at + moved->length + 2 * c.block) {
        continue;
      }
      if (used[j] || at >= c.size) continue;
      used[j] = true;
      damages.push_back(Damage::flip(at));
    }
    const std::uint64_t spoiled = c.pick(0, (segment.recoveryBlocks - 6) / 2);
    for (std::uint64_t i = 0; i < spoiled; ++i) {
      recoveryFlips.push_back(segment.recoveryOffset + i * segment.blockSize +
                              c.pick(0, segment.blockSize - 1));
    }
  }
  // Something is always damaged: a repair with nothing to do writes nothing.
  if (damages.empty() && recoveryFlips.empty()) {
    damages.push_back(Damage::flip(c.pick(0, c.size - 1)));
  }
  test::writeFile(data, test::applyDamage(original, damages));
  if (!recoveryFlips.empty()) {
    std::string bytes = container;
    for (const std::uint64_t at : recoveryFlips) bytes[at] ^= 0x10;
    test::writeFile(data + ".recovery", bytes);
  }
  if (!withinCapacity(data)) return false;

  Options options = test::request("repair", data);
  options.noBackup = mode == 1;
  if (mode == 2) options.output = dir.file("out.bin");
  options.inPlace = mode == 3;
  const test::Outcome outcome = test::runFlow(options);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.code, 0);
  if (outcome.code != 0) return true;
  const std::string repaired = test::readFile(mode == 2 ? dir.file("out.bin") : data);
  EXPECT_TRUE(repaired == std::string(original.begin(), original.end()));
  EXPECT_TRUE(test::readFile(data + ".recovery") == container);
  EXPECT_FALSE(fs::exists(data + ".repaired.tmp"));
  return true;
}

TEST(RepairSoak, RandomDamageWithinTheRecoveryDataIsRepaired) {
  if (const char* s = std::getenv("DULO_SOAK_SEED"); s != nullptr && *s != '\0') {
    soakOnce(std::strtoull(s, nullptr, 10));
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(soakSeconds());
  std::uint64_t seed = std::random_device{}();
  std::uint64_t tried = 0;
  std::uint64_t runs = 0;
  do {
    if (soakOnce(seed + tried)) ++runs;
    ++tried;
    if (testing::Test::HasFailure()) return;
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_GT(runs, 0u);
  RecordProperty("runs", std::to_string(runs));
}

}  // namespace
}  // namespace dulo
