// Which file a handle or a name stands for on Windows: the volume serial and
// the file index, the counterpart of a device and inode pair. Never fails:
// what cannot be read gives false.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace dulo {

struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  // Wine reads the volume serial of a handle whose file was renamed as 0;
  // the index alone then decides, and both files are one folder's anyway.
  bool operator==(const FileIdentity& other) const {
    return index == other.index && (volume == other.volume || volume == 0 || other.volume == 0);
  }
};

bool identityOf(HANDLE handle, FileIdentity& identity);

// Of the file `path` names; a link at the name is followed only when
// `followLinks` is set.
bool identityOfName(const std::string& path, bool followLinks, FileIdentity& identity);

// A handle that closes itself, for the short opens of queries.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The path of the open file as the system keeps it (GetFinalPathNameByHandleW,
// normalised: each name in its stored spelling), in the plain form users
// know rather than the long-path one; empty when it cannot be read.
std::string finalPathOf(HANDLE handle);

// Opens `path` for queries only (no data access, everything shared, folders
// too); an invalid handle on failure, also for invalid UTF-8.
HANDLE openForQuery(const std::string& path, bool followLinks) noexcept;

}  // namespace dulo
