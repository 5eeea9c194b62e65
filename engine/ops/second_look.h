// The second look: after a verification that came out not repairable, walk
// the file block by block anyway for data moved within it (between the
// sample points that let the quick check accept an alignment), verify again
// through what the walk found, and keep the new alignment and report when
// they are better.
//
// Threads: runs on the calling thread; the walk screens move sizes and the
// new verification checks blocks on `threads` threads.
#pragma once

#include <cstdint>

#include "engine/align/alignment.h"
#include "engine/container/pairing.h"
#include "engine/io/progress.h"
#include "engine/ops/report.h"

namespace dulo {

// True when it replaced `alignment` and `report` (the report of a
// verification through `alignment`) with a walk's alignment and the report
// through it: the walk found a displacement and the new report is
// repairable or has fewer damaged data blocks. Does nothing and returns
// false when `skip` is set, when the file was already walked, when the
// report is repairable, or when there is nothing to look for. Errors and
// Cancelled pass through; both stay as they were then.
bool secondLook(const Pairing& pairing, Alignment& alignment, Report& report, std::uint32_t threads,
                bool skip, const ProgressFn& searchProgress, const ProgressFn& verifyProgress);

}  // namespace dulo
