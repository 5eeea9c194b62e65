// The permissions a created file gets and the permission query.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/io/file.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

#ifndef _WIN32
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, FilePermissions, CreateUsesTheGivenBitsLessTheUmaskAndKeepsAnExistingFiles,
                  "POSIX permission bits and umask")
#else
TEST(FilePermissions, CreateUsesTheGivenBitsLessTheUmaskAndKeepsAnExistingFiles) {
  test::TempDir dir;
  const mode_t saved = ::umask(027);
  File file;
  file.open(dir.file("new"), File::Mode::Create, 0666);
  EXPECT_EQ(modeOf(dir.file("new")), 0640u);
  EXPECT_EQ(file.permissions(), 0640u);
  file.open(dir.file("default"), File::Mode::Create);
  EXPECT_EQ(modeOf(dir.file("default")), 0640u);
  // Emptying an existing file leaves its permissions alone.
  ASSERT_EQ(::chmod(dir.file("new").c_str(), 0604), 0);
  file.open(dir.file("new"), File::Mode::Create, 0600);
  EXPECT_EQ(modeOf(dir.file("new")), 0604u);
  ::umask(saved);
  // Only the permission bits come back, never the file type or set-id bits.
  ASSERT_EQ(::chmod(dir.file("new").c_str(), 04755), 0);
  file.open(dir.file("new"), File::Mode::Read);
  EXPECT_EQ(file.permissions(), 0755u);
}
#endif

}  // namespace
}  // namespace dulo
