// Part of permissions.h.
// POSIX body of copyPermissions.
#include <sys/stat.h>

#include "engine/error.h"
#include "engine/permissions.h"
#include "engine/system_error.h"
#include "engine/text_format.h"

namespace dulo::fs {

void copyPermissions(const std::string& from, const std::string& to) {
  struct stat status {};
  // stat follows a symbolic link, so the bits come from the file it points at.
  if (::stat(from.c_str(), &status) != 0) {
    throw Error(format("cannot access %s: %s", from.c_str(), lastError().c_str()));
  }
  // The mask drops the file type: a regular file's 0100644 becomes 0644, while set-id and sticky
  // bits stay.
  if (::chmod(to.c_str(), status.st_mode & 07777) != 0) {
    throw Error(format("cannot set the permissions of %s: %s", to.c_str(), lastError().c_str()));
  }
}

}  // namespace dulo::fs
