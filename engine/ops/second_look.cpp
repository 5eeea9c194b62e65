/*
 * Searches and verifies into local results, and overwrites the caller's alignment and report
 * together only once the new pair has won.
 */
#include "engine/ops/second_look.h"

#include <utility>

#include "engine/align/alignment_detection.h"
#include "engine/ops/verify.h"

namespace dulo {

bool secondLook(const Pairing& pairing, Alignment& alignment, Report& report, std::uint32_t threads,
                bool skip, const ProgressFn& searchProgress, const ProgressFn& verifyProgress) {
  if (skip || alignment.searched || report.repairable) return false;
  if (report.damagedBlocks == 0 && report.unusableRecovery == 0 && report.alignment.trivial()) {
    return false;  // nothing to look for
  }
  // An ordinary, time-limited search that does not stop at the quick check.
  Alignment walked = detectAlignment(pairing, nullptr, false, searchProgress, true, false,
                                     kSearchTimeLimit, threads);
  if (!walked.scanned) return false;
  Report again = verifyRecovery(pairing, walked, threads, verifyProgress);
  // A repairable result wins whatever its count; otherwise it needs strictly fewer damaged blocks:
  // with 12 before, 12 again keeps the old pair and 11 replaces it.
  if (!again.repairable && again.damagedBlocks >= report.damagedBlocks) return false;
  alignment = std::move(walked);
  report = std::move(again);
  return true;
}

}  // namespace dulo
