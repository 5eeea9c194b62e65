/*
 * Reads a file's identity and stored path through an open handle. A name takes the same route:
 * openForQuery turns it into a handle, identityOf reads that, and ScopedHandle closes it again.
 */
#include "platform/windows/file_identity.h"

#include "engine/io/error.h"
#include "platform/windows/win_path.h"

namespace dulo {

bool identityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

HANDLE openForQuery(const std::string& path, bool followLinks) noexcept {
  try {
    const std::wstring wide = winPath(path);
    // Without backup semantics CreateFileW refuses to open folders.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : DWORD{FILE_FLAG_OPEN_REPARSE_POINT});
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  } catch (...) {
    return INVALID_HANDLE_VALUE;
  }
}

std::string finalPathOf(HANDLE handle) {
  // With no buffer the call returns the size needed, terminator included; the second returns the
  // length without it, so written >= size means the path outgrew the buffer in between.
  const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD written = GetFinalPathNameByHandleW(handle, full.data(), size, FILE_NAME_NORMALIZED);
  if (written == 0 || written >= size) return {};
  full.resize(written);
  // The system answers in the long-path form; users know the plain one.
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // \\?\UNC\server\share becomes \\server\share. This prefix is tested first because the shorter
    // one matches it too.
    full = L"\\\\" + full.substr(8);
  } else if (full.rfind(L"\\\\?\\", 0) == 0) {
    full = full.substr(4);
  }
  return fromWide(full);
}

bool identityOfName(const std::string& path, bool followLinks, FileIdentity& identity) {
  ScopedHandle handle(openForQuery(path, followLinks));
  return handle.valid() && identityOf(handle.get(), identity);
}

}  // namespace dulo
