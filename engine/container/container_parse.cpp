// Part of container.h.
// The container reader. Its checks run in a fixed order and the first one that
// fails names the damage, so the same damaged file always gives the same
// message. Checks that only keep hostile sizes out of later arithmetic follow
// the check they extend and share its message.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/container/container.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/little_endian.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// Sizes and offsets stay below this, so sums of a few of them never wrap.
constexpr uint64_t kSizeLimit = uint64_t{1} << 62;
// The codec refuses larger blocks; a block length must also fit a signed 32-bit count.
constexpr uint64_t kBlockSizeLimit = uint64_t{1} << 31;
constexpr uint64_t kIndexLimit = 2147483647;

struct Trail {
  uint64_t tableOffset;
  uint64_t indexOffset;
  uint64_t length;
  uint64_t protectedSize;
  uint32_t segmentCount;
  uint32_t flags;
};

Trail decodeTrail(const uint8_t* t) {
  return {getU64(t), getU64(t + 8), getU64(t + 16), getU64(t + 24), getU32(t + 32), getU32(t + 36)};
}

void checkTrailFields(const Trail& t, uint64_t end) {
  const bool countOk = t.segmentCount != 0 && t.segmentCount < kBlockSizeLimit;
  if (t.length < Container::kMinBytes || t.length > end || !countOk ||
      t.tableOffset < Container::kHeadBytes || t.indexOffset < t.tableOffset ||
      t.indexOffset > t.length - Container::kTrailBytes) {
    throw Error("recovery trailer damaged (fields)");
  }
  if (t.protectedSize >= kSizeLimit) throw Error("recovery trailer damaged (fields)");
}

void checkHead(const uint8_t* head) {
  if (std::memcmp(head, Container::kMagic, Container::kMagicBytes) != 0) {
    throw Error("recovery header damaged (magic)");
  }
  if (crc32(head, 60, 0) != getU32(head + 60)) throw Error("recovery header damaged (crc)");
  if (head[8] != Container::kVersion) {
    throw Error(format("unsupported recovery container version %u", unsigned{head[8]}));
  }
  // Nominal sizes of 0 would only ever be divided by; no writer produces them.
  if (getU32(head + 12) == 0 || getU64(head + 16) == 0) {
    throw Error("recovery header damaged (fields)");
  }
}

// Bytes of the index; every size involved is already bounded by the trail checks.
uint64_t checkLayout(const Trail& t) {
  const uint64_t indexBytes = t.length - t.indexOffset - Container::kTrailBytes;
  const uint64_t tableBytes = uint64_t{Container::kEntryBytes} * t.segmentCount;
  if (t.indexOffset != t.tableOffset + tableBytes || indexBytes == 0 || indexBytes > kIndexLimit ||
      indexBytes % 4 != 0) {
    throw Error("recovery trailer damaged (layout)");
  }
  return indexBytes;
}

// Create cuts the protected data into segments that follow each other
// without gaps; only a last segment of one byte is moved one byte back to make
// two blocks. Anything else would let a re-sealed trail claim data that no
// segment guards, which a repair would then fill with zeros.
bool segmentFollows(const Segment& s, uint64_t previousEnd, bool last) {
  if (s.offset == previousEnd) return true;
  return last && s.length == 2 && previousEnd != 0 && s.offset == previousEnd - 1;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<uint64_t>::max();
  return sum;
}

// Decodes entry `i` into `s`; throws when its CRC or its sizes are unsound.
void decodeEntry(const uint8_t* e, uint32_t i, uint64_t protectedSize, Segment& s) {
  if (crc32(e, 44, 0) != getU32(e + 44)) throw Error("recovery segment table damaged");
  s.index = i;
  s.offset = getU64(e);
  s.recoveryBlocks = getU32(e + 8);
  std::memcpy(s.descriptor.data(), e + 12, 32);
  const uint64_t length = getU64(e + 12 + 16);
  const uint64_t blockSize = getU32(e + 12 + 24);
  uint64_t segmentEnd;
  if (length == 0 || blockSize == 0 || __builtin_add_overflow(s.offset, length, &segmentEnd) ||
      segmentEnd > protectedSize) {
    throw Error(format("recovery segment %u damaged", i));
  }
  if (segmentEnd >= kSizeLimit || blockSize >= kBlockSizeLimit) {
    throw Error(format("recovery segment %u damaged", i));
  }
  const uint64_t blocks = length / blockSize + (length % blockSize != 0 ? 1 : 0);
  if (blocks < 2 || blocks > Container::kMaxDataBlocks) {
    throw Error(format("recovery segment %u damaged (block count)", i));
  }
  s.length = length;
  s.blockSize = static_cast<uint32_t>(blockSize);
  s.dataBlocks = static_cast<uint32_t>(blocks);
}

// Reads the segment table in pieces of a fixed size, so that memory does not
// follow the entry count. Entries are asked for in ascending order.
class TableReader {
 public:
  static constexpr uint32_t kChunkEntries = 1365;  // just under 64 KiB

  TableReader(File& file, uint64_t offset, uint32_t count)
      : file_(file), offset_(offset), count_(count),
        chunk_(uint64_t{Container::kEntryBytes} * std::min(count, kChunkEntries)) {}

  const uint8_t* entry(uint32_t i) {
    const uint32_t first = i - i % kChunkEntries;
    if (!loaded_ || first != first_) {
      loadedBytes_ = uint64_t{Container::kEntryBytes} * std::min(count_ - first, kChunkEntries);
      file_.readAt(offset_ + uint64_t{Container::kEntryBytes} * first, chunk_.data(), loadedBytes_);
      first_ = first;
      loaded_ = true;
    }
    return chunk_.data() + uint64_t{Container::kEntryBytes} * (i - first);
  }

  // Bytes of the piece that the last entry() call loaded or used.
  uint64_t loadedBytes() const { return loadedBytes_; }

 private:
  File& file_;
  uint64_t offset_;
  uint32_t count_;
  std::vector<uint8_t> chunk_;
  uint32_t first_ = 0;
  bool loaded_ = false;
  uint64_t loadedBytes_ = 0;
};

}  // namespace

bool Container::parse(File& file, uint64_t end, Container& container) {
  if (end < kMinBytes) return false;
  uint8_t trailBytes[kTrailBytes];
  file.readAt(end - kTrailBytes, trailBytes, kTrailBytes);
  if (std::memcmp(trailBytes + 80, kMagic, kMagicBytes) != 0) return false;
  if (crc32(trailBytes, 72, 0) != getU32(trailBytes + 72)) {
    throw Error("recovery trailer damaged (crc)");
  }
  const Trail trail = decodeTrail(trailBytes);
  checkTrailFields(trail, end);

  const uint64_t start = end - trail.length;
  uint8_t head[kHeadBytes];
  file.readAt(start, head, kHeadBytes);
  checkHead(head);
  const uint64_t indexBytes = checkLayout(trail);

  // The index is read whole: the trail read has shown that the container lies
  // inside the file, so it holds no more than the file and the index bound.
  // The table is only streamed, so a hostile segment count never decides an
  // allocation.
  Sha256 sha;
  sha.reset();
  sha.update(head, kHeadBytes);
  TableReader table(file, start + trail.tableOffset, trail.segmentCount);
  for (uint32_t i = 0; i < trail.segmentCount; i += TableReader::kChunkEntries) {
    const uint8_t* piece = table.entry(i);
    sha.update(piece, table.loadedBytes());
  }
  Container c;
  c.crcs.resize(indexBytes / 4);
  file.readAt(start + trail.indexOffset, c.crcs.data(), indexBytes);
  sha.update(c.crcs.data(), indexBytes);
  uint8_t digest[32];
  sha.finish(digest);
  if (std::memcmp(digest, trailBytes + 40, 32) != 0) throw Error("recovery index damaged (hash)");

  for (uint32_t& crc : c.crcs) {
    uint8_t raw[4];
    std::memcpy(raw, &crc, 4);
    crc = getU32(raw);
  }
  c.flags = trail.flags;
  c.level = head[10];
  c.blockSize = getU32(head + 12);
  c.segmentSize = getU64(head + 16);
  c.profileId = getU64(head + 24);
  std::memcpy(c.nameHash.data(), head + 32, 16);
  c.fileSize = trail.protectedSize;
  c.length = trail.length;
  std::memcpy(c.sha256.data(), trailBytes + 40, 32);

  // Segments are kept only once their entry has passed its checks; every one
  // takes at least two index entries, so the walk stops long before a
  // hostile count could fill memory.
  const uint64_t crcCount = indexBytes / 4;
  uint64_t recoveryOffset = kHeadBytes;
  uint64_t crcPosition = 0;
  uint64_t coveredEnd = 0;
  bool tiled = true;
  for (uint32_t i = 0; i < trail.segmentCount; ++i) {
    Segment s;
    decodeEntry(table.entry(i), i, trail.protectedSize, s);
    tiled = tiled && segmentFollows(s, coveredEnd, i + 1 == trail.segmentCount);
    coveredEnd = s.offset + s.length;
    s.recoveryOffset = recoveryOffset;
    s.firstCrc = crcPosition;
    crcPosition += uint64_t{s.dataBlocks} + s.recoveryBlocks;
    // Saturates instead of wrapping, so a hostile sum can never come back
    // round to the table offset.
    recoveryOffset = saturatingAdd(recoveryOffset, uint64_t{s.recoveryBlocks} * s.blockSize);
    if (crcPosition > crcCount) throw Error("recovery index too short");
    c.segments.push_back(s);
  }
  if (recoveryOffset != trail.tableOffset || crcPosition != crcCount || !tiled ||
      coveredEnd != trail.protectedSize) {
    throw Error("recovery layout mismatch");
  }
  container = std::move(c);
  return true;
}

}  // namespace dulo
