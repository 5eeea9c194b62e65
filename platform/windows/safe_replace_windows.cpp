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

// Where the system has no such rename (before Windows 10, some file systems,
// Wine), a file that is open cannot be replaced, but it can be moved away:
// its name is cleared first, and its old contents go once the last handle
// closes. Should the move in fail, the old file gets its name back.
void replaceOpenTarget(const File& file, const std::string& to) {
  const std::string aside = format("%s.replaced-%lu", to.c_str(), GetCurrentProcessId());
  fs::rename(to, aside);
  try {
    fs::rename(file.path(), to);
  } catch (const Error&) {
    MoveFileExW(winPath(aside).c_str(), winPath(to).c_str(), MOVEFILE_WRITE_THROUGH);
    throw;
  }
  // Marked for deletion now, gone when its readers close it.
  DeleteFileW(winPath(aside).c_str());
}

}  // namespace

void renameWorkFile(const File& file, const std::string& to) {
  if (!file.isAt(file.path())) {
    throw Error(format("%s is no longer the file this run wrote - it was left where it is",
                       file.path().c_str()));
  }
  if (renameByHandle(file, to)) return;
  if (MoveFileExW(winPath(file.path()).c_str(), winPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && fs::isRegularFile(to)) {
    replaceOpenTarget(file, to);
    return;
  }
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
