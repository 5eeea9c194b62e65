/*
 * Handles the recovery suffix as plain string work, without looking at the disk, and copies files
 * with throttled progress reports. Both copy overloads run through one template, so named and open
 * targets behave alike. The callback it hands to fs::copyFile does two jobs on each call: it polls
 * the cancel flag and decides whether a report is due.
 */
#include "engine/container/recovery_naming.h"

#include <chrono>

#include "engine/io/cancel.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"

namespace dulo {

namespace {

constexpr char kSuffix[] = ".recovery";
// sizeof also counts the terminating zero, so 10 - 1 gives the nine visible characters.
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;

}  // namespace

std::string recoveryFileFor(const std::string& path) { return path + kSuffix; }

std::string originalFileFor(const std::string& path) {
  // Keeps the unsigned subtraction below from wrapping. A path of exactly nine characters passes
  // and comes back empty.
  if (path.size() < kSuffixLength) return path;
  return path.substr(0, path.size() - kSuffixLength);
}

bool isRecoveryFileName(const std::string& path) {
  // Taking the last component first makes "dir/.recovery" fail the length test, though the whole
  // path is longer than the suffix.
  const std::string name = fs::lowerAscii(fs::baseName(path));
  return name.size() > kSuffixLength &&
         name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0;
}

namespace {

// The copy into a named target or into an open one.
template <typename Target>
void copyReporting(const std::string& source, Target& target, const char* label,
                   const ProgressFn& progress) {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t size = fs::fileSize(source);
  // As if the last report were long ago, so the first chunk reports at once.
  Clock::time_point lastReport = Clock::now() - std::chrono::seconds(1);
  fs::copyFile(source, target, [&](std::uint64_t copied) {
    // Returning false makes fs::copyFile stop. The flag is tested before the throttle, so
    // cancelling does not wait for a report to fall due.
    if (Cancel::flag().load(std::memory_order_relaxed)) return false;
    if (progress) {
      const Clock::time_point now = Clock::now();
      if (copied >= size || now - lastReport >= std::chrono::milliseconds(200)) {
        lastReport = now;
        progress(label, copied, size);
      }
    }
    return true;
  });
  // Gives an empty source its report too, as (0, 0).
  if (progress) progress(label, size, size);
}

}  // namespace

void copyWithProgress(const std::string& source, const std::string& target, const char* label,
                      const ProgressFn& progress) {
  copyReporting(source, target, label, progress);
}

void copyWithProgress(const std::string& source, File& target, const char* label,
                      const ProgressFn& progress) {
  copyReporting(source, target, label, progress);
}

}  // namespace dulo
