// The announcement of a search for moved data. Verify, repair and info hand
// the alignment search a progress callable that, at the search's first
// report, prints one line saying what is searched for and about how long it
// may take (measured on this file), and then passes every report on to the
// current sink. A search that never reports announces nothing.
//
// Threads: the command's thread only, like the sink it prints to.
#pragma once

#include <cstdint>
#include <string>

#include "engine/container/pairing.h"
#include "engine/io/progress.h"

namespace dulo {

// The announcing progress callable for one alignment search of `pairing`'s
// data file, whose move sizes `threads` threads screen. The pairing must
// outlive the callable.
ProgressFn searchAnnouncer(const Pairing& pairing, std::uint32_t threads);

// How long, in seconds, the search of a data file of `size` bytes that first
// reports under `label` with `total` steps takes when `threads` threads each
// screen `bytesPerSecond` candidate windows:
// - the search for cut-out data looks at one candidate per missing byte
//   (`total`) for each cut it finds;
// - a displacement search may screen every window it can try before it
//   gives up (displacementScreeningBound), within its time limit: that is
//   what it does on a file that holds nothing of the protected data.
double searchSeconds(const Pairing& pairing, std::uint64_t size, const char* label,
                     std::uint64_t total, double bytesPerSecond, std::uint32_t threads);

// The announcement for a search that first reports under `label` with
// `total` steps and takes about `seconds` (at most, when that is the
// displacement search's time limit).
std::string announcementLine(const char* label, std::uint64_t total, double seconds);

// How fast the rolling CRC-32 slides over this file, in bytes per second:
// four 1 MiB samples spread over the file, timed. 100,000,000 when blocks are
// as large as a sample or anything fails; never throws.
double rollingSpeed(const Pairing& pairing);

// "%.0f s", "%.0f min" or "%.0f h %.0f min" for an estimate in seconds.
std::string durationText(double seconds);

}  // namespace dulo
