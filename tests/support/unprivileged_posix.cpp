#include "support/unprivileged.h"

#include <unistd.h>

#include <filesystem>

namespace dulo::test {
namespace {

// The traditional "nobody": no files of its own, no groups.
constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

bool giveAway(const std::string& dir) {
  if (::chown(dir.c_str(), kUser, kGroup) != 0) return false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (::lchown(entry.path().c_str(), kUser, kGroup) != 0) return false;
  }
  return true;
}

}  // namespace

Unprivileged::Unprivileged(const std::string& dir) {
  if (::geteuid() != 0) {
    active_ = true;
    return;
  }
  if (!giveAway(dir) || ::setegid(kGroup) != 0) return;
  if (::seteuid(kUser) != 0) {
    ::setegid(0);
    return;
  }
  switched_ = true;
  active_ = true;
}

Unprivileged::~Unprivileged() {
  if (!switched_) return;
  // The saved set-user-id is still root, so the way back is open.
  (void)::seteuid(0);
  (void)::setegid(0);
}

}  // namespace dulo::test
