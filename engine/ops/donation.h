// Donation: good blocks taken from other damaged copies of the same file
// before the recovery data is spent. Two damaged copies rarely lack the same
// blocks, and the container's CRC-32 index tells for every block whether a
// copy holds it intact. Each copy is paired with the same container (or its
// own embedded one) and lined up on its own, so copies whose bytes have moved
// serve as well.
//
// Threads: runs on the calling thread alone, the alignment search of each copy
// included; the progress callable is called on that thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/io/file.h"
#include "engine/io/progress.h"
#include "engine/ops/report.h"

namespace dulo {

// What one other copy gave a repair.
struct Donation {
  std::string path;     // as the request named it
  std::uint64_t blocks = 0;
  std::string note;     // the copy's alignment in words; empty when it was not used
  std::string reason;   // why it cannot be used; empty when it was used, even for 0 blocks
};

// For every data block `report` lists as damaged, takes it from the first of
// `copies` that holds it intact (by its CRC-32 in the container's index),
// writes it into `targetPath` (the repaired copy, in protected layout) at its
// protected position and takes it off the report, whose missing counts and
// totals are then worked out again. Returns one Donation per copy, in order.
//
// A copy that cannot be used (not a file, another protected length, no
// readable container, an alignment search that fails) is only noted in its
// Donation. Thrown, and ending the whole donation with the target partly
// written: Cancelled (never one copy's reason), and errors opening or reading
// a usable copy or opening and writing the target.
std::vector<Donation> donateFromCopies(const Pairing& pairing, const std::string& targetPath,
                                       Report& report, const std::vector<std::string>& copies,
                                       bool noGapScan, const ProgressFn& progress,
                                       bool exhaustive);

// The same into `target`, the repaired copy this run made and holds open:
// every block goes through its handle, never through its name.
std::vector<Donation> donateFromCopies(const Pairing& pairing, File& target, Report& report,
                                       const std::vector<std::string>& copies, bool noGapScan,
                                       const ProgressFn& progress, bool exhaustive);

}  // namespace dulo
