// Part of fs.h.
// POSIX body of the fs functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/io/buffer.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo::fs {

namespace {

// The kernel copy goes in 64 MiB steps so that the callback (and with it
// cancellation) gets a say several times a second; the fallback moves 4 MiB
// per read.
constexpr std::uint64_t kKernelCopyStep = std::uint64_t{64} << 20;
constexpr std::uint64_t kFallbackChunk = std::uint64_t{4} << 20;

bool statPath(const std::string& path, struct stat& status) {
  return ::stat(path.c_str(), &status) == 0;
}

// Closes a descriptor on every path out of copyFile.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reports the bytes copied so far; a callback that says stop cancels the copy.
void report(const CopyCallback& callback, std::uint64_t copied) {
  if (callback && !callback(copied)) throw Cancelled();
}

// One endpoint pair of a copy with the texts its failures need.
struct CopyJob {
  const std::string& from;
  const std::string& to;
  int source;
  int target;
  std::uint64_t size;
  const CopyCallback& callback;
};

// Copies inside the kernel from `copied` on. Returns normally when the kernel
// copy is done or stopped short (the fallback then takes over at `copied`);
// `copied` stays 0 when the kernel cannot copy between these files at all.
void kernelCopy(const CopyJob& job, std::uint64_t& copied) {
  while (copied < job.size) {
    loff_t in = static_cast<loff_t>(copied);
    loff_t out = in;
    const std::size_t step = static_cast<std::size_t>(std::min(job.size - copied, kKernelCopyStep));
    const ssize_t r = ::copy_file_range(job.source, &in, job.target, &out, step, 0);
    if (r > 0) {
      copied += static_cast<std::uint64_t>(r);
      report(job.callback, copied);
      continue;
    }
    if (r == 0) return;
    if (errno == EINTR) continue;
    const bool unsupported =
        errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    if (copied == 0 && unsupported) return;
    throw Error(format("cannot copy %s to %s: %s", job.from.c_str(), job.to.c_str(),
                       lastError().c_str()));
  }
}

std::uint64_t readChunk(const CopyJob& job, std::uint8_t* buffer, std::uint64_t offset,
                        std::uint64_t n) {
  for (;;) {
    const ssize_t r = ::pread(job.source, buffer, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<std::uint64_t>(r);
    if (errno != EINTR) {
      throw Error(format("read error in %s: %s", job.from.c_str(), lastError().c_str()));
    }
  }
}

void writeChunk(const CopyJob& job, const std::uint8_t* data, std::uint64_t offset,
                std::uint64_t n) {
  std::uint64_t put = 0;
  while (put < n) {
    const ssize_t w = ::pwrite(job.target, data + put, n - put, static_cast<off_t>(offset + put));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error(format("write error in %s: %s", job.to.c_str(), lastError().c_str()));
    }
    if (w == 0) throw Error(format("write error in %s: no progress", job.to.c_str()));
    put += static_cast<std::uint64_t>(w);
  }
}

// Moves the rest through the process, from `copied` to the size taken at the
// start; running out of source bytes before that is an error.
void bufferedCopy(const CopyJob& job, std::uint64_t copied) {
  if (copied >= job.size) return;
  Buffer buffer;
  buffer.allocate(kFallbackChunk);
  while (copied < job.size) {
    const std::uint64_t want = std::min(job.size - copied, kFallbackChunk);
    const std::uint64_t got = readChunk(job, buffer.data(), copied, want);
    if (got == 0) throw Error(format("%s shrank while being copied", job.from.c_str()));
    writeChunk(job, buffer.data(), copied, got);
    copied += got;
    report(job.callback, copied);
  }
}

}  // namespace

bool exists(const std::string& path) {
  struct stat status {};
  return statPath(path, status);
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return statPath(path, status) && S_ISDIR(status.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return statPath(path, status) && S_ISREG(status.st_mode);
}

std::uint64_t fileSize(const std::string& path) {
  struct stat status {};
  if (!statPath(path, status)) {
    throw Error(format("cannot access %s: %s", path.c_str(), lastError().c_str()));
  }
  return static_cast<std::uint64_t>(status.st_size);
}

bool remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw Error(format("cannot delete %s: %s", path.c_str(), lastError().c_str()));
}

void rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw Error(format("cannot rename %s to %s: %s", from.c_str(), to.c_str(),
                       lastError().c_str()));
  }
}

void copyFile(const std::string& from, const std::string& to, const CopyCallback& callback) {
  Descriptor source(openRetrying(from.c_str(), O_RDONLY));
  if (!source.valid()) {
    throw Error(format("cannot open %s: %s", from.c_str(), lastError().c_str()));
  }
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) {
    throw Error(format("cannot stat %s: %s", from.c_str(), lastError().c_str()));
  }
  // New copies get 0644, but never more for group and others than the source
  // grants: a private file must not come back from a repair readable by all.
  const mode_t mode = 0644 & (status.st_mode | 0600);
  // Opened without truncating, so that a target that is the source itself
  // (another name for it) is found before a byte of it is lost; never through
  // a link planted at the name, which would send the bytes elsewhere.
  Descriptor target(openRetrying(to.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, mode));
  if (!target.valid()) {
    throw Error(format("cannot create %s: %s", to.c_str(), lastError().c_str()));
  }
  struct stat targetStatus {};
  if (::fstat(target.get(), &targetStatus) == 0 && targetStatus.st_dev == status.st_dev &&
      targetStatus.st_ino == status.st_ino) {
    throw Error(format("cannot copy %s to %s: source and target are the same file", from.c_str(),
                       to.c_str()));
  }
  if (::ftruncate(target.get(), 0) != 0) {
    throw Error(format("cannot create %s: %s", to.c_str(), lastError().c_str()));
  }
  const CopyJob job{from, to, source.get(), target.get(),
                    static_cast<std::uint64_t>(status.st_size), callback};
  if (job.size == 0) return;
  std::uint64_t copied = 0;
  kernelCopy(job, copied);
  bufferedCopy(job, copied);
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  if (path.empty() || path == ".") return cwd;
  return std::string(cwd) + "/" + path;
}

bool samePath(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (statPath(a, first) && statPath(b, second)) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return absolute(a) == absolute(b);
}

std::string baseName(const std::string& path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const std::size_t slash = path.rfind('/', end);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end + 1 - start);
}

std::string parentDir(const std::string& path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const std::size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  const std::size_t kept = path.find_last_not_of('/', slash);
  // Nothing but separators before the last component: the parent is the root.
  if (kept == std::string::npos) return path.substr(0, 1);
  return path.substr(0, kept + 1);
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

}  // namespace dulo::fs
