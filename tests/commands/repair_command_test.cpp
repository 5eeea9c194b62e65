// The repair flow without the codec: files whose extent alone is wrong,
// donation that supplies every damaged block, the refusals, and the decisions
// that keep a repair from losing data or passing a failure for success - each
// checked by comparing files byte for byte and listing the directory.
// Faults are injected through the sink: a hook that cancels the run or
// disturbs a file when the flow reaches a known line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/checksum/crc32.h"
#include "engine/container/container.h"
#include "engine/container/params.h"
#include "engine/io/fs.h"
#include "engine/io/little_endian.h"
#include "engine/io/safe_replace.h"
#include "engine/ops/create.h"
#include "support/command_run.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/program_runner.h"
#include "support/read_only_file.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::Damage;
using test::request;
using test::runFlow;

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t B = test::kBlock;
constexpr std::uint64_t P = test::kProtected;
const char* const kHeader =
    "Recovery data: 5%, 5 segment(s), blocks of 4.0 KB, protects 319.0 KB  [2 threads]";
const char* const kDone = "\nCompleted: OK";

test::Protection protection(bool embedded = false) { return test::smallProtection(5, embedded); }


std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A protected data.bin damaged as asked, with what the tests compare against.
struct Scene {
  explicit Scene(const std::vector<Damage>& damages, bool embedded = false)
      : file(test::protectFile(dir, "data.bin", P, protection(embedded))) {
    file.damage(damages);
    damaged = test::readFile(file.dataPath);
    container = test::readFile(file.recoveryPath);
    original = text(file.original) + text(file.trailer);
  }
  std::string path(const std::string& name) const { return dir.file(name); }
  Lines files() const { return test::filesIn(dir.path()); }
  // A copy of the original with `damages`, for --from.
  std::string copy(const std::string& name, const std::vector<Damage>& damages) const {
    Bytes bytes = test::applyDamage(file.original, damages);
    bytes.insert(bytes.end(), file.trailer.begin(), file.trailer.end());
    test::writeFile(path(name), bytes);
    return path(name);
  }

  test::TempDir dir;
  test::ProtectedFile file;
  std::string damaged;
  std::string container;
  std::string original;
};

#ifndef _WIN32
// A socket in the file system, as a server leaves it behind.
void makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}
#endif

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RepairCommand, RestoresTheExtentOfAFileWithNothingDamaged) {
  const std::string appended =
      "Alignment: 10 B of extra data after the protected region (worked out from the file's own "
      "blocks)";
  const std::string prepended =
      "Alignment: 10 B of extra data before the protected region (worked out from the file's own "
      "blocks)";
  const std::string noBlock =
      "No block is damaged - only the file's extent is wrong; restoring it to the protected data.";
  const std::string writing = "Writing the repaired copy: data.bin.repaired.tmp (319.0 KB) ...";
  enum Mode { Swap, NoBackup, Output, InPlace };
  struct Case {
    const char* name;
    Damage damage;
    Mode mode;
    Lines tail;  // after the alignment and result lines
    Lines files;
  };
  const Case kCases[] = {
      {"appended, swap", Damage::insert(P, 10), Swap,
       {noBlock, writing, "Repaired 0 block(s). The damaged original was kept as data.bin.damaged.", kDone},
       {"data.bin", "data.bin.damaged", "data.bin.recovery"}},
      {"appended, no backup", Damage::insert(P, 10), NoBackup,
       {noBlock, writing, "Repaired 0 block(s).", kDone}, {"data.bin", "data.bin.recovery"}},
      {"appended, output", Damage::insert(P, 10), Output,
       {noBlock, "Writing the repaired copy: out.bin (319.0 KB) ...", "Repaired 0 block(s) -> OUT", kDone},
       {"data.bin", "data.bin.recovery", "out.bin"}},
      {"appended, in place", Damage::insert(P, 10), InPlace,
       {noBlock, "File length restored to 319.0 KB.", "Repaired 0 block(s) in place.", kDone},
       {"data.bin", "data.bin.recovery"}},
      {"prepended, swap", Damage::insert(0, 10), Swap,
       {noBlock, writing, "Repaired 0 block(s). The damaged original was kept as data.bin.damaged.", kDone},
       {"data.bin", "data.bin.damaged", "data.bin.recovery"}},
      {"prepended, output", Damage::insert(0, 10), Output,
       {noBlock, "Writing the repaired copy: out.bin (319.0 KB) ...", "Repaired 0 block(s) -> OUT", kDone},
       {"data.bin", "data.bin.recovery", "out.bin"}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene({k.damage});
    Options options = request("repair", scene.file.dataPath);
    options.noBackup = k.mode == NoBackup;
    options.inPlace = k.mode == InPlace;
    if (k.mode == Output) options.output = scene.path("out.bin");
    const test::Outcome outcome = runFlow(options);
    const bool atEnd = k.damage.at == P;
    Lines expected{"File: " + scene.file.dataPath + " (319.0 KB)", kHeader,
                   atEnd ? appended : prepended,
                   "Result: the data is intact but the file does not match the protected region (10 "
                   "B of extra data " +
                       std::string(atEnd ? "after" : "before") + " the protected region)"};
    for (std::string line : k.tail) {
      if (line == "Repaired 0 block(s) -> OUT") line = "Repaired 0 block(s) -> " + scene.path("out.bin");
      expected.push_back(line);
    }
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.lines, expected);
    EXPECT_EQ(scene.files(), k.files);
    const std::string repaired = k.mode == Output ? scene.path("out.bin") : scene.file.dataPath;
    EXPECT_TRUE(test::readFile(repaired) == scene.original);
    if (k.mode == Output) {
      EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.damaged);
    }
    if (k.mode == Swap) {
      EXPECT_TRUE(test::readFile(scene.path("data.bin.damaged")) == scene.damaged);
    }
    EXPECT_TRUE(test::readFile(scene.file.recoveryPath) == scene.container);
  }
}

TEST(RepairCommand, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    std::function<void(Options&, const Scene&)> setUp;
    int code;
    std::string message;  // a refusal's message, or the last line of an early end
  };
  const std::string cannotMove =
      ", so every byte after it has to move - that cannot be done in place. Run the repair "
      "without --in-place.";
  const Case kCases[] = {
      {"in place with output", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) {
         o.inPlace = true;
         o.output = s.path("out.bin");
       },
       1, "--in-place and --output exclude each other."},
      {"output is the file", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) { o.output = s.file.dataPath; }, 1,
       "--output names the file being repaired - the repaired copy needs a file of its own."},
      {"output is the file under another name", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) {
         std::filesystem::create_hard_link(s.file.dataPath, s.path("link.bin"));
         o.output = s.path("link.bin");
       },
       1, "--output names the file being repaired - the repaired copy needs a file of its own."},
      {"output is the recovery file", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) { o.output = s.file.recoveryPath; }, 1,
       "--output names its recovery data - the repaired copy needs a file of its own."},
      {"output is a from copy", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) {
         o.from = {s.copy("copy.bin", {})};
         o.output = s.path("copy.bin");
       },
       1, "--output names a --from copy - the repaired copy needs a file of its own."},
#ifndef _WIN32
      // A file put in place of any of these would destroy it; as root, a
      // link to the null device would make the system lose that device.
      {"output is a FIFO", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) {
         ASSERT_EQ(::mkfifo(s.path("fifo").c_str(), 0600), 0);
         o.output = s.path("fifo");
       },
       1, "--output names a FIFO ({dir}/fifo) - dulo writes regular files only."},
      {"output is a link to a device", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) {
         ASSERT_EQ(::symlink("/dev/null", s.path("null").c_str()), 0);
         o.output = s.path("null");
       },
       1, "--output names a character device ({dir}/null) - dulo writes regular files only."},
      {"output is a socket", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) {
         makeSocket(s.path("socket"));
         o.output = s.path("socket");
       },
       1, "--output names a socket ({dir}/socket) - dulo writes regular files only."},
      // The swap clears the backup's name first: a FIFO or a device there
      // would be lost.
      {"the backup name is a FIFO", test::flippedBlocks({3}),
       [](Options&, const Scene& s) {
         ASSERT_EQ(::mkfifo(s.path("data.bin.damaged").c_str(), 0600), 0);
       },
       1, "{data}.damaged is a FIFO - dulo writes regular files only."},
#endif
      // A folder there would stop the repair only after all of its work.
      {"the backup name is a folder", test::flippedBlocks({3}),
       [](Options&, const Scene& s) {
         std::filesystem::create_directory(s.path("data.bin.damaged"));
       },
       1, "{data}.damaged is a folder - dulo writes regular files only."},
      {"the name the original steps aside to is a folder", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) {
         o.noBackup = true;
         std::filesystem::create_directory(s.path("data.bin.damaged"));
       },
       1, "{data}.damaged is a folder - dulo writes regular files only."},
      {"output is a folder", test::flippedBlocks({3}),
       [](Options& o, const Scene& s) { o.output = s.dir.path(); }, 1,
       "--output names a folder ({dir}) - dulo writes regular files only."},
      {"in place with a moved start",
       {Damage::cut(0, 100)},
       [](Options& o, const Scene&) { o.inPlace = true; },
       1,
       "100 B of the file's start is missing" + cannotMove},
      {"in place with extra bytes at the start",
       {Damage::insert(0, 10)},
       [](Options& o, const Scene&) { o.inPlace = true; },
       1,
       "10 B of the file's start is missing" + cannotMove},
      {"in place with a middle cut",
       {Damage::cut(20 * B + 17, 300)},
       [](Options& o, const Scene&) { o.inPlace = true; },
       1,
       "300 B was cut out of the middle of the file" + cannotMove},
      {"no pad",
       {Damage::insert(P, 10)},
       [](Options& o, const Scene&) { o.noPad = true; },
       2,
       "The file does not cover the protected data and --no-pad was given - nothing was "
       "changed."},
      {"intact", {}, [](Options&, const Scene&) {}, 0, "Nothing to repair."},
      {"beyond repair", test::flippedBlocks({16, 17, 18, 19}), [](Options&, const Scene&) {}, 7,
       "The file is damaged beyond what the recovery data can restore."},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene(k.damage);
    Options options = request("repair", scene.file.dataPath);
    k.setUp(options, scene);
    const Lines before = scene.files();
    const test::Outcome outcome = runFlow(options);
    EXPECT_EQ(outcome.code, k.code);
    std::string message = k.message;
    if (const std::size_t at = message.find("{dir}"); at != std::string::npos) {
      message.replace(at, 5, scene.dir.path());
    }
    // The file itself, as the repair names it: every link followed.
    if (const std::size_t at = message.find("{data}"); at != std::string::npos) {
      message.replace(at, 6, resolvedPath(scene.file.dataPath));
    }
    if (k.code == 1 || k.code == 2) {
      EXPECT_EQ(outcome.error, message);
    } else {
      ASSERT_FALSE(outcome.lines.empty());
      EXPECT_EQ(outcome.lines.back(), message);
    }
    // Usage errors about the output or a name the repair would use come
    // before anything is read.
    if (k.message.rfind("--", 0) == 0 || k.message.rfind("{data}", 0) == 0) {
      EXPECT_TRUE(outcome.lines.empty());
    }
    EXPECT_EQ(scene.files(), before);
    EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.damaged);
    EXPECT_TRUE(test::readFile(scene.file.recoveryPath) == scene.container);
  }
}

// Anyone can reseal a trail. One that claims a terabyte beyond what its
// segments cover must not make the repair pad the file out to it.
TEST(RepairCommand, ATrailClaimingMoreThanItsSegmentsIsRefused) {
  const Scene scene(test::flippedBlocks({3}));
  std::string container = scene.container;
  auto* trail = reinterpret_cast<std::uint8_t*>(container.data() + container.size() - 88);
  putU64(trail + 24, std::uint64_t{1} << 40);
  putU32(trail + 72, crc32(trail, 72, 0));
  test::writeFile(scene.file.recoveryPath, container);
  const Lines before = scene.files();
  for (const char* word : {"repair", "verify"}) {
    SCOPED_TRACE(word);
    const test::Outcome outcome = runFlow(request(word, scene.file.dataPath));
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.error, "recovery layout mismatch");
    EXPECT_EQ(scene.files(), before);
    EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.damaged);
  }
}

// An embedded container whose data part is not the protected size: a patch
// in place would land in the container, and restoring the length would cut
// off what follows it.
TEST(RepairCommand, InPlaceOnEmbeddedDataOfAnotherLength) {
  const Scene scene({Damage::insert(P, 100)}, true);
  Options options = request("repair", scene.file.dataPath);
  options.inPlace = true;
  options.shiftSet = true;  // --shift 0: the data is taken to start at the start
  const test::Outcome outcome = runFlow(options);
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.error,
            "The data before the embedded recovery data is 319.1 KB, not the protected 319.0 KB, "
            "so a patch could overwrite the recovery data or cut off what follows it. Run the "
            "repair without --in-place.");
  EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.damaged);
  EXPECT_EQ(scene.files(), (Lines{"data.bin"}));
}

// The repaired copy of an embedded container has the container right after
// the protected data, wherever the data part ended in the damaged file.
TEST(RepairCommand, EmbeddedContainerFollowsTheProtectedData) {
  const Scene scene({Damage::insert(P, 100)}, true);
  Options options = request("repair", scene.file.dataPath);
  options.shiftSet = true;
  const test::Outcome outcome = runFlow(options);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.code, 0);
  ASSERT_GE(outcome.lines.size(), 3u);
  EXPECT_EQ(outcome.lines[outcome.lines.size() - 2],
            "The archive's bytes are restored; dulo never decrypts. Open it with its password - "
            "the app's own integrity check confirms the repair.");
  EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.original);
  EXPECT_TRUE(test::readFile(scene.path("data.bin.damaged")) == scene.damaged);
  EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.damaged"}));
}

TEST(RepairCommand, DonationFromOtherCopies) {
  const Lines verifyLines{
      "  segment 0: 4 damaged block(s) of 16, 3 of 3 recovery blocks usable -> NOT repairable",
      "Result: DAMAGED - 4 block(s) in 1 segment(s), NOT repairable",
      "Repairing 4 damaged block(s) in 1 segment(s)  [2 threads]",
      "Writing the repaired copy: data.bin.repaired.tmp (319.0 KB) ..."};
  struct Case {
    const char* name;
    std::vector<std::string> copies;  // "-" a copy that does not exist, else its damaged blocks' segment
    Lines tail;
    Lines warnings;
    std::string error;
  };
  const Case kCases[] = {
      // The copy lacks four blocks of another segment: neither could be repaired alone.
      {"other place", {"other"},
       {"  copy0.bin: 4 block(s)",
        "Took 4 of 4 damaged block(s) from the other copy; 0 left for the recovery data.",
        "Repaired 4 block(s). The damaged original was kept as data.bin.damaged.", kDone},
       {}, ""},
      {"a missing copy first", {"-", "other"},
       {"  copy1.bin: 4 block(s)",
        "Took 4 of 4 damaged block(s) from the other copies; 0 left for the recovery data.",
        "Repaired 4 block(s). The damaged original was kept as data.bin.damaged.", kDone},
       {"copy0.bin cannot be used: not a file"}, ""},
      {"same place", {"same"},
       {"  copy0.bin: 0 block(s)",
        "Took 0 of 4 damaged block(s) from the other copy; 4 left for the recovery data."},
       {}, "Even with the other copies, more is damaged than the recovery data can restore."},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene(test::flippedBlocks({0, 1, 2, 3}));
    Options options = request("repair", scene.file.dataPath);
    for (std::size_t i = 0; i < k.copies.size(); ++i) {
      const std::string name = "copy" + std::to_string(i) + ".bin";
      if (k.copies[i] == "-") {
        options.from.push_back(scene.path(name));
      } else {
        options.from.push_back(
            scene.copy(name, k.copies[i] == "same" ? test::flippedBlocks({0, 1, 2, 3}) : test::flippedBlocks({16, 17, 18, 19})));
      }
    }
    const Lines before = scene.files();
    const test::Outcome outcome = runFlow(options);
    EXPECT_EQ(outcome.error, k.error);
    EXPECT_EQ(outcome.code, k.error.empty() ? 0 : 2);
    EXPECT_EQ(outcome.lines,
              concat(concat({"File: " + scene.file.dataPath + " (319.0 KB)", kHeader}, verifyLines),
                     k.tail));
    EXPECT_EQ(outcome.warnings, k.warnings);
    if (k.error.empty()) {
      EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.original);
      EXPECT_TRUE(test::readFile(scene.path("data.bin.damaged")) == scene.damaged);
    } else {
      // Nothing is left behind, and the file is as it was.
      EXPECT_EQ(scene.files(), before);
      EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.damaged);
    }
  }
}

// A run that fails or is cancelled after the copy step leaves no copy behind
// and the damaged file as it was; a copy that fails verification from scratch
// never takes the file's place nor the name chosen with --output; a file
// patched in place that still fails says so. The disturbed file keeps its
// length and modification time, so that only the verification can tell.
TEST(RepairCommand, FailuresAfterTheCopyStepLeaveNothingBehind) {
  enum Mode { Swap, Output, InPlace };
  struct Case {
    const char* name;
    Mode mode;
    const char* at;   // the line at which the hook acts
    bool cancel;      // cancel, or else change a block that verified as good
    std::string error;
  };
  const Case kCases[] = {
      {"cancel while copying", Swap, "Writing the repaired copy", true, "canceled"},
      {"cancel while copying to an output", Output, "Writing the repaired copy", true, "canceled"},
      {"copy fails verification", Swap, "Writing the repaired copy", false,
       "Repair failed verification - the file was not replaced."},
      {"output fails verification", Output, "Writing the repaired copy", false,
       "Repair failed verification - the file was not replaced."},
      {"patched in place, still failing", InPlace, "No block is damaged", false,
       "Repair failed verification - the file was patched in place and still fails "
       "verification."},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene({Damage::insert(P, 10)});
    Options options = request("repair", scene.file.dataPath);
    if (k.mode == Output) options.output = scene.path("out.bin");
    options.inPlace = k.mode == InPlace;
    std::string disturbed = scene.damaged;
    disturbed[5 * B + 1] ^= 1;
    // Whole seconds, which every file system keeps exactly.
    const auto time = std::chrono::floor<std::chrono::seconds>(
        std::filesystem::last_write_time(scene.file.dataPath) - std::chrono::hours(1));
    std::filesystem::last_write_time(scene.file.dataPath, time);
    test::HookedSink sink;
    sink.onLine = test::onLineStarting(k.at, [&] {
      if (k.cancel) {
        Cancel::flag() = true;
      } else {
        test::writeFile(scene.file.dataPath, disturbed);
        std::filesystem::last_write_time(scene.file.dataPath, time);
      }
    });
    const test::Outcome outcome = runFlow(options, sink);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.error, k.error);
    EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery"}));
    if (k.mode == InPlace) continue;  // the file was patched, as asked
    EXPECT_TRUE(test::readFile(scene.file.dataPath) == (k.cancel ? scene.damaged : disturbed));
  }
}

// While the copy for --output is checked from scratch it is still under its
// temporary name: the name the user chose never holds an unverified file.
TEST(RepairCommand, OutputNameAppearsOnlyAfterTheCheck) {
  const Scene scene({Damage::insert(0, 10)});
  Options options = request("repair", scene.file.dataPath);
  options.output = scene.path("out.bin");
  options.quiet = false;  // the check is seen through its progress
  test::HookedSink sink;
  int checks = 0;
  sink.onProgress = [&](const char* label, std::uint64_t, std::uint64_t) {
    if (std::string(label) != "Verifying the repaired file") return;
    ++checks;
    EXPECT_FALSE(fs::exists(scene.path("out.bin")));
    EXPECT_TRUE(fs::exists(scene.path("out.bin.repaired.tmp")));
  };
  const test::Outcome outcome = runFlow(options, sink);
  EXPECT_EQ(outcome.code, 0) << outcome.error;
  EXPECT_GT(checks, 0);
  EXPECT_TRUE(test::readFile(scene.path("out.bin")) == scene.original);
  EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery", "out.bin"}));
}

// Only what is not a regular file is refused as --output: a link to one,
// and a file that is there already, are written as before.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, RepairCommand, AnOutputLinkToAFileOrAnOldFileIsWritten, "symbolic links")
#else
TEST(RepairCommand, AnOutputLinkToAFileOrAnOldFileIsWritten) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "old file");
    const Scene scene({Damage::insert(0, 10)});
    test::writeFile(scene.path("old.bin"), "old");
    if (link) {
      ASSERT_EQ(::symlink("old.bin", scene.path("out.bin").c_str()), 0);
    }
    Options options = request("repair", scene.file.dataPath);
    options.output = scene.path(link ? "out.bin" : "old.bin");
    const test::Outcome outcome = runFlow(options);
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_TRUE(test::readFile(options.output) == scene.original);
  }
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, RepairCommand, KeepsThePermissionBitsOfTheDamagedFile,
                  "POSIX permission bits")
#else
TEST(RepairCommand, KeepsThePermissionBitsOfTheDamagedFile) {
  for (const mode_t mode : {mode_t(0600), mode_t(0755)}) {
    for (const bool toOutput : {false, true}) {
      const Scene scene({Damage::insert(0, 10)});
      ASSERT_EQ(::chmod(scene.file.dataPath.c_str(), mode), 0);
      Options options = request("repair", scene.file.dataPath);
      if (toOutput) options.output = scene.path("out.bin");
      ASSERT_EQ(runFlow(options).code, 0);
      struct stat status {};
      ASSERT_EQ(::stat((toOutput ? scene.path("out.bin") : scene.file.dataPath).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, mode) << toOutput;
    }
  }
}
#endif

// A repaired set-id program never runs with more rights than the damaged one
// did. Root hands the copy to the file's owner and group before the bits go
// on, as cp -p does; a user who cannot (the file belongs to somebody else)
// gets the file without its set-user-id and set-group-id bits. The owner
// here is a user id without a name.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, RepairCommand, ASetIdFileKeepsItsOwnersOrLosesItsSetIdBits,
                  "POSIX owners and set-id bits")
#else
TEST(RepairCommand, ASetIdFileKeepsItsOwnersOrLosesItsSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  constexpr uid_t kOwner = 4242;
  constexpr gid_t kGroup = 4343;
  struct Case {
    const char* name;
    bool asRoot;
    bool toOutput;
    uid_t owner;  // of the repaired file; kOwner, or the repairing user
    mode_t mode;
  };
  const Case kCases[] = {
      {"root, swap", true, false, kOwner, 06755},
      {"root, output", true, true, kOwner, 06755},
      {"another user, swap", false, false, 65534, 0755},
      {"another user, output", false, true, 65534, 0755},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene({Damage::insert(0, 10)});
    // A shared folder that anyone may write in, the file set-id and another
    // user's.
    ASSERT_EQ(::chmod(scene.dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chown(scene.file.dataPath.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(scene.file.dataPath.c_str(), 06755), 0);
    Options options = request("repair", scene.file.dataPath);
    if (k.toOutput) options.output = scene.path("out.bin");
    test::TempDir elsewhere;
    std::unique_ptr<test::Unprivileged> user;
    if (!k.asRoot) {
      user = std::make_unique<test::Unprivileged>(elsewhere.path());
      if (!user->active()) GTEST_SKIP() << "cannot run as an ordinary user here";
    }
    const test::Outcome outcome = runFlow(options);
    user.reset();
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.code, 0);
    const std::string result = k.toOutput ? scene.path("out.bin") : scene.file.dataPath;
    EXPECT_TRUE(test::readFile(result) == scene.original);
    struct stat status {};
    ASSERT_EQ(::stat(result.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, k.owner);
    if (k.asRoot) {
      EXPECT_EQ(status.st_gid, kGroup);
    }
    EXPECT_EQ(status.st_mode & 07777, k.mode);
  }
}
#endif

// A read-only file is repaired like any other: the copy stays writable while
// it is built and rebuilt, and takes the file's bits just before it takes its
// place or the name chosen with --output. Run as an ordinary user, whom the
// bits stop.
TEST(RepairCommand, ARepairedReadOnlyFileStaysReadOnly) {
  for (const bool toOutput : {false, true}) {
    SCOPED_TRACE(toOutput ? "--output" : "swap");
    test::TempDir dir;
    const std::string data = dir.file("data.bin");
    const Bytes original = test::patternVector(P, 3);
    test::writeFile(data, original);
    createRecovery(data, data + ".recovery", "data.bin", Params::choose(P, 10, 16 * B, B), 2, {},
                   Container::kFlagSeparate);
    test::writeFile(data, test::applyDamage(original, test::flippedBlocks({3, 40})));
    ASSERT_EQ(::chmod(data.c_str(), 0444), 0);
    const test::Unprivileged user(dir.path());
    if (!user.active()) GTEST_SKIP() << "cannot run as an ordinary user here";
    Options options = request("repair", data);
    if (toOutput) options.output = dir.file("out.bin");
    const test::Outcome outcome = runFlow(options);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.code, 0);
    const std::string result = toOutput ? dir.file("out.bin") : data;
    EXPECT_TRUE(test::readFile(result) == text(original));
    struct stat status {};
    ASSERT_EQ(::stat(result.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
  }
}

// A copy whose name is taken over while it is checked never takes the file's
// place: the file keeps its name and its bytes, and what took the copy's name
// is left alone.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, RepairCommand, ACopyWhoseNameWasTakenOverIsNotSwappedIn,
                  "a file the run holds open cannot be removed and its name taken there")
#else
TEST(RepairCommand, ACopyWhoseNameWasTakenOverIsNotSwappedIn) {
  for (const bool toOutput : {false, true}) {
    SCOPED_TRACE(toOutput ? "--output" : "swap");
    const Scene scene({Damage::insert(0, 10)});
    Options options = request("repair", scene.file.dataPath);
    if (toOutput) options.output = scene.path("out.bin");
    options.quiet = false;  // the check is seen through its progress
    const std::string copy =
        (toOutput ? scene.path("out.bin") : scene.file.dataPath) + ".repaired.tmp";
    test::HookedSink sink;
    bool swapped = false;
    // Once the check has read everything (its last report), before the swap.
    sink.onProgress = [&](const char* label, std::uint64_t done, std::uint64_t total) {
      if (swapped || std::string(label) != "Verifying the repaired file" || done < total) return;
      swapped = true;
      ASSERT_EQ(::unlink(copy.c_str()), 0);
      test::writeFile(copy, "planted");
    };
    const test::Outcome outcome = runFlow(options, sink);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.error,
              toOutput ? copy + " is no longer the file this run wrote - it was left where it is"
                       : copy + " is no longer the file this run wrote - the file was not "
                                "replaced.");
    EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.damaged);
    EXPECT_EQ(test::readFile(copy), "planted");
    EXPECT_EQ(scene.files(), (Lines{"data.bin", "data.bin.recovery",
                                    toOutput ? "out.bin.repaired.tmp" : "data.bin.repaired.tmp"}));
  }
}
#endif

// Where nothing moved, the repaired copy is begun while the file is still
// verified, so it is there at the verify's first report; a run that then
// finds nothing to repair, finds too much, or is interrupted leaves no copy
// behind and the file as it was. A copy an earlier run left is never the
// one begun: it stays as it was.
TEST(RepairCommand, ACopyBegunWhileTheFileIsVerifiedGoesWhenNothingIsRepaired) {
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    bool interrupt;  // at the verify's first report
    bool stale;      // a copy an earlier run left
    int code;
    Lines files;
  };
  const Lines alone{"data.bin", "data.bin.recovery"};
  const Lines withStale{"data.bin", "data.bin.recovery", "data.bin.repaired.tmp"};
  const Case kCases[] = {
      {"intact", {}, false, false, 0, alone},
      {"beyond repair", test::flippedBlocks({70, 71, 72, 73}), false, false, 7, alone},
      {"interrupted", test::flippedBlocks({3}), true, false, 2, alone},
      {"intact, a stale copy beside it", {}, false, true, 0, withStale},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Scene scene(k.damage);
    const std::string copy = scene.path("data.bin.repaired.tmp");
    if (k.stale) test::writeFile(copy, "left by an interrupted run");
    Options options = request("repair", scene.file.dataPath);
    options.quiet = false;  // the verify is seen through its progress
    test::HookedSink sink;
    bool seen = false;
    bool copied = false;
    sink.onProgress = [&](const char* label, std::uint64_t, std::uint64_t) {
      if (seen || std::string(label) != "Verifying") return;
      seen = true;
      copied = k.stale ? test::readFile(copy) != "left by an interrupted run" : fs::exists(copy);
      if (k.interrupt) Cancel::flag() = true;
    };
    const test::Outcome outcome = runFlow(options, sink);
    EXPECT_EQ(outcome.code, k.code) << outcome.error;
    ASSERT_TRUE(seen);
    EXPECT_EQ(copied, !k.stale);
    EXPECT_EQ(outcome.error, k.interrupt ? "canceled" : "");
    EXPECT_EQ(scene.files(), k.files);
    EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.damaged);
    EXPECT_TRUE(test::readFile(scene.file.recoveryPath) == scene.container);
    if (k.stale) {
      EXPECT_EQ(test::readFile(copy), "left by an interrupted run");
    }
  }
}

// A file that lines up at first sight, so that the plain copy is begun while
// it is verified, but whose blocks moved between the ones the first look
// samples: the closer look finds the move, the copy begun is dropped, the
// lined-up copy is made anew, and the repair gives back the original.
TEST(RepairCommand, ACopyBegunBeforeACloserLookFoundDataMovedIsMadeAnew) {
  constexpr std::uint64_t size = 8 * 1048576;
  test::TempDir dir;
  const std::string data = dir.file("data.bin");
  const Bytes original = test::patternVector(size, 6);
  test::writeFile(data, original);
  // One segment of 2048 blocks with 23 recovery blocks (level 1) made by the
  // codec; a run of 31 blocks can move between two samples, and its 30
  // damaged blocks are too many.
  createRecovery(data, data + ".recovery", "data.bin", Params::choose(size, 1, size, 4096), 2, {},
                 2);
  const std::vector<Damage> moved{Damage::cut(33 * 4096, 4096),
                                  Damage::insert(62 * 4096 + 50, 4096)};
  test::writeFile(data, test::applyDamage(original, moved));
  const std::string damaged = test::readFile(data);
  const std::string copy = data + ".repaired.tmp";
  test::HookedSink sink;
  bool copiedBeforeTheCloserLook = false;
  sink.onLine = test::onLineStarting("Not repairable as the file lines up - looking closer",
                                     [&] { copiedBeforeTheCloserLook = fs::exists(copy); });
  const test::Outcome outcome = runFlow(request("repair", data), sink);
  EXPECT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.code, 0);
  EXPECT_TRUE(copiedBeforeTheCloserLook);
  EXPECT_TRUE(test::readFile(data) == text(original));
  EXPECT_TRUE(test::readFile(data + ".damaged") == damaged);
  EXPECT_EQ(test::filesIn(dir.path()),
            (Lines{"data.bin", "data.bin.damaged", "data.bin.recovery"}));
}

TEST(RepairCommand, ReadOnlyRecoveryDataServes) {
  const Scene scene({Damage::insert(P, 10)});
  test::ReadOnlyFile readOnly(scene.file.recoveryPath);
  if (!readOnly.active()) GTEST_SKIP() << "cannot make a file read-only here";
  const test::Outcome outcome = runFlow(request("repair", scene.file.dataPath));
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.code, 0);
  EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.original);
}

TEST(RepairCommand, AnOlderBackupIsReplaced) {
  const Scene scene({Damage::insert(P, 10)});
  test::writeFile(scene.path("data.bin.damaged"), "an older backup");
  ASSERT_EQ(runFlow(request("repair", scene.file.dataPath)).code, 0);
  EXPECT_TRUE(test::readFile(scene.path("data.bin.damaged")) == scene.damaged);
  EXPECT_TRUE(test::readFile(scene.file.dataPath) == scene.original);
}

}  // namespace
}  // namespace dulo
