// Part of permissions.h.
// POSIX body of copyPermissions: owner and group first, then the bits.
#include <sys/stat.h>
#include <unistd.h>

#include "engine/io/error.h"
#include "engine/io/permissions.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo::fs {

namespace {

constexpr std::uint32_t kSetIdBits = S_ISUID | S_ISGID;

struct stat statusOf(const File& file) {
  struct stat status {};
  if (::fstat(static_cast<int>(file.nativeHandle()), &status) != 0) {
    throw Error(format("cannot stat %s: %s", file.path().c_str(), lastError().c_str()));
  }
  return status;
}

bool sameOwners(const struct stat& a, const struct stat& b) {
  return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

}  // namespace

void copyPermissions(const File& from, File& to) {
  const struct stat original = statusOf(from);
  bool carried = sameOwners(statusOf(to), original);
  if (!carried) {
    // Root can hand the copy to the original's owner and group; anyone else
    // can at most give it a group of their own. What the system refuses is no
    // error: the copy keeps the repairing user's owner or group. Whether it
    // took is read back, as some file systems accept and ignore the change.
    carried =
        ::fchown(static_cast<int>(to.nativeHandle()), original.st_uid, original.st_gid) == 0 &&
        sameOwners(statusOf(to), original);
  }
  std::uint32_t bits = static_cast<std::uint32_t>(original.st_mode) & 07777;
  // A set-id program that now belongs to somebody else would run with that
  // somebody's rights: root's, when root repaired a file its owner controls.
  if (!carried) bits &= ~kSetIdBits;
  to.setPermissions(bits);
}

}  // namespace dulo::fs
