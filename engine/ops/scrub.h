// Scrub: the check of a container on its own, without the file it protects.
// Every recovery block is read and compared with its CRC-32 in the index. Runs
// on the calling thread alone.
#pragma once

#include <cstdint>

#include "engine/container/pairing.h"
#include "engine/io/progress.h"
#include "engine/ops/report.h"

namespace dulo {

// Checks the recovery blocks of `pairing`'s container, reporting under
// "Checking the recovery data". The report's alignment is the identity over
// the protected size and it lists no damaged data blocks, so it is repairable
// by definition; it counts the unusable recovery blocks. `threads` is accepted
// for symmetry with verify and not used. Throws Error for open and read errors
// and Cancelled when the cancel flag is set (checked before every read).
Report scrubRecovery(const Pairing& pairing, std::uint32_t threads, const ProgressFn& progress);

}  // namespace dulo
