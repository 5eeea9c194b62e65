#include "engine/container/pairing.h"

#include <cstring>
#include <vector>

#include "engine/checksum/crc32.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/little_endian.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// The backward search looks no further back than this.
constexpr uint64_t kSearchWindow = 1048576;
// An embedded container may be followed by a tail of exactly this size.
constexpr uint64_t kEmbeddedTail = 32;
// Full parses the backward search may spend on candidates that fail. A
// parse that gets past the trail reads the head, the table and the index,
// so without a limit a file full of sound-looking trails would cost one
// index read per magic string.
constexpr int kSearchParseLimit = 16;

bool magicEndsAt(File& file, uint64_t end) {
  uint8_t tail[Container::kMagicBytes];
  file.readAt(end - Container::kMagicBytes, tail, Container::kMagicBytes);
  return std::memcmp(tail, Container::kMagic, Container::kMagicBytes) == 0;
}

// The ends where a container is expected, tried before any search.
std::vector<uint64_t> candidateEnds(uint64_t size, bool embedded) {
  if (!embedded) return {size};
  if (size > kEmbeddedTail) return {size - kEmbeddedTail, size};
  return {size};
}

// Scans the last 1 MiB backwards for the end of a container that parses.
// Returns its end, or 0 when none is found.
uint64_t searchBackwards(File& file, uint64_t size, Container& container) {
  const uint64_t window = std::min(size, kSearchWindow);
  const uint64_t base = size - window;
  std::vector<uint8_t> bytes(window);
  file.readAt(base, bytes.data(), window);
  int failedParses = 0;
  for (uint64_t end = size; end >= base + Container::kMagicBytes; --end) {
    const uint8_t* tail = bytes.data() + (end - base);
    if (std::memcmp(tail - Container::kMagicBytes, Container::kMagic, Container::kMagicBytes) !=
        0) {
      continue;
    }
    // No container can end here or earlier.
    if (end < Container::kMinBytes) return 0;
    // A trail whose own CRC fails would only make the parse throw; skipping
    // it here saves the read.
    if (end - Container::kTrailBytes >= base) {
      const uint8_t* trail = tail - Container::kTrailBytes;
      if (crc32(trail, 72, 0) != getU32(trail + 72)) continue;
    }
    try {
      if (Container::parse(file, end, container)) return end;
    } catch (const Error&) {
      if (++failedParses >= kSearchParseLimit) return 0;
    }
  }
  return 0;
}

}  // namespace

Pairing pairingFor(const std::string& dataPath, const std::string& containerPath, bool embedded) {
  Pairing p;
  p.dataPath = dataPath;
  p.containerPath = containerPath;
  p.embedded = embedded;
  File file;
  file.open(containerPath, File::Mode::Read);
  const uint64_t size = file.size();

  uint64_t found = 0;
  for (uint64_t end : candidateEnds(size, embedded)) {
    if (end < Container::kMinBytes || !magicEndsAt(file, end)) continue;
    // A damaged container where one is expected is reported as such.
    if (Container::parse(file, end, p.container)) {
      found = end;
      break;
    }
  }
  if (found == 0 && size >= Container::kMagicBytes)
    found = searchBackwards(file, size, p.container);
  const std::string name = fs::baseName(containerPath);
  if (found == 0) {
    throw Error(embedded ? "no readable recovery data at the end of " + name
                         : "not a recovery file: " + name);
  }

  p.containerEnd = found;
  p.containerStart = found - p.container.length;
  const uint64_t sizeNow = file.size();
  p.bytesAfter = sizeNow > found ? sizeNow - found : 0;
  if (embedded && !(p.container.flags & Container::kFlagEmbedded)) {
    throw Error("the recovery data inside " + name + " is not an embedded container");
  }
  if (!embedded && p.containerStart != 0) {
    throw Error("the recovery file has " + humanSize(p.containerStart) +
                " of unexpected data before the container");
  }
  return p;
}

Pairing resolvePairing(const std::string& path) {
  if (isRecoveryFileName(path)) {
    const std::string data = originalFileFor(path);
    if (!fs::isRegularFile(data)) throw UsageError("File not found: " + data);
    return pairingFor(data, path, false);
  }
  if (!fs::isRegularFile(path)) throw UsageError("File not found: " + path);
  const std::string sidecar = recoveryFileFor(path);
  if (fs::isRegularFile(sidecar)) return pairingFor(path, sidecar, false);
  try {
    return pairingFor(path, path, true);
  } catch (const Error&) {
    throw UsageError(format(
        "No recovery data for %s: neither %s next to it nor recovery data embedded in it (an .enc "
        "archive carries embedded data only when it was encrypted with recovery data). Kept "
        "elsewhere or under another name? Name it with --recovery <file>.",
        fs::baseName(path).c_str(), fs::baseName(sidecar).c_str()));
  }
}

Pairing resolvePairing(const std::string& path, const std::string& recoveryPath) {
  if (!fs::isRegularFile(path)) throw UsageError("File not found: " + path);
  if (!fs::isRegularFile(recoveryPath)) {
    throw UsageError("Recovery file not found: " + recoveryPath);
  }
  if (fs::samePath(path, recoveryPath)) {
    throw UsageError(
        "--recovery names the file itself. Recovery data embedded in a file is found without it.");
  }
  return pairingFor(path, recoveryPath, false);
}

Pairing containerOnly(const std::string& path) {
  if (!fs::isRegularFile(path)) throw UsageError("File not found: " + path);
  if (isRecoveryFileName(path)) return pairingFor(originalFileFor(path), path, false);
  const std::string sidecar = recoveryFileFor(path);
  if (fs::isRegularFile(sidecar)) return pairingFor(path, sidecar, false);
  try {
    return pairingFor(path, path, true);
  } catch (const Error&) {
  }
  try {
    return pairingFor(path, path, false);
  } catch (const Error&) {
    throw UsageError(format("No recovery data in or beside %s: neither %s nor an embedded container.",
                            fs::baseName(path).c_str(), fs::baseName(sidecar).c_str()));
  }
}

}  // namespace dulo
