/*
 * Fills a fresh Report segment by segment through checkRecoveryBlocks, with one buffer shared by
 * all segments, then lets the report derive its verdicts, totals and segment pointers once the
 * loop is done.
 */
#include "engine/ops/scrub.h"

#include "engine/io/buffer.h"
#include "engine/io/file.h"
#include "engine/ops/block_check.h"

namespace dulo {

Report scrubRecovery(const Pairing& pairing, std::uint32_t /*threads*/,
                     const ProgressFn& progress) {
  Report report;
  report.container = pairing.container;
  const Container& container = report.container;
  report.alignment = Alignment::identity(container.fileSize);
  // Sized before the loop, which pairs report.segments[s] with container.segments[s] by position.
  report.segments.resize(container.segments.size());

  File file;
  file.open(pairing.containerPath, File::Mode::Read);
  const std::uint64_t fileSize = file.size();
  Progress meter(container.totalRecoveryBytes(), "Checking the recovery data", progress);
  Buffer buffer;
  for (std::size_t s = 0; s < container.segments.size(); ++s) {
    detail::checkRecoveryBlocks(file, pairing.containerStart, fileSize, container,
                                container.segments[s], buffer, report.segments[s],
                                [&](std::uint64_t bytes) {
                                  meter.add(bytes);
                                  meter.tick();
                                });
  }
  meter.finish();
  // No segment lists damaged data blocks, so none needs a trial solve and the default single
  // thread is enough.
  report.summarize();
  report.pointSegments();
  return report;
}

}  // namespace dulo
