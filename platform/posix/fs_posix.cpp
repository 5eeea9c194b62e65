// Part of fs.h.
// POSIX body of the fs functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo::fs {

namespace {

// Follows symbolic links, so the queries built on it answer for the target and a dangling link
// counts as missing. On failure errno still holds the reason, which fileSize reports.
bool statPath(const std::string& path, struct stat& status) {
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// False also when the path cannot be looked up, for example because a folder on the way denies
// access.
bool exists(const std::string& path) {
  struct stat status {};
  return statPath(path, status);
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return statPath(path, status) && S_ISDIR(status.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return statPath(path, status) && S_ISREG(status.st_mode);
}

// Empty means a regular file or a path that stat cannot read, so an empty answer does not prove
// the file exists.
std::string nonRegularKind(const std::string& path) {
  struct stat status {};
  if (!statPath(path, status) || S_ISREG(status.st_mode)) return {};
  if (S_ISDIR(status.st_mode)) return "folder";
  if (S_ISCHR(status.st_mode)) return "character device";
  if (S_ISBLK(status.st_mode)) return "block device";
  if (S_ISFIFO(status.st_mode)) return "FIFO";
  if (S_ISSOCK(status.st_mode)) return "socket";
  return "special file";
}

std::uint64_t fileSize(const std::string& path) {
  struct stat status {};
  if (!statPath(path, status)) {
    throw Error(format("cannot access %s: %s", path.c_str(), lastError().c_str()));
  }
  return static_cast<std::uint64_t>(status.st_size);
}

bool remove(const std::string& path) {
  // unlink takes away the name itself: a symbolic link goes, its target stays. A folder is refused
  // and ends in the throw.
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw Error(format("cannot delete %s: %s", path.c_str(), lastError().c_str()));
}

// An existing file at the new name is replaced in one step. The system refuses a move to another
// file system, which throws.
void rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw Error(format("cannot rename %s to %s: %s", from.c_str(), to.c_str(),
                       lastError().c_str()));
  }
}

// Works on the text alone: links and ".." stay as they are. If the current folder cannot be read,
// or does not fit the buffer, the path comes back unchanged.
std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  if (path.empty() || path == ".") return cwd;
  return std::string(cwd) + "/" + path;
}

bool samePath(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (statPath(a, first) && statPath(b, second)) {
    // Device and inode together name a file, so hard links and different spellings of one path
    // count as the same.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return absolute(a) == absolute(b);
}

std::string baseName(const std::string& path) {
  // Trailing slashes are skipped first: for "dir/sub//" end is 6 and slash is 3, which gives
  // "sub".
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const std::size_t slash = path.rfind('/', end);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end + 1 - start);
}

// Linux matches names exactly, so the typed name is the file's own.
std::string storedName(const std::string& path) { return baseName(path); }

std::string parentDir(const std::string& path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const std::size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  // Drops a whole run of slashes before the last name: "a//b" gives "a", while "/b" leaves nothing
  // and gives "/".
  const std::size_t kept = path.find_last_not_of('/', slash);
  // Nothing but separators before the last component: the parent is the root.
  if (kept == std::string::npos) return path.substr(0, 1);
  return path.substr(0, kept + 1);
}

std::string join(const std::string& a, const std::string& b) {
  // parentDir gives an empty folder for a bare name; adding a slash here would move that name to
  // the root.
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

}  // namespace dulo::fs
