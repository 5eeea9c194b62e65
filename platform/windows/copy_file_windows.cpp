// Part of fs.h.
// Windows body of fs::copyFile: the system's own copy, which takes the
// fastest way the volume offers (a block clone on ReFS, a server-side copy
// on shares) and keeps sparse files sparse, with a progress routine that
// reports to the callback and stops the copy when it says so.
#include <windows.h>

#include <algorithm>
#include <exception>

#include "engine/io/buffer.h"

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "platform/windows/file_identity.h"
#include "platform/windows/win_path.h"

namespace dulo::fs {

namespace {

struct Progress {
  const CopyCallback* callback = nullptr;
  std::uint64_t reported = 0;
  // A callback that throws (a cancel check) must not unwind through the
  // system's frames: its exception waits here until CopyFileExW returns.
  std::exception_ptr failure;
};

DWORD CALLBACK copyProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                            DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  auto& progress = *static_cast<Progress*>(data);
  const auto copied = static_cast<std::uint64_t>(transferred.QuadPart);
  if (progress.callback == nullptr || !*progress.callback) return PROGRESS_CONTINUE;
  try {
    progress.reported = copied;
    return (*progress.callback)(copied) ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
  } catch (...) {
    progress.failure = std::current_exception();
    return PROGRESS_CANCEL;
  }
}

// The steps of the copy that passes through the process.
constexpr std::uint64_t kChunk = std::uint64_t{4} << 20;

// Copies through the process into `output`, emptied first.
void copyInto(HANDLE input, std::uint64_t size, HANDLE output, const std::string& from,
              const std::string& to, const CopyCallback& callback) {
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(output, FileEndOfFileInfo, &end, sizeof end)) {
    throw Error(format("cannot create %s: %s", to.c_str(), lastOsError().c_str()));
  }
  Buffer buffer;
  buffer.allocate(kChunk);
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<DWORD>(std::min(size - at, kChunk));
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(input, buffer.data(), want, &got, &position) &&
        GetLastError() != ERROR_HANDLE_EOF) {
      throw Error(format("read error in %s: %s", from.c_str(), lastOsError().c_str()));
    }
    if (got == 0) throw Error(format("%s shrank while being copied", from.c_str()));
    DWORD put = 0;
    if (!WriteFile(output, buffer.data(), got, &put, &position)) {
      throw Error(format("write error in %s: %s", to.c_str(), lastOsError().c_str()));
    }
    if (put != got) throw Error(format("write error in %s: no progress", to.c_str()));
    at += got;
    if (callback && !callback(at)) throw Cancelled();
  }
}

// Copies through the process into a target that this run holds open already
// (a work file), which the system's copy cannot open for itself.
void copyThroughProcess(HANDLE input, std::uint64_t size, const std::wstring& target,
                        const std::string& from, const std::string& to,
                        const CopyCallback& callback) {
  ScopedHandle output(CreateFileW(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output.valid()) {
    throw Error(format("cannot create %s: %s", to.c_str(), lastOsError().c_str()));
  }
  copyInto(input, size, output.get(), from, to, callback);
}

HANDLE openSource(const std::string& from, std::uint64_t& size) {
  HANDLE input = CreateFileW(winPath(from).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    throw Error(format("cannot open %s: %s", from.c_str(), lastOsError().c_str()));
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(input, &length)) {
    const std::string reason = lastOsError();
    CloseHandle(input);
    throw Error(format("cannot stat %s: %s", from.c_str(), reason.c_str()));
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  return input;
}

bool isLinkAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

namespace detail {

// The system picks the way itself, so `ways` has nothing to turn off here.
CopyOutcome copyFileWith(const CopyWays&, const std::string& from, const std::string& to,
                         const CopyCallback& callback) {
  const std::wstring source = winPath(from);
  const std::wstring target = winPath(to);
  std::uint64_t size = 0;
  ScopedHandle input(openSource(from, size));
  // A link planted at the target's name would send the bytes elsewhere.
  if (isLinkAt(target)) {
    throw Error(
        format("cannot create %s: %s", to.c_str(), osError(ERROR_CANT_ACCESS_FILE).c_str()));
  }
  FileIdentity held;
  FileIdentity named;
  if (identityOf(input.get(), held) && identityOfName(to, true, named) && held == named) {
    throw Error(format("cannot copy %s to %s: source and target are the same file", from.c_str(),
                       to.c_str()));
  }
  Progress progress;
  progress.callback = &callback;
  if (!CopyFileExW(source.c_str(), target.c_str(), copyProgress, &progress, nullptr, 0)) {
    const DWORD code = GetLastError();
    if (progress.failure) std::rethrow_exception(progress.failure);
    if (code == ERROR_SHARING_VIOLATION) {
      copyThroughProcess(input.get(), size, target, from, to, callback);
      CopyOutcome outcome;
      outcome.bufferedBytes = size;
      return outcome;
    }
    if (code == ERROR_REQUEST_ABORTED) throw Cancelled();
    throw Error(
        format("cannot copy %s to %s: %s", from.c_str(), to.c_str(), osError(code).c_str()));
  }
  // The copy takes the source's attributes, read-only among them; a repair
  // must then open it for writing.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    if (!SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      throw Error(format("cannot create %s: %s", to.c_str(), lastOsError().c_str()));
    }
  }
  // A source cut short while it was copied leaves a copy of no consistent
  // state.
  WIN32_FILE_ATTRIBUTE_DATA copied{};
  if (GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &copied) &&
      ((static_cast<std::uint64_t>(copied.nFileSizeHigh) << 32) | copied.nFileSizeLow) < size) {
    throw Error(format("%s shrank while being copied", from.c_str()));
  }
  if (callback && progress.reported < size && !callback(size)) throw Cancelled();
  CopyOutcome outcome;
  outcome.kernelBytes = size;
  return outcome;
}

// The system's copy opens its target by name, so a copy into an open work
// file always goes through the process.
CopyOutcome copyFileWith(const CopyWays&, const std::string& from, File& to,
                         const CopyCallback& callback) {
  std::uint64_t size = 0;
  ScopedHandle input(openSource(from, size));
  const auto output = reinterpret_cast<HANDLE>(to.nativeHandle());
  FileIdentity held;
  FileIdentity target;
  if (identityOf(input.get(), held) && identityOf(output, target) && held == target) {
    throw Error(format("cannot copy %s to %s: source and target are the same file", from.c_str(),
                       to.path().c_str()));
  }
  copyInto(input.get(), size, output, from, to.path(), callback);
  CopyOutcome outcome;
  outcome.bufferedBytes = size;
  return outcome;
}

}  // namespace detail

void copyFile(const std::string& from, const std::string& to, const CopyCallback& callback) {
  detail::copyFileWith(detail::CopyWays{}, from, to, callback);
}

void copyFile(const std::string& from, File& to, const CopyCallback& callback) {
  detail::copyFileWith(detail::CopyWays{}, from, to, callback);
}

}  // namespace dulo::fs
