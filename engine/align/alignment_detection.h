// How a file in its present state lines up with the data its container
// protects, found before anything reads the file block by block. The cheap
// explanations come first (nothing moved; bytes lost or added at the start or
// end; a container embedded at the end), confirmed by sampled blocks and the
// blocks at the edges; only when they fail does the gap scan walk the file.
//
// Threads: runs on the calling thread alone and shares nothing; the progress
// callable is called on that thread.
#pragma once

#include <cstdint>

#include "engine/align/alignment.h"
#include "engine/align/gap_scan.h"
#include "engine/container/pairing.h"
#include "engine/io/progress.h"

namespace dulo {

// The alignment of `pairing`'s data file.
// - `shift` (may be null): take this displacement as given; nothing is read.
// - `noGapScan`: never walk the file block by block.
// - `alwaysWalk`: walk even when a candidate passes its checks (second look).
// - `exhaustive`: walk too, without the gap scan's time limit, budgets and
//   give-up limits.
// - `timeLimit`: how long a displacement pass may search (tests shorten it).
// - `threads`: how many threads screen move sizes (the result is the same
//   for any count).
// Throws Error when the file is shorter or longer than the protected data and
// nothing explains its content; file errors and Cancelled pass through.
Alignment detectAlignment(const Pairing& pairing, const std::int64_t* shift, bool noGapScan,
                          const ProgressFn& progress, bool alwaysWalk, bool exhaustive,
                          GapScan::Clock::duration timeLimit = kSearchTimeLimit,
                          std::uint32_t threads = 1);

// The same with the data file read through `data`, open on it (a file this
// run made and holds open), never through its name.
Alignment detectAlignment(File& data, const Pairing& pairing, const std::int64_t* shift,
                          bool noGapScan, const ProgressFn& progress, bool alwaysWalk,
                          bool exhaustive, GapScan::Clock::duration timeLimit = kSearchTimeLimit,
                          std::uint32_t threads = 1);

// False when a block near either edge of `alignment` that it holds whole
// inside the file fails its CRC-32 (or reads short); true otherwise, also
// when no block near an edge can be checked. With `other`, an edge also
// fails when every block of it that matches through `alignment` matches
// through `other` too, as near the edges of a file of repeated blocks.
bool edgesVerify(File& file, const Container& container, const Alignment& alignment,
                 const Alignment* other = nullptr);

// The largest move the displacement search looks for in a file of `size`
// bytes (the bytes before an embedded container count instead).
std::uint64_t displacementSearchRange(const Pairing& pairing, std::uint64_t size);

// The most candidate windows a displacement pass over a file of `size` bytes
// may screen outside the exhaustive mode, unless it finds moves: every move
// size up to the search range both ways, at the start and at each anchor of
// each damaged run up to the give-up limit. The time limit may end it
// sooner.
std::uint64_t displacementScreeningBound(const Pairing& pairing, std::uint64_t size);

// The bytes missing from a file of `size` bytes when it is shorter than the
// protected data and the recovery data could in total rebuild that many;
// otherwise 0.
std::uint64_t gapScanChecks(const Pairing& pairing, std::uint64_t size);

}  // namespace dulo
