// Windows body of the file snapshot: the volume serial and file index stand
// for device and inode, the last write time for the modification time.
#include <windows.h>

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/file_snapshot.h"
#include "engine/io/text_format.h"
#include "platform/windows/file_identity.h"
#include "platform/windows/win_path.h"

namespace dulo {
namespace {

// FILETIME counts 100 ns steps.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// On failure `s` is left untouched and the thread's last error still tells why, which statFailed
// puts into its message.
bool snapshotOfHandle(HANDLE handle, FileSnapshot& s) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  s.device = info.dwVolumeSerialNumber;
  // The high half must be widened before the shift: high 1 and low 2 give 0x100000002.
  s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  // The count starts at the FILETIME epoch of 1601 and is not moved to 1970, so these seconds
  // compare with each other but not with Unix times.
  s.modifiedSeconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
  // The remainder is below one second: 10,000,005 ticks give 1 second and 500 ns.
  s.modifiedNanoseconds = static_cast<std::int64_t>(ticks % kTicksPerSecond * 100);
  s.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
              GetFileType(handle) == FILE_TYPE_DISK;
  return true;
}

[[noreturn]] void statFailed(const std::string& path) {
  throw Error(format("cannot stat %s: %s", path.c_str(), lastOsError().c_str()));
}

}  // namespace

FileSnapshot snapshotOf(const File& file) {
  FileSnapshot s;
  if (!snapshotOfHandle(reinterpret_cast<HANDLE>(file.nativeHandle()), s)) statFailed(file.path());
  return s;
}

FileSnapshot snapshotOf(const std::string& path) {
  ScopedHandle handle(openForQuery(path, true));
  FileSnapshot s;
  // A failed open skips the query, and statFailed reads the last error while the handle is still
  // in scope, before its closing could change it.
  if (!handle.valid() || !snapshotOfHandle(handle.get(), s)) statFailed(path);
  return s;
}

}  // namespace dulo
