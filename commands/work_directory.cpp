#include "commands/work_directory.h"

#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

[[noreturn]] void cannotCreate(const std::string& parent, int code) {
  throw Error(format("cannot create a working directory in %s: %s", parent.c_str(),
                     systemErrorText(code).c_str()));
}

}  // namespace

#ifdef _WIN32

WorkDirectory::WorkDirectory(const std::string& parent, const std::string& prefix) {
  // _mkdir fails on a name that exists, so a name someone else made first is
  // skipped rather than used.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate =
        fs::join(parent, format("%s%d-%u", prefix.c_str(), _getpid(), attempt));
    if (_mkdir(candidate.c_str()) == 0) {
      path_ = candidate;
      return;
    }
    if (errno != EEXIST) cannotCreate(parent, errno);
  }
  cannotCreate(parent, EEXIST);
}

WorkDirectory::~WorkDirectory() {
  if (!keep_) _rmdir(path_.c_str());
}

#else

WorkDirectory::WorkDirectory(const std::string& parent, const std::string& prefix) {
  const std::string pattern = fs::join(parent, prefix + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the directory with mode 0700 and never reuses one that exists.
  if (::mkdtemp(name.data()) == nullptr) cannotCreate(parent, errno);
  path_ = name.data();
}

WorkDirectory::~WorkDirectory() {
  if (!keep_) ::rmdir(path_.c_str());
}

#endif

}  // namespace dulo
