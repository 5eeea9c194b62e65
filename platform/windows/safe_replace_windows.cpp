// Part of safe_replace.h.
// Windows bodies of the safe replacement functions.
// The rename flags of Windows 10 are asked for at run time; older systems
// answer with an error and take the classic way.
#define _WIN32_WINNT 0x0A00
#include <windows.h>

#include <cstring>
#include <vector>

#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "engine/io/text_format.h"
#include "platform/windows/file_identity.h"
#include "platform/windows/win_path.h"

namespace dulo {

namespace {

// FileRenameInfoEx, which the headers declare only for a later target.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Moves the open file itself to `to`, replacing what is there even while
// others hold it open (a repair swaps the copy in over the original that its
// own readers still hold), which MoveFileExW refuses. False where the system
// or the file system cannot.
bool renameByHandle(const File& file, const std::string& to) {
  std::wstring target = winPath(to);
  // The call takes the system's own form of the path: "\??\" where the
  // wide calls take "\\?\".
  if (target.rfind(LR"(\\?\)", 0) == 0) target[1] = L'?';
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target.data(), nameBytes);
  return SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.nativeHandle()),
                                    kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// Windows' words for a file another program holds so that it cannot go.
bool inUse(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// A failure to take the place of `to`, told in words about the user's file:
// the name this run would have moved it to is none of theirs.
[[noreturn]] void cannotReplace(const std::string& to, DWORD code) {
  if (inUse(code)) throw Error(format("%s is in use by another program", to.c_str()));
  throw Error(format("cannot replace %s: %s", to.c_str(), osError(code).c_str()));
}

bool setAttributes(HANDLE handle, DWORD attributes) {
  // Zero times leave the times as they are; no attributes at all is
  // spelled FILE_ATTRIBUTE_NORMAL.
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

// Deletes the name `aside` that the old `to` was moved to. The read-only
// attribute, which stops a delete, belongs to the file and so to every other
// name it has (the backup a repair linked to the original): it is cleared
// only for the delete and put back through the handle that deletes. It is
// cleared by name, as a handle that may change attributes cannot be opened
// on a read-only file everywhere (Wine refuses an ordinary user). Returns what
// the user must be told when the name stays: which file is left and why.
std::string removeAside(const std::string& aside, const std::string& to) {
  const std::wstring name = winPath(aside);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  const bool readOnly =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  DWORD code = ERROR_SUCCESS;
  if (readOnly && !SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    code = GetLastError();
  } else {
    ScopedHandle handle(CreateFileW(name.c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Marked for deletion now, gone when its readers close it.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!handle.valid() || !SetFileInformationByHandle(handle.get(), FileDispositionInfo,
                                                       &disposition, sizeof disposition)) {
      code = GetLastError();
      if (readOnly) SetFileAttributesW(name.c_str(), attributes);
    } else if (readOnly) {
      // Should this fail, the other names only stay writable: nothing is lost.
      setAttributes(handle.get(), attributes);
    }
  }
  if (code == ERROR_SUCCESS) return {};
  return format("%s was left behind: it holds the old %s, and it could not be deleted: %s",
                aside.c_str(), fs::baseName(to).c_str(), osError(code).c_str());
}

// Where the system has no such rename (before Windows 10, some file systems,
// Wine), a file that is open cannot be replaced, but it can be moved away:
// its name is cleared first, and its old contents go once the last handle
// closes. Should the move in fail, the old file gets its name back.
std::string replaceOpenTarget(const File& file, const std::string& to) {
  const std::string aside = workPathFor(to, format(".replaced-%lu", GetCurrentProcessId()));
  if (!MoveFileExW(winPath(to).c_str(), winPath(aside).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    cannotReplace(to, GetLastError());
  }
  try {
    fs::rename(file.path(), to);
  } catch (const Error&) {
    MoveFileExW(winPath(aside).c_str(), winPath(to).c_str(), MOVEFILE_WRITE_THROUGH);
    throw;
  }
  return removeAside(aside, to);
}

}  // namespace

std::string renameWorkFile(const File& file, const std::string& to) {
  if (!file.isAt(file.path())) {
    throw Error(format("%s is no longer the file this run wrote - it was left where it is",
                       file.path().c_str()));
  }
  if (renameByHandle(file, to)) return {};
  if (MoveFileExW(winPath(file.path()).c_str(), winPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && fs::isRegularFile(to)) return replaceOpenTarget(file, to);
  if (inUse(code)) cannotReplace(to, code);
  throw Error(
      format("cannot rename %s to %s: %s", file.path().c_str(), to.c_str(), osError(code).c_str()));
}

bool linkAs(const std::string& path, const std::string& backup) {
  if (CreateHardLinkW(winPath(backup).c_str(), winPath(path).c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  // FAT, exFAT and many network shares have no hard links.
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
      code == ERROR_NOT_SAME_DEVICE || code == ERROR_TOO_MANY_LINKS ||
      code == ERROR_CALL_NOT_IMPLEMENTED) {
    return false;
  }
  throw Error(
      format("cannot link %s to %s: %s", path.c_str(), backup.c_str(), osError(code).c_str()));
}

std::string resolvedPath(const std::string& path) {
  ScopedHandle handle(openForQuery(path, true));
  if (!handle.valid()) return path;
  const std::string full = finalPathOf(handle.get());
  return full.empty() ? path : full;
}

bool isLink(const std::string& path) {
  try {
    const DWORD attributes = GetFileAttributesW(winPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  } catch (const Error&) {
    return false;
  }
}

bool canWrite(const std::string& path) {
  try {
    ScopedHandle handle(CreateFileW(winPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle.valid();
  } catch (const Error&) {
    return false;
  }
}

}  // namespace dulo
