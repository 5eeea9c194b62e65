// The repair table through the real program, with containers the codec made:
// every kind of damage a file meets, repaired with the default swap,
// --no-backup, --output and --in-place where that applies, each result
// compared byte for byte with the original and the directory listed
// afterwards; damage beyond the recovery data writes nothing; and an
// interrupt while the damaged blocks are rebuilt leaves the file as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "engine/container/container.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/io/fs.h"
#include "engine/ops/create.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/hold_point.h"
#include "support/program_runner.h"
#include "support/read_only_file.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using test::ProgramResult;
using test::ProgramRunner;

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t B = 4096;
constexpr std::uint64_t kSegment = std::uint64_t{1} << 20;
// Three segments of 256 blocks, the last shorter; level 10 gives 28 recovery
// blocks per full segment.
constexpr std::uint64_t kSize = 2 * kSegment + 600000;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Writes `bytes` as `path` and its container beside it, made by the codec.
void protect(const std::string& path, const Bytes& bytes, std::uint64_t segment = kSegment,
             std::uint32_t level = 10) {
  test::writeFile(path, bytes);
  createRecovery(path, path + ".recovery", fs::baseName(path),
                 Params::choose(bytes.size(), level, segment, B), 2, {}, 2);
}

// Flips a byte in recovery block `i` of segment `s` of the container file.
void damageRecoveryBlock(const std::string& data, std::size_t s, std::uint32_t i) {
  const Pairing pairing = pairingFor(data, data + ".recovery", false);
  const Segment& segment = pairing.container.segments.at(s);
  std::string bytes = test::readFile(data + ".recovery");
  bytes[segment.recoveryOffset + std::uint64_t{i} * segment.blockSize + 11] ^= 0x20;
  test::writeFile(data + ".recovery", bytes);
}

std::vector<Damage> flips(std::initializer_list<std::uint64_t> blocks) {
  std::vector<Damage> damages;
  for (std::uint64_t b : blocks) damages.push_back(Damage::flip(b * B + 17));
  return damages;
}

enum Mode { Swap, NoBackup, Output, InPlace };
const char* const kModeNames[] = {"swap", "--no-backup", "--output", "--in-place"};

struct Kind {
  const char* name;
  std::vector<Damage> damage;
  std::vector<std::pair<std::size_t, std::uint32_t>> recoveryDamage;
  bool inPlace;     // whether --in-place can repair it
  bool repairable;  // false: beyond the recovery data
};

const Kind kKinds[] = {
    {"flipped blocks", flips({0, 3, 300, 301, 600}), {}, true, true},
    {"lost start", {Damage::cut(0, 10000)}, {}, false, true},
    {"lost end", {Damage::cut(kSize - 20000, 20000)}, {}, true, true},
    {"appended junk", {Damage::insert(kSize, 777)}, {}, true, true},
    {"prepended junk", {Damage::insert(0, 333)}, {}, false, true},
    {"middle cut", {Damage::cut(1300000, 5000)}, {}, false, true},
    {"middle insertion", {Damage::insert(1700001, 3000)}, {}, false, true},
    {"recovery blocks only", {}, {{0, 2}, {1, 27}, {2, 0}}, true, true},
    {"flipped blocks and recovery blocks", flips({5, 260}), {{0, 7}, {1, 1}}, true, true},
    {"beyond the recovery data", flips({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}),
     {}, true, false},
};

TEST(RepairTable, EveryKindOfDamageInEveryMode) {
  const Bytes original = test::patternVector(kSize, 5);
  const ProgramRunner runner;
  for (const Kind& kind : kKinds) {
    for (const Mode mode : {Swap, NoBackup, Output, InPlace}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + kModeNames[mode]);
      test::TempDir dir;
      const std::string data = dir.file("data.bin");
      protect(data, original);
      const std::string container = test::readFile(data + ".recovery");
      test::writeFile(data, test::applyDamage(original, kind.damage));
      for (const auto& [s, i] : kind.recoveryDamage) damageRecoveryBlock(data, s, i);
      const std::string damaged = test::readFile(data);
      const std::string damagedContainer = test::readFile(data + ".recovery");

      std::vector<std::string> args{"repair", data};
      if (mode == NoBackup) args.push_back("--no-backup");
      if (mode == Output) args.insert(args.end(), {"--output", dir.file("out.bin")});
      if (mode == InPlace) args.push_back("--in-place");
      const ProgramResult r = runner.run(args);
      const Lines files = test::filesIn(dir.path());

      if (!kind.repairable) {
        EXPECT_EQ(r.exitCode, 7) << r.out;
        EXPECT_NE(r.out.find("The file is damaged beyond what the recovery data can restore.\n"),
                  std::string::npos);
        EXPECT_EQ(files, (Lines{"data.bin", "data.bin.recovery"}));
        EXPECT_TRUE(test::readFile(data) == damaged);
        EXPECT_TRUE(test::readFile(data + ".recovery") == damagedContainer);
        continue;
      }
      if (mode == InPlace && !kind.inPlace) {
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("that cannot be done in place. Run the repair without --in-place."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(files, (Lines{"data.bin", "data.bin.recovery"}));
        EXPECT_TRUE(test::readFile(data) == damaged);
        continue;
      }
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      ASSERT_GE(r.out.size(), 15u);
      EXPECT_EQ(r.out.substr(r.out.size() - 15), "\nCompleted: OK\n");
      const std::string repaired = test::readFile(mode == Output ? dir.file("out.bin") : data);
      EXPECT_TRUE(repaired == text(original));
      // Damaged recovery blocks are made again in the recovery file itself.
      EXPECT_TRUE(test::readFile(data + ".recovery") == container);
      switch (mode) {
        case Swap:
          EXPECT_EQ(files, (Lines{"data.bin", "data.bin.damaged", "data.bin.recovery"}));
          EXPECT_TRUE(test::readFile(data + ".damaged") == damaged);
          break;
        case Output:
          EXPECT_EQ(files, (Lines{"data.bin", "data.bin.recovery", "out.bin"}));
          EXPECT_TRUE(test::readFile(data) == damaged);
          break;
        case NoBackup:
        case InPlace:
          EXPECT_EQ(files, (Lines{"data.bin", "data.bin.recovery"}));
          break;
      }
    }
  }
}

// A repair of an archive that carries its container at its end, followed by
// a 32-byte tail: the archive's bytes, container and tail come back whole.
TEST(RepairTable, EmbeddedContainer) {
  const Bytes original = test::patternVector(kSize, 6);
  test::TempDir dir;
  // An archive as the encryption apps write it: the data, a container flagged
  // as embedded, and a 32-byte tail. This system never embeds containers
  // itself, so the container is made beside a copy of the data and moved in.
  test::writeFile(dir.file("tmp.bin"), original);
  createRecovery(dir.file("tmp.bin"), dir.file("tmp.bin.recovery"), "tmp.bin",
                 Params::choose(kSize, 10, kSegment, B), 2, {}, Container::kFlagEmbedded);
  const std::string container = test::readFile(dir.file("tmp.bin.recovery"));
  fs::remove(dir.file("tmp.bin"));
  fs::remove(dir.file("tmp.bin.recovery"));
  const std::string archive = text(original) + container + std::string(32, '\xA5');
  std::string damaged = archive;
  damaged[3 * B + 1] ^= 1;
  damaged[kSegment + 9] ^= 1;
  damaged[kSize + 64 + 5] ^= 1;  // a recovery block of the embedded container
  const std::string data = dir.file("archive.enc");
  test::writeFile(data, damaged);
  const ProgramRunner runner;
  const ProgramResult r = runner.run({"repair", data});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("The archive's bytes are restored; dulo never decrypts."), std::string::npos);
  EXPECT_TRUE(test::readFile(data) == archive);
  EXPECT_TRUE(test::readFile(data + ".damaged") == damaged);
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{"archive.enc", "archive.enc.damaged"}));
}

// Recovery data on a medium that cannot be written serves a repair of the
// file's blocks: the recovery file is opened for writing only to take
// regenerated recovery blocks.
TEST(RepairTable, ReadOnlyRecoveryData) {
  const Bytes original = test::patternVector(kSize, 9);
  test::TempDir dir;
  const std::string data = dir.file("data.bin");
  protect(data, original);
  test::writeFile(data, test::applyDamage(original, flips({2, 400})));
  test::ReadOnlyFile readOnly(data + ".recovery");
  if (!readOnly.active()) GTEST_SKIP() << "cannot make a file read-only here";
  const ProgramRunner runner;
  const ProgramResult r = runner.run({"repair", "--no-backup", data});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(test::readFile(data) == text(original));
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery"}));
}

// Damaged recovery blocks in recovery data that cannot be written do not stop
// a repair of the file's blocks: the file is repaired, the recovery file stays
// as it was, and a warning says that create renews it. With only recovery
// blocks damaged there is nothing the repair can do, and it says so.
TEST(RepairTable, ReadOnlyRecoveryDataWithDamagedRecoveryBlocks) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    int code;
    std::string said;  // the warning on standard error, or the error on standard output
  };
  const Case kCases[] = {
      {"data blocks too", flips({2, 400}), 0,
       "Warning: data.bin.recovery cannot be written, so its 2 damaged recovery block(s) were not "
       "rewritten - running dulo create again renews them.\n"},
      {"appended junk too", {Damage::insert(kSize, 99)}, 0,
       "Warning: data.bin.recovery cannot be written, so its 2 damaged recovery block(s) were not "
       "rewritten - running dulo create again renews them.\n"},
      {"recovery blocks only", {}, 2,
       "Error: Only recovery blocks are damaged and data.bin.recovery cannot be written - nothing "
       "was changed. Make it writable and run the repair again, or run dulo create again to renew "
       "it.\n"},
  };
  const Bytes original = test::patternVector(kSize, 9);
  const ProgramRunner runner;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const std::string data = dir.file("data.bin");
    protect(data, original);
    test::writeFile(data, test::applyDamage(original, k.damage));
    damageRecoveryBlock(data, 0, 1);
    damageRecoveryBlock(data, 2, 0);
    const std::string damaged = test::readFile(data);
    const std::string container = test::readFile(data + ".recovery");
    test::ReadOnlyFile readOnly(data + ".recovery");
    if (!readOnly.active()) GTEST_SKIP() << "cannot make a file read-only here";
    const ProgramResult r = runner.run({"repair", data});
    EXPECT_EQ(r.exitCode, k.code) << r.out;
    EXPECT_TRUE(test::readFile(data + ".recovery") == container);
    if (k.code == 0) {
      EXPECT_EQ(r.err, k.said);
      ASSERT_GE(r.out.size(), 15u);
      EXPECT_EQ(r.out.substr(r.out.size() - 15), "\nCompleted: OK\n");
      EXPECT_TRUE(test::readFile(data) == text(original));
      EXPECT_TRUE(test::readFile(data + ".damaged") == damaged);
      EXPECT_EQ(test::filesIn(dir.path()),
                (Lines{"data.bin", "data.bin.damaged", "data.bin.recovery"}));
    } else {
      EXPECT_NE(r.out.find(k.said), std::string::npos) << r.out;
      EXPECT_TRUE(test::readFile(data) == damaged);
      EXPECT_EQ(test::filesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery"}));
    }
  }
}

// An interrupt while the damaged blocks are rebuilt: the program says it was
// cancelled, the file is unchanged and no ".repaired.tmp" remains.
TEST(RepairTable, InterruptWhileRebuildingLeavesTheFileAsItWas) {
  // Many small segments, each damaged, rebuilt one after another.
  const std::uint64_t segment = std::uint64_t{1} << 20;
  const std::uint64_t size = 64 * segment;
  const Bytes original = test::patternVector(size, 8);
  test::TempDir dir;
  const std::string data = dir.file("data.bin");
  protect(data, original, segment, 5);
  std::vector<Damage> damage;
  for (std::uint64_t s = 0; s < 64; ++s) damage.push_back(Damage::flip(s * segment + 12345));
  test::writeFile(data, test::applyDamage(original, damage));
  const std::string damaged = test::readFile(data);
  const ProgramRunner runner;
  // Progress is needed to reach the hold at the rebuilding's first report: no
  // -q, one thread.
  test::HoldPoint hold("Rebuilding damaged blocks");
  test::RunningProgram program = runner.start({"repair", "-t", "1", data}, hold.settings(test::kPlainRun));
  ASSERT_TRUE(hold.waitUntilHeld(120000));
  program.sendSignal(SIGINT);
  hold.release(true);
  const ProgramResult r = program.finish();
  EXPECT_EQ(r.exitCode, 2) << r.out;
  ASSERT_GE(r.out.size(), 11u);
  EXPECT_EQ(r.out.substr(r.out.size() - 11), "\nCanceled.\n");
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{"data.bin", "data.bin.recovery"}));
  EXPECT_TRUE(test::readFile(data) == damaged);
}

}  // namespace
}  // namespace dulo
