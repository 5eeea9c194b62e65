// Part of file.h.
// POSIX body of File.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

// Larger single transfers are split: Linux moves at most about 2 GiB per call
// anyway, and smaller steps keep every call's count well inside ssize_t.
constexpr std::uint64_t kMaxTransfer = std::uint64_t{1} << 30;

int openFlags(File::Mode mode) {
  switch (mode) {
    case File::Mode::Read:
      return O_RDONLY;
    case File::Mode::ReadWrite:
      return O_RDWR;
    case File::Mode::SoleWriter:
      // No sharing rule keeps other writers out here: a plain open.
      return O_RDWR;
    case File::Mode::Create:
      return O_RDWR | O_CREAT | O_TRUNC;
    case File::Mode::CreateNew:
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  return O_RDONLY;
}

int fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

void File::open(const std::string& path, Mode mode, std::uint32_t permissions) {
  close();
  path_ = path;
  cursor = 0;
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), openFlags(mode) | O_CLOEXEC,
                        static_cast<mode_t>(permissions & 0777));
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw Error(format("cannot open %s: %s", path.c_str(), lastError().c_str()));
  handle_ = descriptor;
}

void File::close() noexcept {
  if (handle_ == -1) return;
  // A failed close of a descriptor is not retried: on Linux it is released
  // either way, and data that must be safe has gone through flush().
  ::close(fd(handle_));
  handle_ = -1;
}

std::uint64_t File::size() const {
  struct stat status {};
  if (::fstat(fd(handle_), &status) != 0) {
    throw Error(format("cannot stat %s: %s", path_.c_str(), lastError().c_str()));
  }
  return static_cast<std::uint64_t>(status.st_size);
}

std::uint32_t File::permissions() const {
  struct stat status {};
  if (::fstat(fd(handle_), &status) != 0) {
    throw Error(format("cannot stat %s: %s", path_.c_str(), lastError().c_str()));
  }
  return static_cast<std::uint32_t>(status.st_mode) & 0777;
}

std::uint32_t File::modeBits() const {
  struct stat status {};
  if (::fstat(fd(handle_), &status) != 0) {
    throw Error(format("cannot stat %s: %s", path_.c_str(), lastError().c_str()));
  }
  return static_cast<std::uint32_t>(status.st_mode) & 07777;
}

void File::setPermissions(std::uint32_t bits) {
  if (::fchmod(fd(handle_), static_cast<mode_t>(bits & 07777)) != 0) {
    throw Error(
        format("cannot set the permissions of %s: %s", path_.c_str(), lastError().c_str()));
  }
}

bool File::isAt(const std::string& path) const noexcept {
  struct stat named {};
  struct stat held {};
  if (handle_ == -1 || ::lstat(path.c_str(), &named) != 0 || ::fstat(fd(handle_), &held) != 0) {
    return false;
  }
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

File File::reopen(Mode) const {
  // A duplicate shares the file's offset and status flags, neither of which
  // File uses: every transfer names its own offset. The access of the
  // descriptor is this one's, which the caller asks for no more than.
  int descriptor;
  do {
    descriptor = ::fcntl(fd(handle_), F_DUPFD_CLOEXEC, 0);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw Error(format("cannot open %s: %s", path_.c_str(), lastError().c_str()));
  File other;
  other.handle_ = descriptor;
  other.path_ = path_;
  return other;
}

namespace {

bool lockWith(int descriptor, int kind, const std::string& path) {
  for (;;) {
    if (::flock(descriptor, kind | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    // Some network and FUSE file systems have no locks at all, and NFS turns
    // the lock into a record lock that a file open for reading cannot take
    // (EBADF); the work goes on there as it did before locks were taken.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ||
        errno == EBADF) {
      return true;
    }
    throw Error(format("cannot lock %s: %s", path.c_str(), lastError().c_str()));
  }
}

}  // namespace

bool File::tryLock() { return lockWith(fd(handle_), LOCK_EX, path_); }

bool File::tryLockShared() { return lockWith(fd(handle_), LOCK_SH, path_); }

std::uint64_t File::readSome(std::uint64_t offset, void* buffer, std::uint64_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint64_t got = 0;
  while (got < n) {
    const std::uint64_t step = std::min(n - got, kMaxTransfer);
    const ssize_t r = ::pread(fd(handle_), out + got, step, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Error(format("read error in %s: %s", path_.c_str(), lastError().c_str()));
    }
    if (r == 0) break;
    got += static_cast<std::uint64_t>(r);
  }
  return got;
}

void File::writeAt(std::uint64_t offset, const void* data, std::uint64_t n) {
  const auto* in = static_cast<const unsigned char*>(data);
  std::uint64_t put = 0;
  while (put < n) {
    const std::uint64_t step = std::min(n - put, kMaxTransfer);
    const ssize_t w = ::pwrite(fd(handle_), in + put, step, static_cast<off_t>(offset + put));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error(format("write error in %s: %s", path_.c_str(), lastError().c_str()));
    }
    if (w == 0) throw Error(format("write error in %s: no progress", path_.c_str()));
    put += static_cast<std::uint64_t>(w);
  }
}

void File::flush() {
  if (::fsync(fd(handle_)) == 0) return;
  if (errno == EOPNOTSUPP || errno == EINVAL) return;
  throw Error(format("cannot flush %s: %s", path_.c_str(), lastError().c_str()));
}

void File::resize(std::uint64_t length) {
  int r;
  do {
    r = ::ftruncate(fd(handle_), static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r != 0) throw Error(format("cannot resize %s: %s", path_.c_str(), lastError().c_str()));
}

void File::adviseSequential() noexcept {
  // Only a hint: a system that ignores it reads the file just the same.
  (void)::posix_fadvise(fd(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace dulo
