// Repair through the real program while something else acts on its files,
// each at a hold point of the test build, so that the other party always acts
// at the same moment of the run however fast the machine: a link swapped in
// for the repaired copy, the file written to or replaced while it is
// repaired, a create started against a repair (and the other way round), a
// lock some other program holds, and the container replaced meanwhile. Every
// check compares files byte for byte and lists the folder afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/io/fs.h"
#include "engine/ops/create.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/hold_point.h"
#include "support/program_runner.h"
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
// Three segments, the last shorter.
constexpr std::uint64_t kSize = 2 * kSegment + 600000;
// A hold is a bound against a hang, never a handshake.
constexpr int kHoldMs = 120000;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Writes a container made by the codec for `data` (as it is now) to `to`.
void protectInto(const std::string& data, const std::string& to, std::uint32_t level = 10) {
  createRecovery(data, to, fs::baseName(data),
                 Params::choose(fs::fileSize(data), level, kSegment, B), 2, {}, 2);
}

std::vector<Damage> flips(std::initializer_list<std::uint64_t> blocks) {
  std::vector<Damage> damages;
  for (std::uint64_t b : blocks) damages.push_back(Damage::flip(b * B + 17));
  return damages;
}

// A protected data.bin, damaged as asked, in a folder of its own.
struct Scene {
  explicit Scene(const std::vector<Damage>& damages)
      : original(test::patternVector(kSize, 4)), data(dir.file("data.bin")),
        recovery(data + ".recovery") {
    test::writeFile(data, original);
    protectInto(data, recovery);
    test::writeFile(data, test::applyDamage(original, damages));
    damaged = test::readFile(data);
    container = test::readFile(recovery);
    // A time long past, so that any later write shows in it, however coarse
    // the file system's clock.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    if (::utimensat(AT_FDCWD, data.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat";
  }
  // The names in the folder, sorted; a link is listed as itself.
  Lines files() const {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir;  // first: the names below are made from it
  Bytes original;
  std::string data;
  std::string recovery;
  std::string damaged;
  std::string container;
};

// Writes `bytes` into the file at `path` where it lies, as an editor that
// saves in place does; returns the file's bytes afterwards.
std::string editInPlace(const std::string& path, std::uint64_t at, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                     static_cast<ssize_t>(bytes.size());
  if (fd >= 0) ::close(fd);
  if (!written) ADD_FAILURE() << "cannot edit " << path;
  return test::readFile(path);
}

// Puts a new file under `path`, as a program that saves by renaming does;
// returns its bytes.
std::string renameOver(const std::string& path, const std::string& bytes) {
  test::writeFile(path + ".new", bytes);
  if (::rename((path + ".new").c_str(), path.c_str()) != 0) ADD_FAILURE() << "rename";
  return bytes;
}

std::string tail(const std::string& out, std::size_t n) {
  return out.size() < n ? out : out.substr(out.size() - n);
}

// Another user of a shared folder moves the repaired copy away while it is
// written and plants a link to a file of the repairing user at its name. The
// run writes on through its own handle, so the file the link points at keeps
// every byte, and then stops cleanly: the copy's name no longer stands for the
// copy, and a rename by that name would put the link in the file's place.
// The file stays as it was; the link and the moved copy are the other user's
// and stay where they are.
TEST(RepairRaces, ALinkSwappedInForTheCopyIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
  };
  const Case kCases[] = {
      {"shifted, its damaged blocks from another copy",
       {Damage::insert(0, 10), Damage::flip(3 * B + 5), Damage::flip(300 * B + 5)}},
      {"in place, its damaged blocks from another copy", flips({3, 300})},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene(k.damage);
    const std::string other = scene.dir.file("other.bin");
    test::writeFile(other, scene.original);
    const std::string victim = scene.dir.file("victim");
    test::writeFile(victim, "somebody else's file");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string copy = scene.data + ".repaired.tmp";

    // Progress is needed to reach the hold at the copy's first report: no -q.
    test::HoldPoint hold("Copying");
    const ProgramRunner runner;
    test::RunningProgram program =
        runner.start({"repair", "--from", other, scene.data}, hold.settings(test::kPlainRun));
    ASSERT_TRUE(hold.waitUntilHeld(kHoldMs));
    ASSERT_EQ(::rename(copy.c_str(), scene.dir.file("taken.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), copy.c_str()), 0);
    hold.release(false);
    const ProgramResult r = program.finish();

    EXPECT_EQ(r.exitCode, 2) << r.out;
    const std::string refusal =
        "Error: " + copy + " is no longer the file this run wrote - the file was not replaced.\n";
    EXPECT_EQ(tail(r.out, refusal.size()), refusal) << r.out;
    EXPECT_TRUE(test::readFile(victim) == "somebody else's file");
    struct stat status {};
    ASSERT_EQ(::stat(victim.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(copy.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_TRUE(test::readFile(scene.data) == scene.damaged);
    EXPECT_TRUE(test::readFile(scene.recovery) == scene.container);
    EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery", "data.bin.repaired.tmp",
                                    "other.bin", "taken.tmp", "victim"}));
  }
}

// The file is written to, or another file is put under its name, while it is
// repaired: the lock binds only programs that ask for it. The repair looks
// again before it patches the file in place, before it swaps the copy in and,
// during the swap, before the original's name goes to the copy and once it
// has: whatever the user wrote last is what the file's name holds afterwards,
// the copy is gone, no backup is left, and the run says so.
TEST(RepairRaces, AFileChangedUnderItsRepairKeepsItsNewestBytes) {
  enum Change { Edit, Rename };
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    Lines options;
    const char* at;  // the hold point at which the file changes
    Change change;
  };
  const std::vector<Damage> blocks = flips({3, 300, 600});
  const std::vector<Damage> lostEnd = {Damage::cut(kSize - 20000, 20000)};
  const char* const beforeSwap = "Putting the repaired copy in place";
  const char* const duringSwap = "Swapping in the repaired copy";
  const char* const beforePatch = "Writing the rebuilt blocks";
  const Case kCases[] = {
      {"edited before the swap", blocks, {}, beforeSwap, Edit},
      {"edited before the swap, --no-backup", blocks, {"--no-backup"}, beforeSwap, Edit},
      {"renamed over before the swap", blocks, {}, beforeSwap, Rename},
      {"renamed over before the swap, --no-backup", blocks, {"--no-backup"}, beforeSwap, Rename},
      {"edited during the swap", blocks, {}, duringSwap, Edit},
      {"edited during the swap, --no-backup", blocks, {"--no-backup"}, duringSwap, Edit},
      {"renamed over during the swap", blocks, {}, duringSwap, Rename},
      {"edited before the first patch in place", blocks, {"--in-place"}, beforePatch, Edit},
      {"renamed over before the first patch in place", blocks, {"--in-place"}, beforePatch, Rename},
      {"edited before its length is restored in place", lostEnd, {"--in-place"}, "Repairing", Edit},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene(k.damage);
    Lines args{"repair"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(scene.data);
    test::HoldPoint hold(k.at);
    const ProgramRunner runner;
    test::RunningProgram program = runner.start(args, hold.settings());
    ASSERT_TRUE(hold.waitUntilHeld(kHoldMs));
    const std::string newest = k.change == Edit
                                   ? editInPlace(scene.data, 5000, "the user's latest words")
                                   : renameOver(scene.data, "a new version of the file");
    hold.release(false);
    const ProgramResult r = program.finish();

    EXPECT_EQ(r.exitCode, 2) << r.out;
    const std::string refusal = "Error: " + scene.data +
                                " changed while it was being repaired - nothing was replaced. "
                                "Run the repair again.\n";
    EXPECT_EQ(tail(r.out, refusal.size()), refusal) << r.out;
    EXPECT_TRUE(test::readFile(scene.data) == newest);
    EXPECT_TRUE(test::readFile(scene.recovery) == scene.container);
    EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery"}));
  }
}

// A create of a file that a repair is working on refuses at once, so that it
// never writes recovery data of the damaged file over the container the
// repair needs; a repair of a file that a create is reading refuses the same
// way. Neither can tell who holds the lock, and a lock that some other
// program holds on the file has the same effect: each refusal says so.
TEST(RepairRaces, CreateAndRepairNeverWorkOnOneFileAtOnce) {
  const ProgramRunner runner;
  const std::string createRefusal =
      " is locked by another program (perhaps a dulo repair) - no recovery data was written. Run "
      "create again once it has finished.\n";
  const std::string repairRefusal =
      " is locked by another program (perhaps another dulo repair) - nothing was changed.\n";
  {
    SCOPED_TRACE("a create while a repair runs");
    const Scene scene(flips({3, 300}));
    test::HoldPoint hold("Putting the repaired copy in place");
    test::RunningProgram repair = runner.start({"repair", scene.data}, hold.settings());
    ASSERT_TRUE(hold.waitUntilHeld(kHoldMs));
    const ProgramResult create = runner.run({"create", scene.data});
    EXPECT_EQ(create.exitCode, 2) << create.out;
    EXPECT_EQ(create.out, "Error: " + scene.data + createRefusal);
    EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery", "data.bin.repaired.tmp"}));
    EXPECT_TRUE(test::readFile(scene.recovery) == scene.container);
    hold.release(false);
    const ProgramResult r = repair.finish();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(test::readFile(scene.data) == text(scene.original));
    EXPECT_TRUE(test::readFile(scene.recovery) == scene.container);
  }
  {
    SCOPED_TRACE("a repair while a create runs");
    const Scene scene(flips({3, 300}));
    test::HoldPoint hold("Creating recovery data");
    test::RunningProgram create =
        runner.start({"create", "-t", "2", scene.data}, hold.settings(test::kPlainRun));
    ASSERT_TRUE(hold.waitUntilHeld(kHoldMs));
    const ProgramResult repair = runner.run({"repair", scene.data});
    EXPECT_EQ(repair.exitCode, 2) << repair.out;
    EXPECT_EQ(repair.out, "Error: " + scene.data + repairRefusal);
    EXPECT_TRUE(test::readFile(scene.data) == scene.damaged);
    hold.release(false);
    EXPECT_EQ(create.finish().exitCode, 0);
    EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery"}));
  }
  {
    SCOPED_TRACE("another program's lock");
    const Scene scene(flips({3, 300}));
    const int held = ::open(scene.data.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ProgramResult create = runner.run({"create", scene.data});
    EXPECT_EQ(create.exitCode, 2) << create.out;
    EXPECT_EQ(create.out, "Error: " + scene.data + createRefusal);
    EXPECT_TRUE(test::readFile(scene.recovery) == scene.container);
    // A shared lock, as another create holds, keeps out a repair but no create.
    ASSERT_EQ(::flock(held, LOCK_SH | LOCK_NB), 0);
    const ProgramResult repair = runner.run({"repair", scene.data});
    EXPECT_EQ(repair.exitCode, 2) << repair.out;
    EXPECT_EQ(repair.out, "Error: " + scene.data + repairRefusal);
    EXPECT_EQ(runner.run({"create", scene.data}).exitCode, 0);
    ::close(held);
    EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery"}));
    EXPECT_TRUE(test::readFile(scene.data) == scene.damaged);
  }
}

// Runs the program with `args` until it is held at `at`, puts `replacement`
// under the container's name there, as a program that takes no lock may, and
// lets the run finish into `r`.
void runReplacingContainer(const Scene& scene, const Lines& args, const char* at,
                           const std::string& replacement, const test::RunSettings& base,
                           ProgramResult& r) {
  test::HoldPoint hold(at);
  const ProgramRunner runner;
  test::RunningProgram program = runner.start(args, hold.settings(base));
  ASSERT_TRUE(hold.waitUntilHeld(kHoldMs));
  ASSERT_EQ(::rename(replacement.c_str(), scene.recovery.c_str()), 0);
  hold.release(false);
  r = program.finish();
}

// The run refused for the replaced container, and left the file, the new
// container (`replacementBytes`) and the folder as they were.
void expectContainerRefusal(const Scene& scene, const ProgramResult& r,
                            const std::string& replacementBytes) {
  EXPECT_EQ(r.exitCode, 2) << r.out;
  const std::string refusal = "Error: " + scene.recovery + " changed while " + scene.data +
                              " was being repaired - nothing was replaced. Run the repair "
                              "again.\n";
  EXPECT_EQ(tail(r.out, refusal.size()), refusal) << r.out;
  EXPECT_TRUE(test::readFile(scene.recovery) == replacementBytes);
  EXPECT_TRUE(test::readFile(scene.data) == scene.damaged);
  EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery"}));
}

// The container is replaced while the file is repaired (by a program that
// takes no lock): the repair writes none of its regenerated recovery blocks
// into the new container and does not swap in a copy checked against the old
// one. Both stay as they are, and the run says so.
TEST(RepairRaces, AContainerReplacedUnderARepairIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    bool recoveryBlockDamaged;
    const char* at;
  };
  const Case kCases[] = {
      {"before its recovery blocks are rewritten", {}, true, "Repairing"},
      {"before the swap", flips({3, 300}), false, "Putting the repaired copy in place"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene(k.damage);
    std::string container = scene.container;
    if (k.recoveryBlockDamaged) {
      const Pairing pairing = pairingFor(scene.data, scene.recovery, false);
      container[pairing.container.segments.at(1).recoveryOffset + 11] ^= 0x20;
      test::writeFile(scene.recovery, container);
    }
    // Another shape, so that a block written into it at the old places shows.
    const std::string replacement = scene.dir.file("replacement.recovery");
    protectInto(scene.data, replacement, 20);
    const std::string replacementBytes = test::readFile(replacement);

    ProgramResult r;
    ASSERT_NO_FATAL_FAILURE(
        runReplacingContainer(scene, {"repair", scene.data}, k.at, replacement, {}, r));
    expectContainerRefusal(scene, r, replacementBytes);
  }
}

// The container is replaced while the damage is rebuilt. A repair in place
// refuses before its first byte goes into the file - the length it restores
// or the first rebuilt block - since the patches come from the container the
// run read and cannot be taken back. A repaired copy fails against the new
// container, in the rebuild that reads it or in the check of the result, and
// the run says what happened rather than that the repair failed. Either way
// the file and the new container stay as they are and no work file is left.
TEST(RepairRaces, AContainerReplacedWhileTheDamageIsRebuiltGetsTheSameRefusal) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    Lines options;
    const char* at;
  };
  // Only the last segment is damaged: its rebuild has read all it needs from
  // the container before the first rebuilt block is written.
  const std::vector<Damage> lostEnd = {Damage::cut(kSize - 20000, 20000)};
  const Case kCases[] = {
      {"a repaired copy, while it is rebuilt", flips({3, 300}), {}, "Rebuilding damaged blocks"},
      {"a repaired copy, before its rebuild reads the container", flips({3, 300}), {}, "Repairing"},
      {"a repaired copy, after its rebuild read the container",
       lostEnd,
       {},
       "Writing the rebuilt blocks"},
      {"in place, before the first rebuilt block is written",
       flips({3, 300}),
       {"--in-place"},
       "Writing the rebuilt blocks"},
      {"in place, before its length is restored", lostEnd, {"--in-place"}, "Repairing"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene(k.damage);
    // The recovery data of the damaged file: the repaired one fails against it.
    const std::string replacement = scene.dir.file("replacement.recovery");
    protectInto(scene.data, replacement, 20);
    const std::string replacementBytes = test::readFile(replacement);
    Lines args{"repair"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(scene.data);

    // Progress is needed to reach the hold at the rebuild's report: no -q.
    ProgramResult r;
    ASSERT_NO_FATAL_FAILURE(
        runReplacingContainer(scene, args, k.at, replacement, test::kPlainRun, r));
    expectContainerRefusal(scene, r, replacementBytes);
  }
}

}  // namespace
}  // namespace dulo
