#include "engine/ops/donation.h"

#include "engine/align/alignment_detection.h"
#include "engine/checksum/crc32.h"
#include "engine/io/buffer.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"

namespace dulo {
namespace {

// A copy that passed the checks: its pairing and how it lines up.
struct UsableCopy {
  Pairing pairing;
  Alignment alignment;
};

// Pairs and lines up one copy; false, with the reason recorded, when it
// cannot be used. A cancellation is not a fact about this copy: it ends the
// whole repair.
bool prepareCopy(const Pairing& pairing, const Report& report, Donation& donation,
                 bool noGapScan, const ProgressFn& progress, bool exhaustive, UsableCopy& out) {
  const std::string& path = donation.path;
  if (!fs::isRegularFile(path)) {
    donation.reason = "not a file";
    return false;
  }
  try {
    out.pairing = pairing.embedded ? pairingFor(path, path, true)
                                   : pairingFor(path, pairing.containerPath, false);
    if (out.pairing.container.fileSize != report.container.fileSize) {
      donation.reason = "protects a different length";
      return false;
    }
    out.alignment = detectAlignment(out.pairing, nullptr, noGapScan, progress, false, exhaustive);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    donation.reason = e.what();
    return false;
  }
  donation.note = out.alignment.describe();
  return true;
}

// Takes from `copy` every block of `report` it holds intact, writing each into
// `target`; returns how many it gave.
std::uint64_t takeBlocks(const UsableCopy& copy, Report& report, File& target, Buffer& buffer) {
  File source;
  source.open(copy.pairing.dataPath, File::Mode::Read);
  // The bytes before an embedded container are all a copy offers.
  const std::uint64_t usable = copy.pairing.embedded ? copy.pairing.containerStart : source.size();
  const Container& container = report.container;
  std::uint64_t taken = 0;
  for (SegmentReport& segmentReport : report.segments) {
    if (segmentReport.damaged.empty()) continue;
    const Segment& segment = *segmentReport.segment;
    std::vector<std::uint32_t> still;
    for (const std::uint32_t j : segmentReport.damaged) {
      Cancel::check();
      const std::uint64_t at = segment.offset + std::uint64_t{j} * segment.blockSize;
      const std::uint32_t length = segment.dataBlockLength(j);
      std::uint64_t fileOffset;
      if (!copy.alignment.locate(at, length, fileOffset) || fileOffset + length > usable) {
        still.push_back(j);
        continue;
      }
      buffer.allocate(length);
      const bool whole = source.readSome(fileOffset, buffer.data(), length) == length;
      if (!whole || crc32(buffer.data(), length, 0) != container.crcs[segment.firstCrc + j]) {
        still.push_back(j);
        continue;
      }
      target.writeAt(at, buffer.data(), length);
      ++taken;
    }
    segmentReport.damaged = std::move(still);
  }
  return taken;
}

// Blocks that the damaged file's own alignment does not hold whole are missing.
void recountMissing(Report& report) {
  for (SegmentReport& segmentReport : report.segments) {
    const Segment& segment = *segmentReport.segment;
    std::uint32_t missing = 0;
    for (const std::uint32_t j : segmentReport.damaged) {
      std::uint64_t fileOffset;
      if (!report.alignment.locate(segment.offset + std::uint64_t{j} * segment.blockSize,
                                   segment.dataBlockLength(j), fileOffset)) {
        ++missing;
      }
    }
    segmentReport.missing = missing;
  }
}

}  // namespace

std::vector<Donation> donateFromCopies(const Pairing& pairing, const std::string& targetPath,
                                       Report& report, const std::vector<std::string>& copies,
                                       bool noGapScan, const ProgressFn& progress,
                                       bool exhaustive) {
  if (copies.empty()) return {};
  File target;
  target.open(targetPath, File::Mode::ReadWrite);
  return donateFromCopies(pairing, target, report, copies, noGapScan, progress, exhaustive);
}

std::vector<Donation> donateFromCopies(const Pairing& pairing, File& target, Report& report,
                                       const std::vector<std::string>& copies, bool noGapScan,
                                       const ProgressFn& progress, bool exhaustive) {
  std::vector<Donation> donations;
  if (copies.empty()) return donations;
  report.pointSegments();
  Buffer buffer;
  for (const std::string& path : copies) {
    Donation donation;
    donation.path = path;
    UsableCopy copy;
    if (prepareCopy(pairing, report, donation, noGapScan, progress, exhaustive, copy)) {
      donation.blocks = takeBlocks(copy, report, target, buffer);
    }
    donations.push_back(std::move(donation));
  }
  target.flush();
  recountMissing(report);
  report.summarize();
  report.pointSegments();
  return donations;
}

}  // namespace dulo
