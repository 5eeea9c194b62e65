// Part of safe_replace.h.
// POSIX bodies of the safe replacement functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo {

// A rename replaces an open file in one step here: nothing is left behind.
std::string renameWorkFile(const File& file, const std::string& to) {
  if (!file.isAt(file.path())) {
    throw Error(format("%s is no longer the file this run wrote - it was left where it is",
                       file.path().c_str()));
  }
  fs::rename(file.path(), to);
  return {};
}

bool linkAs(const std::string& path, const std::string& backup) {
  if (::link(path.c_str(), backup.c_str()) == 0) return true;
  // EPERM is what FAT, exFAT and many network shares say to a hard link.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK ||
      errno == ENOSYS) {
    return false;
  }
  throw Error(
      format("cannot link %s to %s: %s", path.c_str(), backup.c_str(), lastError().c_str()));
}

std::string resolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool isLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool canWrite(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace dulo
