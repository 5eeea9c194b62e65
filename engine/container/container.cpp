// Writers of the container's fixed-size parts, the head check used to tell a
// container by its first bytes, and the name hash.
#include "engine/container/container.h"

#include <cstring>

#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/io/file.h"
#include "engine/io/little_endian.h"

namespace dulo {

// With length 10 and blockSize 4 there are 3 blocks: j = 0 and 1 give 4, j = 2 gives 10 - 8 = 2. A
// length that is an exact multiple gives a full last block. The product is taken in 64 bits
// because a segment may be longer than 4 GiB; a `j` past the last block would make the subtraction
// wrap.
uint32_t Segment::dataBlockLength(uint32_t j) const {
  if (j + 1 < dataBlocks) return blockSize;
  return static_cast<uint32_t>(length - static_cast<uint64_t>(j) * blockSize);
}

void Container::encodeHead(uint8_t* out, uint32_t flags, uint32_t level, uint32_t blockSize,
                           uint64_t segmentSize, uint64_t profileId, const uint8_t* nameHash) {
  // Bytes 11 and 48 to 59 get no field of their own but lie under the CRC, so they are zeroed to
  // make equal arguments give equal heads.
  std::memset(out, 0, kHeadBytes);
  std::memcpy(out, kMagic, kMagicBytes);
  out[8] = static_cast<uint8_t>(kVersion);
  // Only the low byte of the flags fits here; the trail stores all 32 bits, and the parser takes
  // its flags from there.
  out[9] = static_cast<uint8_t>(flags);
  out[10] = static_cast<uint8_t>(level);
  putU32(out + 12, blockSize);
  putU64(out + 16, segmentSize);
  putU64(out + 24, profileId);
  std::memcpy(out + 32, nameHash, 16);
  // Must come last, since the checksum covers the 60 bytes written above.
  putU32(out + 60, crc32(out, 60, 0));
}

// The fields fill all 48 bytes (8 + 4 + 32 + 4), so nothing needs clearing first.
void Container::encodeTableEntry(uint8_t* out, uint64_t segmentOffset, uint32_t recoveryCount,
                                 const uint8_t* descriptor) {
  putU64(out, segmentOffset);
  putU32(out + 8, recoveryCount);
  std::memcpy(out + 12, descriptor, 32);
  putU32(out + 44, crc32(out, 44, 0));
}

void Container::encodeTrail(uint8_t* out, uint64_t tableOffset, uint64_t indexOffset,
                            uint64_t containerLength, uint64_t protectedSize, uint32_t segmentCount,
                            uint32_t flags, const uint8_t* sha256) {
  putU64(out, tableOffset);
  putU64(out + 8, indexOffset);
  putU64(out + 16, containerLength);
  putU64(out + 24, protectedSize);
  putU32(out + 32, segmentCount);
  putU32(out + 36, flags);
  std::memcpy(out + 40, sha256, 32);
  // Covers the SHA-256 as well, but not the zero word and the magic that follow it.
  putU32(out + 72, crc32(out, 72, 0));
  putU32(out + 76, 0);
  std::memcpy(out + 80, kMagic, kMagicBytes);
}

bool Container::peekHead(const std::string& path, uint8_t* nameHash) {
  try {
    File file;
    file.open(path, File::Mode::Read);
    if (file.size() < kMinBytes) return false;
    uint8_t head[kHeadBytes];
    file.readAt(0, head, kHeadBytes);
    if (std::memcmp(head, kMagic, kMagicBytes) != 0) return false;
    // Bytes 8 and 9 lie under this CRC, so version and flags are judged only once it matches.
    if (crc32(head, 60, 0) != getU32(head + 60)) return false;
    if (head[8] != kVersion) return false;
    // An embedded container is part of another file, not a recovery file.
    if (head[9] & kFlagEmbedded) return false;
    // The caller's buffer is written only on the way to returning true.
    std::memcpy(nameHash, head + 32, 16);
    return true;
  } catch (...) {
    // The GUI asks this of every listed file; anything unreadable is simply
    // not a container.
    return false;
  }
}

void Container::nameHashOf(const std::string& name, uint8_t* out) {
  uint8_t digest[32];
  Sha256::digest(name.data(), name.size(), digest);
  std::memcpy(out, digest, 16);
}

bool Container::matchesName(const std::string& name) const {
  uint8_t hash[16];
  nameHashOf(name, hash);
  return std::memcmp(hash, nameHash.data(), 16) == 0;
}

uint64_t Container::totalBlocks() const {
  uint64_t total = 0;
  for (const Segment& s : segments) total += s.dataBlocks;
  return total;
}

uint64_t Container::totalRecoveryBytes() const {
  uint64_t total = 0;
  // Widened before multiplying: 1000 blocks of 8 MiB already exceed 32 bits. A recovery block
  // counts at full block size even when the last data block is shorter.
  for (const Segment& s : segments) total += static_cast<uint64_t>(s.recoveryBlocks) * s.blockSize;
  return total;
}

}  // namespace dulo
