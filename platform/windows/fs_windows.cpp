// Part of fs.h.
// Windows body of the fs functions (copyFile is in copy_file_windows.cpp).
#include <windows.h>

#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "platform/windows/file_identity.h"
#include "platform/windows/win_path.h"

namespace dulo::fs {

namespace {

constexpr const char* kSeparators = "/\\";

bool attributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  try {
    return GetFileAttributesExW(winPath(path).c_str(), GetFileExInfoStandard, &data) != 0;
  } catch (const Error&) {
    return false;  // a name that is not UTF-8 names nothing
  }
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool exists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return attributesOf(path, data);
}

bool isDirectory(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return attributesOf(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isRegularFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return attributesOf(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string nonRegularKind(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const bool found = attributesOf(path, data);
  if (found && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "folder";
  // Devices ("NUL", "CON", "\\.\COM1") and pipes show no attributes of
  // their own; what they are is the type of a handle to them.
  try {
    ScopedHandle handle(CreateFileW(winPath(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return {};
    switch (GetFileType(handle.get())) {
      case FILE_TYPE_CHAR: return "character device";
      case FILE_TYPE_PIPE: return "pipe";
      default: return {};
    }
  } catch (const Error&) {
    return {};  // a name that is not UTF-8 names nothing
  }
}

std::uint64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(winPath(path).c_str(), GetFileExInfoStandard, &data)) {
    throw Error(format("cannot access %s: %s", path.c_str(), lastOsError().c_str()));
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool remove(const std::string& path) {
  if (DeleteFileW(winPath(path).c_str())) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  throw Error(format("cannot delete %s: %s", path.c_str(), osError(code).c_str()));
}

void rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(winPath(from).c_str(), winPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw Error(
        format("cannot rename %s to %s: %s", from.c_str(), to.c_str(), lastOsError().c_str()));
  }
}

std::string absolute(const std::string& path) {
  // The current directory when the path is empty, as elsewhere.
  if (path.empty()) {
    const std::wstring cwd = fullPath(L".");
    return cwd == L"." ? path : fromWide(cwd);
  }
  return fromWide(fullPath(toWide(path)));
}

bool samePath(const std::string& a, const std::string& b) {
  // By identity first, so that short names, hard links and other spellings
  // of one file are caught.
  FileIdentity first;
  FileIdentity second;
  if (identityOfName(a, true, first) && identityOfName(b, true, second)) return first == second;
  try {
    return lowerAscii(absolute(a)) == lowerAscii(absolute(b));
  } catch (const Error&) {
    return false;
  }
}

std::string baseName(const std::string& path) {
  const std::size_t end = path.find_last_not_of(kSeparators);
  if (end == std::string::npos) return {};
  const std::size_t slash = path.find_last_of(kSeparators, end);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end + 1 - start);
}

std::string storedName(const std::string& path) {
  // The link itself, when the name is one: its name is what was typed.
  ScopedHandle handle(openForQuery(path, false));
  const std::string full = handle.valid() ? finalPathOf(handle.get()) : std::string();
  return full.empty() ? baseName(path) : baseName(full);
}

std::string parentDir(const std::string& path) {
  const std::size_t end = path.find_last_not_of(kSeparators);
  if (end == std::string::npos) return {};
  const std::size_t slash = path.find_last_of(kSeparators, end);
  if (slash == std::string::npos) return {};
  const std::size_t kept = path.find_last_not_of(kSeparators, slash);
  // Nothing but separators before the last component: the parent is the root.
  if (kept == std::string::npos) return path.substr(0, 1);
  // The root of a drive keeps its separator ("C:\x" gives "C:\").
  if (kept == 1 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, kept + 1);
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (isSeparator(a.back())) return a + b;
  return a + "\\" + b;
}

}  // namespace dulo::fs
