// Part of environment.h.
// POSIX body: the environment is bytes, which the program takes as UTF-8.
#include <cstdlib>

#include "engine/io/environment.h"

namespace dulo {

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace dulo
