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
// data file. The pairing must outlive the callable.
ProgressFn searchAnnouncer(const Pairing& pairing);

// The announcement for a search that first reports under `label` with
// `total` steps, on a file the rolling CRC-32 reads at `bytesPerSecond`.
std::string announcementLine(const char* label, std::uint64_t total, double bytesPerSecond);

// How fast the rolling CRC-32 slides over this file, in bytes per second:
// four 1 MiB samples spread over the file, timed. 100,000,000 when blocks are
// as large as a sample or anything fails; never throws.
double rollingSpeed(const Pairing& pairing);

// "%.0f s", "%.0f min" or "%.0f h %.0f min" for an estimate in seconds.
std::string durationText(double seconds);

}  // namespace dulo
