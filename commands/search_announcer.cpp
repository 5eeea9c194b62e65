/*
 * Tells the user once per search what is being looked for and roughly how long it may take, then
 * hands progress on to the current sink. The callable from searchAnnouncer does this at its first
 * report: the phase label picks the wording, and the step total divided by a speed timed on the
 * data file gives the duration. When timing fails an assumed speed stands in, so an unreadable
 * file still gets an estimate.
 */
#include "commands/search_announcer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "commands/sink.h"
#include "engine/io/file.h"
#include "engine/align/gap_scan.h"
#include "engine/checksum/rolling_crc32.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// What an estimate falls back to when the file cannot be measured.
constexpr double kAssumedSpeed = 100000000.0;
constexpr std::uint64_t kSampleBytes = 1048576;

double measure(const Pairing& pairing) {
  File file;
  file.open(pairing.dataPath, File::Mode::Read);
  const std::uint64_t size = file.size();
  const std::uint64_t block = pairing.container.blockSize;
  const std::uint64_t n = std::min(size, kSampleBytes);
  // At least one byte must follow the first window, or there is nothing to slide over; an empty
  // file ends here too.
  if (block == 0 || block >= n) return kAssumedSpeed;
  std::vector<unsigned char> buffer(n, 0);
  const RollingCrc32Tables tables(block);
  std::uint32_t sink = 0;  // keeps the slides from being optimised away
  std::uint64_t counted = 0;
  // The clock covers the reads as well as the slides, but not the building of the tables.
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t k = 0; k < 4; ++k) {
    // Spreads the samples from the first byte to the last: a 4 MiB file is read at 0, 1, 2 and 3
    // MiB. A file no larger than one sample is read four times at offset 0.
    file.readSome(k * (size - n) / 3, buffer.data(), n);
    RollingCrc32 crc(tables, buffer.data());
    for (std::uint64_t i = block; i < n; ++i) {
      crc.slideForward(buffer[i - block], buffer[i]);
      sink ^= crc.value();
    }
    counted += n - block;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  volatile std::uint32_t keep = sink;
  (void)keep;
  return elapsed > 1e-9 ? double(counted) / elapsed : kAssumedSpeed;
}

}  // namespace

double rollingSpeed(const Pairing& pairing) {
  try {
    return measure(pairing);
  } catch (const std::exception&) {
    return kAssumedSpeed;
  }
}

std::string durationText(double seconds) {
  if (seconds < 90) return format("%.0f s", std::max(1.0, seconds));
  if (seconds < 5400) return format("%.0f min", seconds / 60);
  return format("%.0f h %.0f min", std::floor(seconds / 3600), std::fmod(seconds, 3600) / 60);
}

std::string announcementLine(const char* label, std::uint64_t total, double bytesPerSecond) {
  if (std::strcmp(label, kPhaseExhaustive) == 0) {
    return "Searching exhaustively for data that has moved - no time limit and no early give-up. "
           "The progress shown is how far through the file the search has got; Ctrl+C stops it.";
  }
  if (std::strcmp(label, kPhaseGapScan) == 0) {
    // One window per candidate: 2,000,000,000 candidates at 100,000,000 per second give 20 s, just
    // enough to add the hint on stopping.
    const double estimate = double(total) / bytesPerSecond;
    return format("%s Searching for %s: %s%s.%s",
                  "Neither end of the file explains its length, so bytes may have been cut out of "
                  "the middle.",
                  "them",
                  format("up to %llu candidate sizes, about ",
                         static_cast<unsigned long long>(total))
                      .c_str(),
                  durationText(estimate).c_str(),
                  estimate >= 20
                      ? " Ctrl+C stops it; --no-gap-scan skips it, --shift sets it by hand."
                      : "");
  }
  // The cap also picks the wording: 1,000,000,000 steps at 100,000,000 per second read "about 5
  // s", 6,000,000,000 would take 30 s and read "at most 20 s".
  const double estimate = std::min(20.0, double(total) * 0.5 / bytesPerSecond);
  return format("%s Searching for %s: %s%s.%s",
                "Nothing that could be read off the file's length explains it, so what is left to "
                "look for is a displacement - bytes inserted into it, or a start that has moved.",
                "one", estimate < 20 ? "about " : "at most ", durationText(estimate).c_str(), "");
}

ProgressFn searchAnnouncer(const Pairing& pairing) {
  // Shared, so that copies of the callable still announce only once between them.
  auto shown = std::make_shared<bool>(false);
  return [&pairing, shown](const char* label, std::uint64_t done, std::uint64_t total) {
    if (!*shown) {
      *shown = true;
      // The exhaustive text names no duration, so the file is not timed for it.
      const bool exhaustive = std::strcmp(label, kPhaseExhaustive) == 0;
      printLine(announcementLine(label, total, exhaustive ? kAssumedSpeed : rollingSpeed(pairing)));
    }
    if (g_sink != nullptr) g_sink->progress(label, done, total);
  };
}

}  // namespace dulo
