// Part of command_flows.h.
// The info command: describes a container, how it is paired with its file and
// how the file lines up with the protected data, and lists the segments on
// request. Reads only; always succeeds once the container is read.
#include <cstdint>

#include "commands/command_flows.h"
#include "commands/flow_steps.h"
#include "commands/sink.h"
#include "commands/verify_steps.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "engine/ops/codec_adapter.h"

namespace dulo {
namespace {

using ull = unsigned long long;

// Where the recovery data lives.
void printPlace(const Pairing& pairing) {
  const Container& container = pairing.container;
  const std::string where =
      pairing.embedded
          ? format(" (embedded at offset %llu, %s)", ull(pairing.containerStart),
                   humanSize(container.length).c_str())
          : format(" (%s)", humanSize(fs::fileSize(pairing.containerPath)).c_str());
  printLine("Recovery data: " + pairing.containerPath + where);
  printLine(format("Container: CRVNREC1 v1, %s, profile %016llx%s",
                   (container.flags & Container::kFlagEmbedded) != 0 ? "embedded" : "external",
                   ull(container.profileId),
                   container.profileId == wh::currentProfileId() ? " (Tessera V2 certified-2026-07)"
                                                                 : " (UNKNOWN PROFILE)"));
  printLine(format("Protects: %s in %zu segment(s) of up to %s, blocks of %s, level %u%%",
                   humanSize(container.fileSize).c_str(), container.segments.size(),
                   humanSize(container.segmentSize).c_str(),
                   humanSize(container.blockSize).c_str(), container.level));
  const std::uint64_t recoveryBytes = container.totalRecoveryBytes();
  const std::uint64_t blocks = container.totalBlocks();
  printLine(format("Recovery data: %s in %llu recovery blocks for %llu source blocks (%.2f%% of "
                   "the protected data)",
                   humanSize(recoveryBytes).c_str(), ull(container.crcs.size() - blocks),
                   ull(blocks),
                   double(recoveryBytes) * 100 /
                       double(container.fileSize == 0 ? 1 : container.fileSize)));
  if (pairing.bytesAfter != 0) {
    printLine(format("Trailer after the container: %llu bytes%s", ull(pairing.bytesAfter),
                     pairing.bytesAfter == 32 ? " (the .enc MAC)" : ""));
  }
  if (!pairing.embedded) {
    const std::string name = fs::baseName(pairing.dataPath);
    printLine(format(
        "Paired file name: %s -> %s", name.c_str(),
        madeForThisName(pairing) ? "matches the name hash" : "DOES NOT match the name hash"));
  }
}

// How the file lines up. A file that cannot be lined up is described, not a
// failure of info; a cancellation still ends the command.
void printFileLine(const Options& options, const Pairing& pairing) {
  std::string how;
  try {
    const Alignment alignment = align(options, pairing);
    how = alignment.trivial() ? " - covers the protected data exactly"
                              : " - " + alignment.describe();
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    how = std::string(" - cannot be lined up with the protected data: ") + e.what();
  }
  printLine(format("File: %s (%s)%s", pairing.dataPath.c_str(),
                   humanSize(fs::fileSize(pairing.dataPath)).c_str(), how.c_str()));
}

// The systematic attempt of a segment's code. A descriptor the codec does not
// know (another profile) still has its attempt in byte 28.
unsigned attemptOf(const Segment& segment) {
  try {
    return wh::Descriptor::parse(segment.descriptor.data()).attempt;
  } catch (const Error&) {
    return segment.descriptor[28];
  }
}

void printSegments(const Container& container) {
  printLine("");
  printLine("  segment        offset          bytes  block   K blocks  R blocks  attempt");
  for (const Segment& s : container.segments) {
    printLine(format("  %7u %13llu %14llu %6u %10u %9u %8u", s.index, ull(s.offset),
                     ull(s.length), s.blockSize, s.dataBlocks, s.recoveryBlocks, attemptOf(s)));
  }
}

}  // namespace

int cmdInfo(const Options& options) {
  checkExhaustive(options);
  const Pairing pairing = pairingOf(options);
  printPlace(pairing);
  printFileLine(options, pairing);
  if (options.segments) printSegments(pairing.container);
  return 0;
}

}  // namespace dulo
