#include "engine/align/alignment.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/align/offset_math.h"
#include "engine/checksum/crc32.h"
#include "engine/io/file.h"

namespace dulo {
namespace {

using detail::clampedAdd;
using detail::clampedSub;
using detail::toSigned;

// Largest piece of one block held in memory while its CRC-32 is taken.
constexpr uint64_t kReadPiece = 4194304;

}  // namespace

Alignment Alignment::identity(uint64_t protectedSize) {
  Alignment a;
  a.spans.push_back({0, toSigned(protectedSize), 0});
  a.fileSize = protectedSize;
  a.protectedSize = protectedSize;
  return a;
}

Alignment Alignment::shifted(uint64_t fileSize, uint64_t protectedSize, int64_t shift) {
  Alignment a;
  a.spans.push_back({std::max<int64_t>(0, shift), clampedAdd(toSigned(fileSize), shift), shift});
  a.fileSize = fileSize;
  a.protectedSize = protectedSize;
  return a;
}

bool Alignment::trivial() const {
  if (spans.size() > 1) return false;
  if (!spans.empty() && spans.front().displacement != 0) return false;
  return fileSize == protectedSize;
}

const Span* Alignment::spanAt(uint64_t x) const {
  const int64_t at = toSigned(x);
  for (const Span& s : spans) {
    if (s.start <= at && at < s.end) return &s;
  }
  return nullptr;
}

bool Alignment::locate(uint64_t offset, uint64_t length, uint64_t& fileOffset) const {
  const Span* s = spanAt(offset);
  if (!s) return false;
  const int64_t first = toSigned(offset);
  const int64_t last = clampedAdd(first, toSigned(length));
  if (last > s->end) return false;
  const int64_t fileFirst = clampedSub(first, s->displacement);
  const int64_t fileLast = clampedSub(last, s->displacement);
  if (fileFirst < 0 || fileLast > toSigned(fileSize)) return false;
  fileOffset = uint64_t(fileFirst);
  return true;
}

BlockIndex::BlockIndex(const Container& c) : container(c) {
  starts.reserve(c.segments.size() + 1);
  uint64_t running = 0;
  for (const Segment& s : c.segments) {
    starts.push_back(running);
    running += s.dataBlocks;
  }
  starts.push_back(running);
}

BlockIndex::Block BlockIndex::at(uint64_t n) const {
  // The last segment whose first block is at or before n.
  const auto it = std::upper_bound(starts.begin(), starts.end() - 1, n);
  const size_t i = size_t(it - starts.begin()) - 1;
  const Segment& s = container.segments[i];
  const uint32_t j = uint32_t(n - starts[i]);
  return {s, j, s.offset + uint64_t{j} * s.blockSize, s.dataBlockLength(j),
          container.crcs[s.firstCrc + j]};
}

uint64_t BlockIndex::firstAtOrAfter(uint64_t x) const {
  for (size_t i = 0; i < container.segments.size(); ++i) {
    const Segment& s = container.segments[i];
    // A block size of 0 never survives the parser; a hand-built container
    // must still not divide by it.
    if (s.blockSize == 0 || x >= s.offset + s.length) continue;
    const uint64_t d = x <= s.offset ? 0 : (x - s.offset + s.blockSize - 1) / s.blockSize;
    if (d < s.dataBlocks) return starts[i] + d;
  }
  return total();
}

namespace {

// Whether the spans keep their promise (ascending, not overlapping), so the
// bytes each one fills in a chunk come after those of the one before it.
bool spansInOrder(const std::vector<Span>& spans) {
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) return false;
  }
  return true;
}

}  // namespace

void readRegionChunk(File& file, const Alignment& alignment, uint64_t pos, uint64_t len,
                     uint8_t* buf) {
  // Zeroing the whole chunk first would write every byte twice on the common
  // path, where the reads fill all of it; in order, only the holes are zeroed.
  const bool ordered = spansInOrder(alignment.spans);
  if (!ordered) std::memset(buf, 0, len);
  uint64_t final = 0;  // buf[0, final) holds its last value
  const int64_t first = toSigned(pos);
  const int64_t last = clampedAdd(first, toSigned(len));
  const int64_t fileEnd = toSigned(alignment.fileSize);
  for (const Span& s : alignment.spans) {
    const int64_t lo = std::max(first, s.start);
    const int64_t hi = std::min(last, s.end);
    if (lo >= hi) continue;
    const int64_t from = std::max<int64_t>(clampedSub(lo, s.displacement), 0);
    const int64_t to = std::min(clampedSub(hi, s.displacement), fileEnd);
    if (from >= to) continue;
    // from + displacement lies in [lo, hi): no clamping happened on this path.
    const uint64_t at = uint64_t(from + s.displacement - first);
    const uint64_t want = uint64_t(to - from);
    if (ordered && at > final) std::memset(buf + final, 0, at - final);
    const uint64_t got = file.readSome(uint64_t(from), buf + at, want);
    if (!ordered) continue;
    if (got < want) std::memset(buf + at + got, 0, want - got);
    final = at + want;
  }
  if (ordered && final < len) std::memset(buf + final, 0, len - final);
}

bool blockMatches(File& file, uint64_t fileOffset, uint64_t length, uint32_t crc,
                  Buffer& scratch) {
  scratch.allocate(std::min(length, kReadPiece));
  uint32_t value = 0;
  for (uint64_t done = 0; done < length;) {
    const uint64_t want = std::min(length - done, kReadPiece);
    const uint64_t got = file.readSome(fileOffset + done, scratch.data(), want);
    if (got != want) return false;
    value = crc32(scratch.data(), got, value);
    done += got;
  }
  return value == crc;
}

SampleResult sampleBlocks(File& file, const Container& container, const Alignment& alignment,
                          uint32_t limit) {
  SampleResult result;
  const BlockIndex index(container);
  const uint64_t total = index.total();
  if (total == 0) return result;
  const uint64_t step = std::max<uint64_t>(total / 64, 1);
  Buffer scratch;
  for (uint64_t n = 0; n < total && result.sampled < limit; n += step) {
    const BlockIndex::Block block = index.at(n);
    uint64_t at;
    if (!alignment.locate(block.offset, block.length, at)) continue;
    ++result.sampled;
    if (blockMatches(file, at, block.length, block.crc, scratch)) ++result.matched;
  }
  return result;
}

}  // namespace dulo
