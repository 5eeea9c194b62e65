/*
 * Sets a file's read-only attribute and clears it when the guard ends. Whether the guard is active
 * is decided by a trial open for writing, not by the attribute call's success.
 */
#include "support/read_only_file.h"

#include <windows.h>

#include <utility>

#include "platform/windows/win_path.h"

namespace dulo::test {

// The read-only attribute binds every user, administrators included.
ReadOnlyFile::ReadOnlyFile(std::string path) : path_(std::move(path)) {
  const DWORD attributes = GetFileAttributesW(winPath(path_).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  mode_ = attributes;
  if (!SetFileAttributesW(winPath(path_).c_str(), attributes | FILE_ATTRIBUTE_READONLY)) return;
  HANDLE h = CreateFileW(winPath(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  active_ = h == INVALID_HANDLE_VALUE;
  if (!active_) CloseHandle(h);
}

ReadOnlyFile::~ReadOnlyFile() {
  // Zero means the attributes were never read, so nothing was changed.
  if (mode_ != 0) SetFileAttributesW(winPath(path_).c_str(), mode_ & ~FILE_ATTRIBUTE_READONLY);
}

}  // namespace dulo::test
