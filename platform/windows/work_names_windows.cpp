// Part of safe_replace.h.
// Windows body: a name takes up to the volume's maximum component length
// (255 on NTFS, FAT32 and exFAT) in UTF-16 units, and a path in its long form
// ("\\?\" and the full path) up to 32,767 of them.
#include <windows.h>

#include "engine/io/error.h"
#include "engine/io/safe_replace.h"
#include "platform/windows/win_path.h"

namespace dulo {

const char* nameUnit(std::uint64_t count) { return count == 1 ? "character" : "characters"; }

namespace detail {

namespace {

constexpr std::uint64_t kLongPathUnits = 32767;
constexpr std::uint64_t kLongPathPrefix = 4;  // "\\?\"

}  // namespace

NameLimits nameLimitsIn(const std::string& folder) {
  NameLimits limits;
  limits.path = kLongPathUnits - kLongPathPrefix;
  try {
    const std::wstring full = fullPath(toWide(folder.empty() ? "." : folder));
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD component = 0;
    if (GetVolumePathNameW(full.c_str(), volume, MAX_PATH) &&
        GetVolumeInformationW(volume, nullptr, 0, nullptr, &component, nullptr, nullptr, 0) &&
        component != 0) {
      limits.name = component;
    }
  } catch (const Error&) {
    // A folder name that is not UTF-8 keeps the common limit.
  }
  return limits;
}

std::uint64_t nameLength(const std::string& text) {
  try {
    return toWide(text).size();
  } catch (const Error&) {
    return text.size();
  }
}

}  // namespace detail
}  // namespace dulo
