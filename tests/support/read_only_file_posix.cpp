#include "support/read_only_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace dulo::test {
namespace {

// Sets or clears the immutable flag; false when the file system refuses.
bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Whether the file can be opened for writing right now.
bool writable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(std::string path) : path_(std::move(path)) {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) return;
  mode_ = status.st_mode & 07777;
  if (::geteuid() == 0) {
    immutable_ = setImmutable(path_, true);
  } else {
    ::chmod(path_.c_str(), mode_ & ~0222u);
  }
  active_ = !writable(path_);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (immutable_) setImmutable(path_, false);
  if (mode_ != 0) ::chmod(path_.c_str(), mode_);
}

}  // namespace dulo::test
