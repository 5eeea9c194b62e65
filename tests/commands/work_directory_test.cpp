// The self-test and the bench keep their predictably named files in a
// directory of their own: a link planted under one of those names in the
// shared temp directory is neither followed nor truncated.
#include "commands/work_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/bench.h"
#include "commands/selftest.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "support/capturing_sink.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::TempDir;

// Two directories made from the same parent and prefix must still get different paths. Both live
// in an inner block, so the check after it sees what their destructors left behind.
TEST(WorkDirectory, IsFreshPrivateAndGoneAfterwards) {
  TempDir parent;
  std::string first;
  {
    WorkDirectory a(parent.path(), "dulo-x-");
    WorkDirectory b(parent.path(), "dulo-x-");
    // The path is copied out because the object is gone by the time the path is checked again.
    first = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(fs::parentDir(a.path()), parent.path());
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the name begins with the prefix.
    EXPECT_EQ(fs::baseName(a.path()).rfind("dulo-x-", 0), 0u) << a.path();
    struct stat info {};
    ASSERT_EQ(::stat(a.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
#ifndef _WIN32  // no permission bits there
    // The mask covers the set-id and sticky bits as well as the nine permission bits, so the mode
    // must be exactly 0700: full access for the owner, none for group or others.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
#endif
  }
  EXPECT_FALSE(fs::exists(first));
  {
    WorkDirectory kept(parent.path(), "dulo-x-");
    // After this call the directory must outlive its object, the opposite of the default checked
    // above.
    kept.keep();
    first = kept.path();
  }
  EXPECT_TRUE(fs::isDirectory(first));
}

TEST(WorkDirectory, AMissingParentIsAnError) {
  TempDir parent;
  const std::string missing = parent.file("none");
#ifdef _WIN32
  // Windows words a missing folder on the way as a path not found.
  const std::string reason = osError(ERROR_PATH_NOT_FOUND);
#else
  const std::string reason = "No such file or directory";
#endif
  // The whole message is compared, so it has to name the parent that was asked for as well as the
  // system's reason.
  EXPECT_EQ(test::errorOf([&] { WorkDirectory w(missing, "dulo-x-"); }),
            "cannot create a working directory in " + missing + ": " + reason);
}

// The names in `dir`, links not followed.
#ifndef _WIN32
std::vector<std::string> namesIn(const std::string& dir) {
  // Directory iteration has no fixed order, so the names are sorted before they are returned;
  // callers must sort their expected list too.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file someone else owns, and links to it under the names a run would use.
struct PlantedLinks {
  std::string victim;
  std::vector<std::string> links;

  // The checks here are EXPECT because the ASSERT macros return from the enclosing function, which
  // a constructor does not allow.
  PlantedLinks(const TempDir& dir, const std::vector<std::string>& names) {
    victim = dir.file("victim");
    test::writeFile(victim, "precious");
    for (const std::string& name : names) {
      links.push_back(dir.file(name));
      EXPECT_EQ(::symlink(victim.c_str(), links.back().c_str()), 0) << name;
    }
  }

  // Writing through a link would change the victim's text, while replacing or deleting a link
  // would leave the text intact. Both are therefore checked.
  void expectUntouched() const {
    EXPECT_EQ(test::readFile(victim), "precious");
    for (const std::string& link : links) {
      struct stat info {};
      // lstat describes the link itself; stat would follow it and report the victim, a regular
      // file.
      EXPECT_EQ(::lstat(link.c_str(), &info), 0) << link;
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
  }
};
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, WorkDirectory, SelfTestNeverOpensPlantedLinks, "symbolic links")
#else
TEST(WorkDirectory, SelfTestNeverOpensPlantedLinks) {
  TempDir dir;
  // The self-test runs inside this process, so its process id is known here. With id 4242 the
  // first planted name is dulo-selftest-4242-1-payload.bin.
  const std::string stem = "dulo-selftest-" + std::to_string(::getpid()) + "-1-";
  std::vector<std::string> names;
  for (const char* tag : {"payload", "file", "pristine"}) names.push_back(stem + tag + ".bin");
  names.push_back(stem + "file.bin.recovery");
  const PlantedLinks planted(dir, names);
  detail::SelfTestFaults faults;
  // Only the case with this exact name is run, which keeps the test short.
  faults.runsCase = [](const std::string& name) { return name == "end cut off, rebuilt"; };
  test::CapturingSink sink;
  const int result = detail::runSelfTest(dir.path(), false, sink, faults);
  const std::string out = sink.text();
  EXPECT_EQ(result, 0) << out;
  planted.expectUntouched();
  // The expected listing is the planted links plus their target, so any extra entry left by the
  // run makes the comparison fail.
  names.push_back("victim");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(namesIn(dir.path()), names) << "the run leaves nothing of its own";
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, WorkDirectory, BenchNeverOpensPlantedLinks, "symbolic links")
#else
TEST(WorkDirectory, BenchNeverOpensPlantedLinks) {
  TempDir dir;
  // The bench is also called in this process, so getpid() gives the number for its data file's
  // name; the other two names extend that one.
  const std::string data = "dulo-bench-" + std::to_string(::getpid()) + ".bin";
  std::vector<std::string> names = {data, data + ".recovery", data + ".repaired.tmp"};
  const PlantedLinks planted(dir, names);
  BenchOptions options;
  options.dir = dir.path();
  // 1 << 20 is 1048576 bytes, small enough for a quick run.
  options.size = 1 << 20;
  options.threads = 2;
  test::CapturingSink sink;
  const int result = runBench(options, sink);
  const std::string out = sink.text();
  EXPECT_EQ(result, 0) << out;
  // The exit code alone would not show that the repair phase was reached, so its closing line is
  // looked for in the output as well.
  EXPECT_NE(out.find("        repaired file verifies and matches the original\n"), std::string::npos)
      << out;
  planted.expectUntouched();
  names.push_back("victim");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(namesIn(dir.path()), names);
}
#endif

}  // namespace
}  // namespace dulo
