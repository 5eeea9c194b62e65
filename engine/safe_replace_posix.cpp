// POSIX bodies of the safe replacement functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/error.h"
#include "engine/fs.h"
#include "engine/safe_replace.h"
#include "engine/system_error.h"
#include "engine/text_format.h"

namespace dulo {

File createWorkFile(const std::string& path, std::uint32_t permissions) {
  // unlink removes a link itself; what it pointed at is not touched.
  fs::remove(path);
  File file;
  file.open(path, File::Mode::CreateNew, permissions);
  return file;
}

void renameWorkFile(const File& file, const std::string& to) {
  if (!file.isAt(file.path())) {
    throw Error(format("%s is no longer the file this run wrote - it was left where it is",
                       file.path().c_str()));
  }
  fs::rename(file.path(), to);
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

bool removeIfStill(const std::string& path, const File& file) {
  if (!file.isAt(path)) return false;
  return fs::remove(path);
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
