// Part of safe_replace.h.
// The work names that are the same on every platform.
#include "engine/io/safe_replace.h"

#include "engine/io/fs.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

using detail::nameLength;

// FNV-1a: short, fixed for ever, and good enough to tell two long names with
// the same start apart.
std::uint64_t nameHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Without its last UTF-8 character, so that no character is ever cut in two.
void dropLastCharacter(std::string& text) {
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((last & 0xC0) != 0x80) return;
  }
}

bool fits(const detail::NameLimits& limits, const std::string& folder, const std::string& name) {
  if (limits.name != 0 && nameLength(name) > limits.name) return false;
  return limits.path == 0 || nameLength(fs::join(folder, name)) <= limits.path;
}

}  // namespace

NameFit nameFit(const std::string& path) {
  const detail::NameLimits limits = detail::nameLimitsIn(fs::parentDir(path));
  const std::uint64_t name = nameLength(fs::baseName(path));
  if (limits.name != 0 && name > limits.name) return {name - limits.name, limits.name, false};
  const std::uint64_t whole = nameLength(path);
  if (limits.path != 0 && whole > limits.path) return {whole - limits.path, limits.path, true};
  return {0, 0, false};
}

std::string workPathFor(const std::string& finalPath, const std::string& suffix) {
  const std::string folder = fs::parentDir(finalPath);
  const std::string base = fs::baseName(finalPath);
  const detail::NameLimits limits = detail::nameLimitsIn(folder);
  if (fits(limits, folder, base + suffix)) return finalPath + suffix;
  const std::string tail =
      format("~%016llx", static_cast<unsigned long long>(nameHash(base))) + suffix;
  std::string start = base;
  while (!start.empty() && !fits(limits, folder, start + tail)) dropLastCharacter(start);
  // Not even the hash fits: the plain name, whose failure the open reports.
  if (!fits(limits, folder, start + tail)) return finalPath + suffix;
  return fs::join(folder, start + tail);
}

}  // namespace dulo
