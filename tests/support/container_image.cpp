/*
 * Lays out a recovery container in one byte vector: a 64-byte head, the recovery blocks of each
 * segment in turn, a table of 48-byte entries, an index of 4-byte CRCs and an 88-byte trail.
 * planSegments cuts the data into segments, and the constructor turns that plan into bytes while
 * noting where the table and index begin. The accessors and reseal methods find their parts
 * through those two offsets and the end of `bytes`, so an edit that changes a part's size must
 * keep them in step. Reseal from the inside out: head and entries, then the hash over them, then
 * the trail's CRC.
 */
#include "support/container_image.h"

#include <cstring>

#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/container/container.h"
#include "engine/io/little_endian.h"

namespace dulo::test {

std::vector<SegmentPlan> planSegments(uint64_t size, uint64_t segmentSize, uint32_t blockSize,
                                      uint32_t level) {
  std::vector<SegmentPlan> plan;
  const uint64_t count = (size + segmentSize - 1) / segmentSize;
  for (uint64_t s = 0; s < count; ++s) {
    uint64_t offset = s * segmentSize;
    uint64_t length = std::min(segmentSize, size - offset);
    uint64_t block = blockSize;
    // Halving rounds up, so that two blocks cover the rest. For size 10000, segments of 8192 and
    // blocks of 4096, the last segment has 1808 bytes, block becomes 904, k is 2 and r is (2 * 5 +
    // 99) / 100 + 2 = 3 at level 5.
    if (s + 1 == count && length < 2 * block) {
      if (length == 1) {
        // One byte cannot fill two blocks, so the segment also takes the last byte of the one
        // before it: the two segments overlap by that byte.
        offset -= 1;
        length = 2;
        block = 1;
      } else {
        block = (length + 1) / 2;
      }
    }
    const uint64_t k = (length + block - 1) / block;
    const uint64_t r = (k * level + 99) / 100 + 2;
    plan.push_back({offset, length, static_cast<uint32_t>(block), static_cast<uint32_t>(r)});
  }
  return plan;
}

std::vector<uint8_t> patternVector(size_t n, unsigned seed) {
  const std::string bytes = patternBytes(n, seed);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void fakeDescriptor(uint8_t* out, uint64_t messageBytes, uint32_t blockBytes) {
  std::memset(out, 0, 32);
  std::memcpy(out, "WHV2", 4);
  putU16(out + 4, 1);
  putU16(out + 6, 32);
  putU64(out + 8, 0x4B295BBB47F4F9C9ull);
  putU64(out + 16, messageBytes);
  putU32(out + 24, blockBytes);
}

ContainerImage::ContainerImage(const std::vector<uint8_t>& data, std::vector<SegmentPlan> plan,
                               uint32_t flags, const std::string& name, uint32_t level,
                               uint32_t blockSize, uint64_t segmentSize)
    : segments(std::move(plan)), protectedSize(data.size()) {
  // Read from `segments`, since `plan` has been moved from by now. A zero argument takes the first
  // segment's value, which for a short single segment is the reduced block size.
  if (blockSize == 0) blockSize = segments.empty() ? 1 : segments.front().blockSize;
  if (segmentSize == 0) segmentSize = segments.empty() ? 1 : segments.front().length;
  bytes.resize(64);
  uint8_t nameHash[16];
  Container::nameHashOf(name, nameHash);
  Container::encodeHead(bytes.data(), flags, level, blockSize, segmentSize, 0x4B295BBB47F4F9C9ull,
                        nameHash);

  std::vector<uint8_t> table;
  std::vector<uint32_t> crcs;
  uint32_t seed = 1;
  for (const SegmentPlan& s : segments) {
    const uint64_t k = (s.length + s.blockSize - 1) / s.blockSize;
    for (uint64_t j = 0; j < k; ++j) {
      const uint64_t at = s.offset + j * s.blockSize;
      // The last block may be short, and its CRC covers just the bytes present, without padding: 5
      // bytes in blocks of 3 give CRCs over 3 and 2 bytes.
      const uint64_t len = std::min<uint64_t>(s.blockSize, s.offset + s.length - at);
      crcs.push_back(crc32(data.data() + at, len, 0));
    }
    const std::vector<uint8_t> recovery =
        patternVector(static_cast<size_t>(s.recoveryBlocks) * s.blockSize, seed++);
    // Within a segment the recovery CRCs follow the data CRCs, and the index keeps that order.
    // Recovery blocks are always full size.
    for (uint32_t i = 0; i < s.recoveryBlocks; ++i) {
      crcs.push_back(crc32(recovery.data() + static_cast<size_t>(i) * s.blockSize, s.blockSize, 0));
    }
    bytes.insert(bytes.end(), recovery.begin(), recovery.end());
    uint8_t descriptor[32];
    fakeDescriptor(descriptor, s.length, s.blockSize);
    uint8_t entry[48];
    Container::encodeTableEntry(entry, s.offset, s.recoveryBlocks, descriptor);
    table.insert(table.end(), entry, entry + 48);
  }
  tableOffset = bytes.size();
  bytes.insert(bytes.end(), table.begin(), table.end());
  indexOffset = bytes.size();
  for (uint32_t crc : crcs) {
    uint8_t raw[4];
    putU32(raw, crc);
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  // The trail must have its room before trail() is called, because trail() counts back from the
  // end. It also makes bytes.size() the final container size passed below.
  bytes.resize(bytes.size() + 88);
  uint8_t zero[32] = {};
  Container::encodeTrail(trail(), tableOffset, indexOffset, bytes.size(), protectedSize,
                         static_cast<uint32_t>(segments.size()), flags, zero);
  // The hash fills trail bytes 40 to 71, which lie inside the 72 bytes the trail's CRC covers, so
  // it has to come first.
  resealHash();
  resealTrail();
}

// Blocks lie back to back after the head, so this sums the sizes of the earlier segments. Passing
// segments.size() gives the table offset as built.
uint64_t ContainerImage::recoveryOffset(size_t segment) const {
  uint64_t at = 64;
  for (size_t i = 0; i < segment; ++i) {
    at += static_cast<uint64_t>(segments[i].recoveryBlocks) * segments[i].blockSize;
  }
  return at;
}

void ContainerImage::resealHead() { putU32(head() + 60, crc32(head(), 60, 0)); }

void ContainerImage::resealEntry(size_t i) { putU32(entry(i) + 44, crc32(entry(i), 44, 0)); }

// Recovery blocks are not hashed directly; their CRCs in the index stand for them. An edited block
// therefore leaves this hash valid.
void ContainerImage::resealHash() {
  Sha256 sha;
  sha.reset();
  sha.update(head(), 64);
  sha.update(bytes.data() + tableOffset, indexOffset - tableOffset);
  sha.update(index(), indexBytes());
  sha.finish(trail() + 40);
}

void ContainerImage::resealTrail() { putU32(trail() + 72, crc32(trail(), 72, 0)); }

void ContainerImage::resealAll() {
  resealHead();
  for (size_t i = 0; i < (indexOffset - tableOffset) / 48; ++i) resealEntry(i);
  resealHash();
  resealTrail();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace dulo::test
