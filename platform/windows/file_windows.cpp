// Part of file.h.
// Windows body of File.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/text_format.h"
#include "platform/windows/file_identity.h"
#include "platform/windows/win_path.h"

namespace dulo {

namespace {

// Larger transfers are split: one ReadFile or WriteFile moves at most a
// DWORD, and 1 GiB steps keep every count far inside it.
constexpr std::uint64_t kMaxTransfer = std::uint64_t{1} << 30;

// The advisory lock is one byte far past any real data: Windows locks are
// mandatory, so a lock over the contents would stop this run's own readers.
constexpr std::uint64_t kLockOffset = ~std::uint64_t{0} - 1;

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Deletion is shared as well as reading: the engine renames and replaces
// files that it (or a worker) still holds open, as POSIX lets it.
struct OpenWay {
  DWORD access;
  DWORD share;
  DWORD disposition;
};

OpenWay openWay(File::Mode mode) {
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  switch (mode) {
    case File::Mode::Read:
      return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING};
    case File::Mode::ReadWrite:
      // Writing is shared too: a repair writes its work file through a
      // second handle while the first keeps hold of the name.
      return {kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING};
    case File::Mode::SoleWriter:
      return {kReadWrite, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING};
    case File::Mode::Create:
      return {kReadWrite, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS};
    case File::Mode::CreateNew:
      // A work file is moved into place through its own handle, and filled
      // by fs::copyFile while this run holds it.
      return {kReadWrite | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              CREATE_NEW};
  }
  return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
}

bool attributesOf(HANDLE handle, DWORD& attributes) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return false;
  attributes = info.FileAttributes;
  return true;
}

// Windows has one permission bit of its own, read-only: it stands for the
// write bits; everything else reads as granted.
std::uint32_t bitsFromAttributes(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

}  // namespace

void File::open(const std::string& path, Mode mode, std::uint32_t permissions) {
  close();
  path_ = path;
  cursor = 0;
  const std::wstring wide = winPath(path);
  const OpenWay way = openWay(mode);
  // A file made without the owner's write bit is made read-only, the one
  // permission Windows keeps.
  const bool creates = mode == Mode::Create || mode == Mode::CreateNew;
  const DWORD attributes =
      creates && (permissions & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // CREATE_NEW fails on any name that exists, a link included, and a link
  // is never followed to make a file elsewhere.
  const DWORD flags = mode == Mode::CreateNew ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  HANDLE handle = CreateFileW(wide.c_str(), way.access, way.share, nullptr, way.disposition,
                              attributes | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Another program's handle does not share writing (or this open would
    // not share it with that handle's own writes).
    if (mode == Mode::SoleWriter && code == ERROR_SHARING_VIOLATION) {
      throw Error(format("%s is open in another program", path.c_str()));
    }
    throw Error(format("cannot open %s: %s", path.c_str(), osError(code).c_str()));
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

void File::close() noexcept {
  if (handle_ == -1) return;
  CloseHandle(handleOf(handle_));
  handle_ = -1;
}

std::uint64_t File::size() const {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(handleOf(handle_), &length)) {
    throw Error(format("cannot get the size of %s: %s", path_.c_str(), lastOsError().c_str()));
  }
  return static_cast<std::uint64_t>(length.QuadPart);
}

std::uint32_t File::permissions() const { return modeBits() & 0777; }

std::uint32_t File::modeBits() const {
  DWORD attributes = 0;
  if (!attributesOf(handleOf(handle_), attributes)) {
    throw Error(format("cannot stat %s: %s", path_.c_str(), lastOsError().c_str()));
  }
  return bitsFromAttributes(attributes);
}

void File::setPermissions(std::uint32_t bits) {
  FILE_BASIC_INFO info{};
  bool done = GetFileInformationByHandleEx(handleOf(handle_), FileBasicInfo, &info, sizeof info);
  if (done) {
    const DWORD others = info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    const DWORD wanted = (bits & 0200) == 0 ? (others | FILE_ATTRIBUTE_READONLY) : others;
    // Zero times leave the times as they are; no attributes at all is
    // spelled FILE_ATTRIBUTE_NORMAL.
    info = FILE_BASIC_INFO{};
    info.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
    done = SetFileInformationByHandle(handleOf(handle_), FileBasicInfo, &info, sizeof info);
  }
  if (!done) {
    throw Error(
        format("cannot set the permissions of %s: %s", path_.c_str(), lastOsError().c_str()));
  }
}

bool File::isAt(const std::string& path) const noexcept {
  if (handle_ == -1) return false;
  FileIdentity named;
  FileIdentity held;
  return identityOfName(path, false, named) && identityOf(handleOf(handle_), held) && named == held;
}

File File::reopen(Mode mode) const {
  // Best a handle of its own on the same file object's file: reads and
  // writes through one file object opened for plain (not overlapped) use
  // wait for each other, and workers must not. Wine reopens by the name the
  // file was opened with, so a handle that turns out to be on another file
  // gives way to a duplicate, which is always the same file.
  const OpenWay way = openWay(mode == Mode::Read ? Mode::Read : Mode::ReadWrite);
  HANDLE handle = ReOpenFile(handleOf(handle_), way.access, way.share, 0);
  FileIdentity held;
  FileIdentity reopened;
  if (handle != INVALID_HANDLE_VALUE &&
      !(identityOf(handleOf(handle_), held) && identityOf(handle, reopened) && held == reopened)) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), handleOf(handle_), GetCurrentProcess(), &handle, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    throw Error(format("cannot open %s: %s", path_.c_str(), lastOsError().c_str()));
  }
  File other;
  other.handle_ = reinterpret_cast<std::intptr_t>(handle);
  other.path_ = path_;
  return other;
}

namespace {

bool lockWith(HANDLE handle, DWORD flags, const std::string& path) {
  OVERLAPPED position = at(kLockOffset);
  if (LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return false;
  // Some network redirectors have no locks; the work goes on there as it
  // does on file systems without them elsewhere.
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) return true;
  throw Error(format("cannot lock %s: %s", path.c_str(), osError(code).c_str()));
}

}  // namespace

bool File::tryLock() { return lockWith(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK, path_); }

bool File::tryLockShared() { return lockWith(handleOf(handle_), 0, path_); }

std::uint64_t File::readSome(std::uint64_t offset, void* buffer, std::uint64_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint64_t got = 0;
  while (got < n) {
    const auto step = static_cast<DWORD>(std::min(n - got, kMaxTransfer));
    OVERLAPPED position = at(offset + got);
    DWORD r = 0;
    if (!ReadFile(handleOf(handle_), out + got, step, &r, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw Error(format("read error in %s: %s", path_.c_str(), lastOsError().c_str()));
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

void File::writeAt(std::uint64_t offset, const void* data, std::uint64_t n) {
  const auto* in = static_cast<const unsigned char*>(data);
  std::uint64_t put = 0;
  while (put < n) {
    const auto step = static_cast<DWORD>(std::min(n - put, kMaxTransfer));
    OVERLAPPED position = at(offset + put);
    DWORD w = 0;
    if (!WriteFile(handleOf(handle_), in + put, step, &w, &position)) {
      throw Error(format("write error in %s: %s", path_.c_str(), lastOsError().c_str()));
    }
    // A call that succeeds without writing leaves the last error as some
    // earlier call set it, which would name the wrong cause.
    if (w == 0) throw Error(format("write error in %s: no progress", path_.c_str()));
    put += w;
  }
}

void File::flush() {
  if (!FlushFileBuffers(handleOf(handle_))) {
    throw Error(format("cannot flush %s: %s", path_.c_str(), lastOsError().c_str()));
  }
}

void File::resize(std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    throw Error(format("cannot resize %s: %s", path_.c_str(), lastOsError().c_str()));
  }
}

// Windows reads ahead on its own when it sees reads in order.
void File::adviseSequential() noexcept {}

}  // namespace dulo
