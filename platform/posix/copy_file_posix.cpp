// Part of fs.h.
// POSIX body of fs::copyFile: a clone where the file system shares storage,
// otherwise the data ranges of the source copied by one writer, inside the
// kernel where it can, with the source's holes left as holes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/io/buffer.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo::fs {

namespace {

// Ranges are copied in pieces of 16 MiB: small enough to give the callback
// (and with it cancellation) a say many times a second, large enough to cost
// nothing in system calls.
constexpr std::uint64_t kPieceBytes = std::uint64_t{16} << 20;
// The fallback moves 4 MiB per read.
constexpr std::uint64_t kFallbackChunk = std::uint64_t{4} << 20;
// One writer per file. Writes into one file take its lock in turn (tmpfs,
// and one file on most file systems), so further threads copy no faster:
// they spin on that lock. On tmpfs four threads took the wall time of one
// for 1 GiB, and half as much again of the kernel's time.
constexpr unsigned kWriters = 1;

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

// One stretch of the source: data to copy, or a hole to leave.
struct Piece {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool hole = false;
};

// The source cut into pieces: its data ranges as the file system reports
// them (all of it where holes cannot be asked for), holes between them.
std::vector<Piece> planPieces(int source, std::uint64_t size, bool holes) {
  std::vector<Piece> pieces;
  auto addData = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to; at += kPieceBytes) {
      pieces.push_back({at, std::min(to, at + kPieceBytes), false});
    }
  };
  std::uint64_t at = 0;
  while (holes && at < size) {
    const off_t data = ::lseek(source, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      // ENXIO: nothing but a hole up to the end. Anything else: the file
      // system cannot tell, so the rest is copied as data.
      if (errno == ENXIO) pieces.push_back({at, size, true});
      if (errno == ENXIO) at = size;
      break;
    }
    const std::uint64_t dataStart = std::min<std::uint64_t>(static_cast<std::uint64_t>(data), size);
    if (dataStart > at) pieces.push_back({at, dataStart, true});
    const off_t hole = ::lseek(source, static_cast<off_t>(dataStart), SEEK_HOLE);
    const std::uint64_t dataEnd =
        hole < 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
    if (dataEnd <= dataStart) break;
    addData(dataStart, dataEnd);
    at = dataEnd;
  }
  addData(at, size);
  return pieces;
}

// The shared state of one copy's threads.
struct CopyRun {
  CopyRun(const std::string& fromPath, const std::string& toPath, int sourceFd, int targetFd,
          bool useKernel)
      : from(fromPath), to(toPath), source(sourceFd), target(targetFd), kernel(useKernel) {}

  const std::string& from;
  const std::string& to;
  const int source;
  const int target;
  // Cleared by the first thread that finds the kernel unable to copy.
  std::atomic<bool> kernel;
  std::vector<Piece> pieces;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> kernelBytes{0};
  std::atomic<std::uint64_t> bufferedBytes{0};
  std::atomic<std::uint64_t> holeBytes{0};
  // Set by the first failure or a stop; every thread then ends.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr failure;

  void fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = std::move(error);
    stop = true;
  }
};

Error shrank(const CopyRun& run) {
  return Error(format("%s shrank while being copied", run.from.c_str()));
}

// Copies [from, to) inside the kernel; returns where it stopped, short of
// `to` when the kernel cannot copy these files or the source ended there.
std::uint64_t kernelRange(CopyRun& run, std::uint64_t from, std::uint64_t to) {
  while (from < to && !run.stop.load(std::memory_order_relaxed)) {
    loff_t in = static_cast<loff_t>(from);
    loff_t out = in;
    const ssize_t r = ::copy_file_range(run.source, &in, run.target, &out,
                                        static_cast<std::size_t>(to - from), 0);
    if (r > 0) {
      from += static_cast<std::uint64_t>(r);
      run.kernelBytes += static_cast<std::uint64_t>(r);
      continue;
    }
    if (r == 0) return from;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      // Not between these files: the process moves the bytes from now on.
      run.kernel = false;
      return from;
    }
    throw Error(format("cannot copy %s to %s: %s", run.from.c_str(), run.to.c_str(),
                       lastError().c_str()));
  }
  return from;
}

void writeAll(CopyRun& run, const std::uint8_t* data, std::uint64_t offset, std::uint64_t n) {
  std::uint64_t put = 0;
  while (put < n) {
    const ssize_t w = ::pwrite(run.target, data + put, n - put, static_cast<off_t>(offset + put));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error(format("write error in %s: %s", run.to.c_str(), lastError().c_str()));
    }
    if (w == 0) throw Error(format("write error in %s: no progress", run.to.c_str()));
    put += static_cast<std::uint64_t>(w);
  }
}

// Moves [from, to) through `buffer`; running out of source bytes is an error.
void bufferedRange(CopyRun& run, Buffer& buffer, std::uint64_t from, std::uint64_t to) {
  buffer.allocate(kFallbackChunk);
  while (from < to && !run.stop.load(std::memory_order_relaxed)) {
    const std::uint64_t want = std::min(to - from, kFallbackChunk);
    ssize_t got;
    do {
      got = ::pread(run.source, buffer.data(), want, static_cast<off_t>(from));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      throw Error(format("read error in %s: %s", run.from.c_str(), lastError().c_str()));
    }
    if (got == 0) throw shrank(run);
    writeAll(run, buffer.data(), from, static_cast<std::uint64_t>(got));
    from += static_cast<std::uint64_t>(got);
    run.bufferedBytes += static_cast<std::uint64_t>(got);
  }
}

// Takes pieces until none is left, the run stops or `limit` pieces are done.
void copyPieces(CopyRun& run, Buffer& buffer, const std::function<void()>& afterPiece,
                std::size_t limit = ~std::size_t{0}) {
  for (std::size_t taken = 0; taken < limit; ++taken) {
    if (run.stop.load()) return;
    const std::size_t i = run.next++;
    if (i >= run.pieces.size()) return;
    const Piece& piece = run.pieces[i];
    if (piece.hole) {
      run.holeBytes += piece.to - piece.from;
    } else {
      std::uint64_t at = piece.from;
      if (run.kernel.load(std::memory_order_relaxed)) at = kernelRange(run, at, piece.to);
      bufferedRange(run, buffer, at, piece.to);
    }
    run.done += piece.to - piece.from;
    if (afterPiece) afterPiece();
  }
}

void report(const CopyCallback& callback, std::uint64_t copied) {
  if (callback && !callback(copied)) throw Cancelled();
}

unsigned threadsFor(const detail::CopyWays& ways, std::size_t pieces) {
  unsigned threads = ways.threads;
  if (threads == 0) threads = kWriters;
  return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(pieces, 1)));
}

// Copies every piece, the calling thread among the workers and alone calling
// back after each of its pieces, last with the whole size. It copies the
// first piece alone, so that a callback that stops the copy, or a source cut
// short at once, is heard before any helper starts. Rethrows the first
// failure once every thread has ended.
void copyOnThreads(CopyRun& run, unsigned threads, const CopyCallback& callback,
                   std::uint64_t size) {
  std::vector<std::thread> helpers;
  auto work = [&run] {
    try {
      Buffer buffer;
      copyPieces(run, buffer, {});
    } catch (...) {
      run.fail(std::current_exception());
    }
  };
  try {
    Buffer buffer;
    std::uint64_t reported = 0;
    const auto afterPiece = [&] {
      reported = run.done.load();
      report(callback, reported);
    };
    copyPieces(run, buffer, afterPiece, 1);
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    copyPieces(run, buffer, afterPiece);
    for (std::thread& helper : helpers) helper.join();
    helpers.clear();
    if (!run.failure && reported < size) report(callback, size);
  } catch (...) {
    run.fail(std::current_exception());
  }
  for (std::thread& helper : helpers) helper.join();
  if (run.failure) std::rethrow_exception(run.failure);
}

// Whether the target now shares the source's storage.
bool cloned(int source, int target) {
#ifdef FICLONE
  return ::ioctl(target, FICLONE, source) == 0;
#else
  (void)source;
  (void)target;
  return false;
#endif
}

}  // namespace

namespace {

struct Source {
  Descriptor descriptor;
  struct stat status {};
};

void openSource(const std::string& from, Source& source) {
  if (!source.descriptor.valid()) {
    throw Error(format("cannot open %s: %s", from.c_str(), lastError().c_str()));
  }
  if (::fstat(source.descriptor.get(), &source.status) != 0) {
    throw Error(format("cannot stat %s: %s", from.c_str(), lastError().c_str()));
  }
}

// Copies the open source into the open target; a target that is the source
// under another name is refused before a byte of it is lost.
detail::CopyOutcome copyBetween(const detail::CopyWays& ways, const std::string& from,
                                const std::string& to, const Source& source, int target,
                                const CopyCallback& callback) {
  struct stat targetStatus {};
  const bool stated = ::fstat(target, &targetStatus) == 0;
  if (stated && targetStatus.st_dev == source.status.st_dev &&
      targetStatus.st_ino == source.status.st_ino) {
    throw Error(format("cannot copy %s to %s: source and target are the same file", from.c_str(),
                       to.c_str()));
  }
  // A new target is empty already. Emptying it anyway would cost dearly on
  // file systems that take a truncated and rewritten file for a replaced one
  // and write it out when it is closed.
  if ((!stated || targetStatus.st_size != 0) && ::ftruncate(target, 0) != 0) {
    throw Error(format("cannot create %s: %s", to.c_str(), lastError().c_str()));
  }
  const auto size = static_cast<std::uint64_t>(source.status.st_size);
  detail::CopyOutcome outcome;
  if (size == 0) return outcome;

  CopyRun run(from, to, source.descriptor.get(), target, ways.kernel);
  if (ways.clone && cloned(source.descriptor.get(), target)) {
    outcome.cloned = true;
    report(callback, size);
  } else {
    run.pieces = planPieces(source.descriptor.get(), size, ways.holes);
    outcome.writers = threadsFor(ways, run.pieces.size());
    copyOnThreads(run, outcome.writers, callback, size);
    // A hole at the end comes from the length alone. Set only now: writes
    // that extend a file are cheaper than writes into a stretch of hole.
    if (::ftruncate(target, static_cast<off_t>(size)) != 0) {
      throw Error(format("write error in %s: %s", to.c_str(), lastError().c_str()));
    }
  }
  // A source cut short while it was copied leaves a copy of no consistent
  // state, even where every range was copied before the cut.
  struct stat after {};
  if (::fstat(source.descriptor.get(), &after) == 0 &&
      static_cast<std::uint64_t>(after.st_size) < size) {
    throw shrank(run);
  }
  outcome.kernelBytes = run.kernelBytes.load();
  outcome.bufferedBytes = run.bufferedBytes.load();
  outcome.holeBytes = run.holeBytes.load();
  return outcome;
}

}  // namespace

namespace detail {

CopyOutcome copyFileWith(const CopyWays& ways, const std::string& from, const std::string& to,
                         const CopyCallback& callback) {
  Source source{Descriptor(openRetrying(from.c_str(), O_RDONLY))};
  openSource(from, source);
  // New copies get 0644, but never more for group and others than the source
  // grants: a private file must not come back from a repair readable by all.
  const mode_t mode = 0644 & (source.status.st_mode | 0600);
  // Opened without truncating, so that a target that is the source itself
  // (another name for it) is found before a byte of it is lost; never through
  // a link planted at the name, which would send the bytes elsewhere.
  Descriptor target(openRetrying(to.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, mode));
  if (!target.valid()) {
    throw Error(format("cannot create %s: %s", to.c_str(), lastError().c_str()));
  }
  return copyBetween(ways, from, to, source, target.get(), callback);
}

CopyOutcome copyFileWith(const CopyWays& ways, const std::string& from, File& to,
                         const CopyCallback& callback) {
  Source source{Descriptor(openRetrying(from.c_str(), O_RDONLY))};
  openSource(from, source);
  return copyBetween(ways, from, to.path(), source, static_cast<int>(to.nativeHandle()), callback);
}

}  // namespace detail

void copyFile(const std::string& from, const std::string& to, const CopyCallback& callback) {
  detail::copyFileWith(detail::CopyWays{}, from, to, callback);
}

void copyFile(const std::string& from, File& to, const CopyCallback& callback) {
  detail::copyFileWith(detail::CopyWays{}, from, to, callback);
}

}  // namespace dulo::fs
