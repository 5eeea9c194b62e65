// A recovery container built in memory with the container's own writers, for
// tests that need containers without running the codec: the recovery blocks
// are deterministic pseudo-random bytes and each descriptor carries only the
// fields the container reads (message bytes, block bytes). The data-block
// CRCs match the data it was built from, so verify and scrub see a sound
// container. Tests damage it by editing bytes, and may reseal any part to
// reach the check behind that part's own CRC or hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace dulo::test {

struct SegmentPlan {
  uint64_t offset;
  uint64_t length;
  uint32_t blockSize;
  uint32_t recoveryBlocks;
};

// The segments create would make for `size` bytes: segments of `segmentSize`,
// blocks of `blockSize`, R = ceil(K x level / 100) + 2, and a last segment
// shorter than two blocks cut into two (a 1-byte one moved one byte back).
std::vector<SegmentPlan> planSegments(uint64_t size, uint64_t segmentSize, uint32_t blockSize,
                                      uint32_t level);

// `patternBytes` as a byte vector.
std::vector<uint8_t> patternVector(size_t n, unsigned seed);

// A 32-byte descriptor in the codec's layout with the given message and block bytes.
void fakeDescriptor(uint8_t* out, uint64_t messageBytes, uint32_t blockBytes);

class ContainerImage {
 public:
  // Builds a sealed container for `data` cut as `segments`. `data` must hold
  // every segment's bytes.
  ContainerImage(const std::vector<uint8_t>& data, std::vector<SegmentPlan> segments,
                 uint32_t flags = 2, const std::string& name = "data.bin", uint32_t level = 5,
                 uint32_t blockSize = 0, uint64_t segmentSize = 0);

  std::vector<uint8_t> bytes;
  std::vector<SegmentPlan> segments;
  uint64_t protectedSize = 0;
  uint64_t tableOffset = 0;
  uint64_t indexOffset = 0;

  uint8_t* head() { return bytes.data(); }
  uint8_t* entry(size_t i) { return bytes.data() + tableOffset + 48 * i; }
  uint8_t* index() { return bytes.data() + indexOffset; }
  uint8_t* trail() { return bytes.data() + bytes.size() - 88; }
  const uint8_t* head() const { return bytes.data(); }
  const uint8_t* entry(size_t i) const { return bytes.data() + tableOffset + 48 * i; }
  const uint8_t* index() const { return bytes.data() + indexOffset; }
  const uint8_t* trail() const { return bytes.data() + bytes.size() - 88; }
  uint64_t indexBytes() const { return bytes.size() - 88 - indexOffset; }
  uint64_t recoveryOffset(size_t segment) const;

  // Recompute one part's own check value after an edit.
  void resealHead();
  void resealEntry(size_t i);
  void resealHash();   // the trail's SHA-256 over head, table and index
  void resealTrail();  // the trail's CRC-32
  // All of the above, in the order that keeps each one valid.
  void resealAll();
};

// Writes `bytes` to `path`, replacing it (the byte-vector form of `writeFile`).
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace dulo::test
