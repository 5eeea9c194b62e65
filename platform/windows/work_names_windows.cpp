// Part of safe_replace.h.
// Windows body: a name takes up to 255 UTF-16 units on every file system
// Windows writes to (NTFS, ReFS, FAT32, exFAT), and a path in its long form
// ("\\?\" and the full path) up to 32,767 of them. The volume is not asked:
// the answer is the same, and asking reads the volume's label, which a
// network share or Wine's drive may refuse with a message of its own.
#include "engine/io/error.h"
#include "engine/io/safe_replace.h"
#include "platform/windows/win_path.h"

namespace dulo {

const char* nameUnit(std::uint64_t count) { return count == 1 ? "character" : "characters"; }

namespace detail {

namespace {

constexpr std::uint64_t kNameUnits = 255;
constexpr std::uint64_t kLongPathUnits = 32767;
constexpr std::uint64_t kLongPathPrefix = 4;  // "\\?\"

}  // namespace

NameLimits nameLimitsIn(const std::string&) {
  NameLimits limits;
  limits.name = kNameUnits;
  limits.path = kLongPathUnits - kLongPathPrefix;
  return limits;
}

std::uint64_t nameLength(const std::string& text) {
  try {
    return toWide(text).size();
  } catch (const Error&) {
    return text.size();  // not UTF-8: its bytes are the best measure there is
  }
}

}  // namespace detail
}  // namespace dulo
