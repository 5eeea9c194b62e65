#include "commands/work_directory.h"

#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"
#ifdef _WIN32
#include "platform/windows/win_path.h"
#endif

namespace dulo {

namespace {

[[noreturn]] void cannotCreate(const std::string& parent, const std::string& reason) {
  throw Error(
      format("cannot create a working directory in %s: %s", parent.c_str(), reason.c_str()));
}

}  // namespace

#ifdef _WIN32

// Through the wide calls and the long-path form, as every other file of the
// program: the narrow ones take the ANSI code page and the classic length
// limit, so a folder with other letters or a long path would fail.
WorkDirectory::WorkDirectory(const std::string& parent, const std::string& prefix) {
  // CreateDirectoryW fails on a name that exists, so a name someone else
  // made first is skipped rather than used.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate =
        fs::join(parent, format("%s%lu-%u", prefix.c_str(), GetCurrentProcessId(), attempt));
    if (CreateDirectoryW(winPath(candidate).c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) cannotCreate(parent, osError(code));
  }
  cannotCreate(parent, osError(ERROR_ALREADY_EXISTS));
}

WorkDirectory::~WorkDirectory() {
  if (!keep_) RemoveDirectoryW(winPath(path_).c_str());
}

#else

WorkDirectory::WorkDirectory(const std::string& parent, const std::string& prefix) {
  const std::string pattern = fs::join(parent, prefix + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the directory with mode 0700 and never reuses one that exists.
  if (::mkdtemp(name.data()) == nullptr) cannotCreate(parent, systemErrorText(errno));
  path_ = name.data();
}

WorkDirectory::~WorkDirectory() {
  if (!keep_) ::rmdir(path_.c_str());
}

#endif

}  // namespace dulo
