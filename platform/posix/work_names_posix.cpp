// Part of safe_replace.h.
// POSIX body: the limits come from pathconf and count bytes.
#include <unistd.h>

#include <cerrno>

#include "engine/io/safe_replace.h"

namespace dulo {

const char* nameUnit(std::uint64_t count) { return count == 1 ? "byte" : "bytes"; }

namespace detail {

namespace {

// -1 without an error is "no limit"; an error (no such folder) keeps the
// common value.
std::uint64_t limitOf(const std::string& folder, int which, std::uint64_t common) {
  errno = 0;
  const long value = ::pathconf(folder.empty() ? "." : folder.c_str(), which);
  if (value > 0) return static_cast<std::uint64_t>(value);
  return value < 0 && errno == 0 ? 0 : common;
}

}  // namespace

NameLimits nameLimitsIn(const std::string& folder) {
  NameLimits limits;
  limits.name = limitOf(folder, _PC_NAME_MAX, 255);
  // PATH_MAX counts the terminating zero byte.
  const std::uint64_t path = limitOf(folder, _PC_PATH_MAX, 4096);
  limits.path = path == 0 ? 0 : path - 1;
  return limits;
}

std::uint64_t nameLength(const std::string& text) { return text.size(); }

}  // namespace detail
}  // namespace dulo
