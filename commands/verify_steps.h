// The steps verify and repair share, and info in part: resolving the input to
// a file and its container, lining the file up with the protected data (with
// the announcement of a search), the name check with the header lines and the
// verification, a closer, block-by-block look at a file that lines up but is
// not repairable, and the report lines.
//
// Threads: the command's thread only; output goes to the current sink.
#pragma once

#include <functional>

#include "commands/options.h"
#include "engine/align/alignment.h"
#include "engine/container/pairing.h"
#include "engine/ops/report.h"

namespace dulo {

// The input and --recovery resolved to a pairing. UsageError "Missing input
// file.", "File not found: <path>" and those of resolvePairing; Error for a
// damaged container.
Pairing pairingOf(const Options& options);

// How the data file lines up: the given --shift as it is, or the search,
// announced unless --quiet.
Alignment align(const Options& options, const Pairing& pairing);

// Whether the separate container in `pairing` was made for the data file's
// name: as typed, or as the file system keeps it, which on Windows may differ
// in letter case from what was typed (a.bin typed as A.BIN).
bool madeForThisName(const Pairing& pairing);

// Refuses a container made for another file name (Error, unless --force or
// --recovery make it a warning), prints the "File:", recovery data and
// alignment lines, and verifies the file through `alignment`.
Report inspect(const Options& options, const Pairing& pairing, const Alignment& alignment);

// For a file that lines up but is not repairable, walks it block by block for
// data moved within it, and adopts what it finds when that is better.
void closerLook(const Options& options, const Pairing& pairing, Alignment& alignment,
                Report& report);

// The per-segment damage lines and the result line.
void printReport(const Report& report);

// A file examined as verify and repair do: paired, lined up, verified, looked
// at closer when need be, and reported on.
struct Examined {
  Pairing pairing;
  Alignment alignment;
  Report report;
};
// Told the pairing and the alignment once the file is lined up, before it is
// verified: the repair starts its copy there where nothing moved.
using LinedUp = std::function<void(const Pairing& pairing, const Alignment& alignment)>;
Examined examine(const Options& options, const LinedUp& linedUp = {});

// Nothing damaged, nothing unusable, and the file lines up exactly.
bool intact(const Report& report);

}  // namespace dulo
