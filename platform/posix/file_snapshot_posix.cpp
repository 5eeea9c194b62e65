// POSIX body of the file snapshot.
#include <sys/stat.h>

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/file_snapshot.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// Seconds and nanoseconds stay apart, so the snapshot keeps the full time resolution the file
// system reports.
FileSnapshot fromStatus(const struct stat& status) {
  FileSnapshot s;
  s.device = static_cast<std::uint64_t>(status.st_dev);
  s.inode = static_cast<std::uint64_t>(status.st_ino);
  s.size = static_cast<std::uint64_t>(status.st_size);
  s.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  s.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  s.regular = S_ISREG(status.st_mode);
  return s;
}

// Takes the reason from errno, so call it straight after the failing call.
[[noreturn]] void statFailed(const std::string& path) {
  throw Error(format("cannot stat %s: %s", path.c_str(), lastError().c_str()));
}

}  // namespace

// Asks the open descriptor, so the answer holds even if the name now leads to another file.
FileSnapshot snapshotOf(const File& file) {
  struct stat status {};
  if (::fstat(static_cast<int>(file.nativeHandle()), &status) != 0) statFailed(file.path());
  return fromStatus(status);
}

// Follows symbolic links; a dangling one throws like a missing file.
FileSnapshot snapshotOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) statFailed(path);
  return fromStatus(status);
}

}  // namespace dulo
