// Files whose names are close to the file system's limit: their work files
// (the container being written, the repaired copy, the checksum file being
// written, the step that sets the original aside) take shorter names beside
// them, are still removed when the run fails, and a final name that cannot
// exist is refused before any work, saying which and by how much.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/container/container.h"
#include "engine/container/params.h"
#include "engine/io/safe_replace.h"
#include "engine/ops/create.h"
#include "support/command_run.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::request;
using test::runFlow;
using Lines = std::vector<std::string>;

constexpr std::uint64_t B = test::kBlock;
constexpr std::uint64_t P = 40 * B - 300;

// A name of `length` bytes (ASCII, so as many characters on Windows).
std::string nameOf(std::size_t length, char letter = 'n') { return std::string(length, letter); }

// The longest name the test folder takes, which the tests count from.
std::size_t limitIn(const test::TempDir& dir) {
  return static_cast<std::size_t>(detail::nameLimitsIn(dir.path()).name);
}

// `name` in `dir`, protected by `recovery` (a name in `dir`), then damaged in
// two blocks; returns the original bytes.
std::string protectAndDamage(const test::TempDir& dir, const std::string& name,
                             const std::string& recovery) {
  const std::vector<std::uint8_t> original = test::patternVector(P, 7);
  test::writeFile(dir.file(name), original);
  createRecovery(dir.file(name), dir.file(recovery), name, Params::choose(P, 10, 16 * B, B), 2, {},
                 Container::kFlagSeparate);
  test::writeFile(dir.file(name), test::applyDamage(original, test::flippedBlocks({3, 30})));
  return std::string(original.begin(), original.end());
}

TEST(LongNames, CreateWritesBesideANameItsWorkNameWouldOverrun) {
  test::TempDir dir;
  // "<name>.recovery" fits, "<name>.recovery.tmp" does not.
  const std::string name = nameOf(limitIn(dir) - 12);
  test::writeFile(dir.file(name), test::patternBytes(P, 3));
  const test::Outcome made = runFlow(request("create", dir.file(name)));
  EXPECT_EQ(made.code, 0) << made.error;
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{name, name + ".recovery"}));
  EXPECT_EQ(runFlow(request("verify", dir.file(name))).code, 0);
}

TEST(LongNames, CreateRefusesARecoveryFileNameThatCannotExist) {
  test::TempDir dir;
  const std::size_t limit = limitIn(dir);
  const std::string name = nameOf(limit - 5);
  test::writeFile(dir.file(name), test::patternBytes(P, 3));
  const std::string unit = nameUnit(4);
  const std::string tail = " is 4 " + unit +
                           " too long for this file system, which takes names of up to " +
                           std::to_string(limit) + " - ";
  test::Outcome refused = runFlow(request("create", dir.file(name)));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.error, "The recovery file name " + name + ".recovery" + tail +
                               "give it a shorter one with --recovery.");
  Options options = request("create", dir.file(name));
  options.recovery = dir.file(nameOf(limit + 4, 'r'));
  refused = runFlow(options);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.error,
            "The recovery file name " + nameOf(limit + 4, 'r') + tail + "choose a shorter one.");
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_EQ(test::filesIn(dir.path()), Lines{name});
}

TEST(LongNames, RepairKeepsItsCopyAndTheBackupStepBesideALongName) {
  enum Mode { Swap, NoBackup, Output };
  struct Case {
    const char* label;
    std::size_t below;  // the name's length below the limit
    Mode mode;
    std::size_t outputBelow;  // --output's name length below the limit
  };
  // 12 below: "<name>.damaged" fits, "<name>.repaired.tmp" does not; 5
  // below: neither fits, so only a repair that keeps no backup can run.
  const Case kCases[] = {
      {"copy name shortened, backup kept", 12, Swap, 0},
      {"copy and backup step shortened", 5, NoBackup, 0},
      {"output copy name shortened", 5, Output, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::size_t limit = limitIn(dir);
    const std::string name = nameOf(limit - c.below);
    const std::string original = protectAndDamage(dir, name, "short.recovery");
    Options options = request("repair", dir.file(name));
    options.recovery = dir.file("short.recovery");
    options.noBackup = c.mode == NoBackup;
    const std::string output = nameOf(limit - c.outputBelow, 'o');
    if (c.mode == Output) options.output = dir.file(output);
    const test::Outcome outcome = runFlow(options);
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    const std::string result = dir.file(c.mode == Output ? output : name);
    EXPECT_TRUE(test::readFile(result) == original);
    Lines expected{name, "short.recovery"};
    if (c.mode == Swap) expected = {name, name + ".damaged", "short.recovery"};
    if (c.mode == Output) expected = {name, output, "short.recovery"};
    EXPECT_EQ(test::filesIn(dir.path()), expected);
  }
}

// A repair stopped once its copy is under way leaves no copy behind under
// the shorter name either.
TEST(LongNames, AStoppedRepairRemovesItsShortenedCopy) {
  for (const bool toOutput : {false, true}) {
    SCOPED_TRACE(toOutput ? "--output" : "swap");
    test::TempDir dir;
    const std::size_t limit = limitIn(dir);
    const std::string name = nameOf(limit - 12);
    protectAndDamage(dir, name, "short.recovery");
    const std::string damaged = test::readFile(dir.file(name));
    Options options = request("repair", dir.file(name));
    options.recovery = dir.file("short.recovery");
    if (toOutput) options.output = dir.file(nameOf(limit - 3, 'o'));
    test::HookedSink sink;
    sink.onLine = test::onLineStarting("Writing the repaired copy", [] { Cancel::flag() = true; });
    const test::Outcome outcome = runFlow(options, sink);
    EXPECT_EQ(outcome.error, "canceled");
    EXPECT_EQ(test::filesIn(dir.path()), (Lines{name, "short.recovery"}));
    EXPECT_EQ(test::readFile(dir.file(name)), damaged);
  }
}

TEST(LongNames, RepairRefusesFinalNamesThatCannotExist) {
  test::TempDir dir;
  const std::size_t limit = limitIn(dir);
  const std::string name = nameOf(limit - 5);
  const std::string damaged = protectAndDamage(dir, name, "short.recovery");
  const std::string tail =
      " too long for this file system, which takes names of up to " + std::to_string(limit) + " - ";
  Options options = request("repair", dir.file(name));
  options.recovery = dir.file("short.recovery");
  test::Outcome refused = runFlow(options);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.error, "The backup name " + name + ".damaged is 3 " + nameUnit(3) + tail +
                               "repair with --no-backup, --output or --in-place, or give the file "
                               "a shorter name first.");
  EXPECT_TRUE(refused.lines.empty()) << "refused before the file is read";
  options.output = dir.file(nameOf(limit + 1, 'o'));
  refused = runFlow(options);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.error, "The --output name " + nameOf(limit + 1, 'o') + " is 1 " + nameUnit(1) +
                               tail + "choose a shorter one.");
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{name, "short.recovery"}));
  // A file that is not there is reported as missing, whatever its backup
  // would have been called.
  const test::Outcome missing = runFlow(request("repair", dir.file(nameOf(limit - 2, 'x'))));
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.error, "File not found: " + dir.file(nameOf(limit - 2, 'x')));
}

TEST(LongNames, HashWritesASidecarBesideALongName) {
  test::TempDir dir;
  // "<name>.sha256" fits, "<name>.sha256.tmp" does not.
  const std::string name = nameOf(limitIn(dir) - 9);
  test::writeFile(dir.file(name), test::patternBytes(5000, 4));
  Options options = request("hash", dir.file(name));
  options.write = true;
  const test::Outcome written = runFlow(options);
  EXPECT_EQ(written.code, 0) << written.error;
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{name, name + ".sha256"}));
  options.write = false;
  options.check = true;
  EXPECT_EQ(runFlow(options).code, 0);
}

// A sidecar whose own name cannot exist is refused before its file is read,
// not after the hashing; a file before it still gets its sidecar.
TEST(LongNames, HashRefusesASidecarNameThatCannotExist) {
  test::TempDir dir;
  const std::size_t limit = limitIn(dir);
  const std::string name = nameOf(limit - 5);
  test::writeFile(dir.file(name), test::patternBytes(5000, 4));
  test::writeFile(dir.file("short.bin"), test::patternBytes(5000, 5));
  Options options = request("hash", dir.file("short.bin"));
  options.files = {dir.file(name)};
  options.write = true;
  const test::Outcome refused = runFlow(options);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.error, "The checksum file name " + name + ".sha256 is 2 " + nameUnit(2) +
                               " too long for this file system, which takes names of up to " +
                               std::to_string(limit) + " - give the file a shorter name first.");
  ASSERT_EQ(refused.lines.size(), 2u) << "the first file's digest and sidecar only";
  EXPECT_EQ(refused.lines[1], "  -> " + dir.file("short.bin.sha256"));
  EXPECT_EQ(test::filesIn(dir.path()), (Lines{name, "short.bin", "short.bin.sha256"}));
}

}  // namespace
}  // namespace dulo
