// Donation from other copies: blocks are taken from the first copy that holds
// them intact, written at their protected positions, and taken off the
// report; copies that cannot be used say why, and a cancellation ends the
// whole donation instead of passing for one copy's reason.
#include "engine/ops/donation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ops/aligned_copy.h"
#include "engine/align/alignment_detection.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/ops/verify.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using test::Protection;
using test::TempDir;

constexpr std::uint64_t B = 4096;
constexpr std::uint64_t P = 5 * 16 * B - 1000;  // five segments of 16 blocks, the last short

// One of the copies a test offers.
struct CopySpec {
  enum Kind { Damaged, Bare, Missing, Folder, Foreign } kind = Damaged;
  std::vector<Damage> damages;  // Damaged: applied to the original
};

struct Expected {
  std::uint64_t blocks;
  const char* note;
  const char* reason;
};

// A damaged file with its container, the repaired copy written from it, and
// the copies beside it.
struct Scene {
  Scene(const std::vector<Damage>& damages, bool embedded = false)
      : file(test::protectFile(dir, "data.bin", P, protection(embedded))) {
    file.damage(damages);
    pairing = resolvePairing(file.dataPath);
    alignment = detectAlignment(pairing, nullptr, false, {}, false, false);
    report = verifyRecovery(pairing, alignment, 1, {});
    const std::uint64_t targetSize =
        P + (embedded ? pairing.containerEnd - pairing.containerStart + pairing.bytesAfter : 0);
    buildAlignedCopy(file.dataPath, target(), alignment, targetSize, "Copying", {});
  }

  static Protection protection(bool embedded) {
    Protection p;
    p.blockSize = B;
    p.segmentSize = 16 * B;
    p.embedded = embedded;
    return p;
  }

  std::string target() const { return dir.file("data.bin.repaired.tmp"); }

  // Writes the copies and returns their paths.
  std::vector<std::string> place(const std::vector<CopySpec>& copies) const {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const std::string path = dir.file("copy" + std::to_string(i) + ".bin");
      switch (copies[i].kind) {
        case CopySpec::Damaged: {
          std::vector<std::uint8_t> bytes = test::applyDamage(file.original, copies[i].damages);
          bytes.insert(bytes.end(), file.trailer.begin(), file.trailer.end());
          test::writeFile(path, bytes);
          break;
        }
        case CopySpec::Bare:  // the data alone, without an embedded container
          test::writeFile(path, file.original);
          break;
        case CopySpec::Missing:
          break;
        case CopySpec::Folder: std::filesystem::create_directory(path); break;
        case CopySpec::Foreign: {
          // A copy with its own embedded container over another length.
          TempDir other;
          const test::ProtectedFile foreign =
              test::protectFile(other, "x.bin", P - B, protection(true), 3);
          fs::copyFile(foreign.dataPath, path, {});
          break;
        }
      }
      paths.push_back(path);
    }
    return paths;
  }

  TempDir dir;
  test::ProtectedFile file;
  Pairing pairing;
  Alignment alignment;
  Report report;
};

std::vector<Damage> flips(std::initializer_list<std::uint64_t> blocks) {
  std::vector<Damage> damages;
  for (std::uint64_t b : blocks) damages.push_back(Damage::flip(b * B + 5));
  return damages;
}

std::uint64_t damagedIn(const Report& report) {
  std::uint64_t n = 0;
  for (const SegmentReport& s : report.segments) n += s.damaged.size();
  return n;
}

TEST(Donation, TakesEachBlockFromTheFirstCopyThatHoldsIt) {
  struct Case {
    const char* name;
    bool embedded;
    std::vector<Damage> damage;  // of the file being repaired
    std::vector<CopySpec> copies;
    std::vector<Expected> expected;
    std::uint64_t left;  // damaged blocks left for the recovery data
  };
  const Case kCases[] = {
      {"not a file", false, flips({3}), {{CopySpec::Missing, {}}, {CopySpec::Folder, {}}},
       {{0, "", "not a file"}, {0, "", "not a file"}}, 1},
      {"damaged in the same place", false, flips({3, 40}), {{CopySpec::Damaged, flips({3, 40})}},
       {{0, "", ""}}, 2},
      {"first copy wins", false, flips({3, 7, 20}),
       {{CopySpec::Damaged, flips({3})}, {CopySpec::Damaged, {}}}, {{2, "", ""}, {1, "", ""}}, 0},
      {"copy lost its start", false, flips({0, 5}), {{CopySpec::Damaged, {Damage::cut(0, 100)}}},
       {{1, "100 B missing at the start", ""}}, 1},
      {"shorter copy", false, flips({2, 40}), {{CopySpec::Damaged, {Damage::cut(100 * 1024, P - 100 * 1024)}}},
       {{1, "219.0 KB missing at the end", ""}}, 1},
      {"embedded, other length", true, flips({3}), {{CopySpec::Foreign, {}}},
       {{0, "", "protects a different length"}}, 1},
      {"embedded, copy without a container", true, flips({3}), {{CopySpec::Bare, {}}},
       {{0, "", "no readable recovery data at the end of copy0.bin"}}, 1},
      {"embedded, good copy", true, flips({3, 70}), {{CopySpec::Damaged, flips({70})}},
       {{1, "", ""}}, 1},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Scene scene(k.damage, k.embedded);
    const std::vector<std::string> paths = scene.place(k.copies);
    const std::vector<Donation> donations =
        donateFromCopies(scene.pairing, scene.target(), scene.report, paths, false, {}, false);
    ASSERT_EQ(donations.size(), k.expected.size());
    std::uint64_t taken = 0;
    for (std::size_t i = 0; i < donations.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(donations[i].path, paths[i]);
      EXPECT_EQ(donations[i].blocks, k.expected[i].blocks);
      EXPECT_EQ(donations[i].note, k.expected[i].note);
      EXPECT_EQ(donations[i].reason, k.expected[i].reason);
      taken += donations[i].blocks;
    }
    EXPECT_EQ(scene.report.damagedBlocks, k.left);
    EXPECT_EQ(damagedIn(scene.report), k.left);
    // The repaired copy, checked from scratch, lacks exactly what is left.
    const Pairing copied = pairingFor(scene.target(), k.embedded ? scene.target() : scene.pairing.containerPath,
                                      k.embedded);
    const Report again = verifyRecovery(copied, Alignment::identity(P), 1, {});
    EXPECT_EQ(again.damagedBlocks, k.left);
    for (std::size_t s = 0; s < again.segments.size(); ++s) {
      EXPECT_EQ(again.segments[s].damaged, scene.report.segments[s].damaged);
    }
  }
}

TEST(Donation, NoCopiesOpensNothing) {
  Scene scene(flips({3}));
  const Report before = scene.report;
  EXPECT_TRUE(donateFromCopies(scene.pairing, scene.dir.file("absent"), scene.report, {}, false, {},
                               false)
                  .empty());
  EXPECT_EQ(scene.report.damagedBlocks, before.damagedBlocks);
  EXPECT_FALSE(fs::exists(scene.dir.file("absent")));
}

// Blocks the damaged file does not hold at all are missing until a copy gives
// them; afterwards the counts and the verdict are worked out again.
TEST(Donation, RecountsMissingBlocksAndTheVerdict) {
  // The last 40 blocks are gone: far more than three recovery blocks per segment rebuild.
  Scene scene({Damage::cut(40 * B, P - 40 * B)});
  ASSERT_FALSE(scene.report.repairable);
  ASSERT_EQ(scene.report.missingBlocks, 40u);
  const std::vector<std::string> paths = scene.place({{CopySpec::Damaged, flips({78})}});
  const std::vector<Donation> donations =
      donateFromCopies(scene.pairing, scene.target(), scene.report, paths, false, {}, false);
  ASSERT_EQ(donations.size(), 1u);
  EXPECT_EQ(donations[0].blocks, 39u);
  EXPECT_EQ(scene.report.damagedBlocks, 1u);
  EXPECT_EQ(scene.report.missingBlocks, 1u);
  EXPECT_EQ(scene.report.affectedSegments, 1u);
  EXPECT_TRUE(scene.report.repairable);
  for (const SegmentReport& s : scene.report.segments) {
    EXPECT_EQ(s.segment, &scene.report.container.segments[&s - scene.report.segments.data()]);
  }
}

// A cancellation while a copy is lined up is no fact about that copy: it ends
// the donation and the repair with it.
TEST(Donation, CancelEndsTheWholeDonation) {
  Scene scene(flips({3}));
  // A cut in the middle cannot be explained without walking the copy. The
  // next copy is not a file, so nothing after the walk would notice the flag.
  const std::vector<std::string> paths =
      scene.place({{CopySpec::Damaged, {Damage::cut(20 * B + 17, 300)}}, {CopySpec::Missing, {}}});
  Cancel::flag() = true;
  EXPECT_THROW(
      donateFromCopies(scene.pairing, scene.target(), scene.report, paths, false, {}, false),
      Cancelled);
  Cancel::flag() = false;
  EXPECT_EQ(scene.report.damagedBlocks, 1u);
}

}  // namespace
}  // namespace dulo
