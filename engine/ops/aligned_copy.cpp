#include "engine/ops/aligned_copy.h"

#include <algorithm>
#include <chrono>

#include "engine/container/recovery_naming.h"
#include "engine/io/buffer.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

using Clock = std::chrono::steady_clock;
// Span bounds and displacements are signed 64-bit values that may sit near
// either limit; their sums and differences are taken in 128 bits.
using Wide = __int128;

constexpr std::uint64_t kChunkBytes = 4194304;

// What one copy run needs besides its range: the running count and the time
// of the last report are kept across the runs of one copy.
struct CopyState {
  File& source;
  File& target;
  Buffer& buffer;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  const char* label;
  const ProgressFn& progress;
  Clock::time_point lastReport;
};

// Copies the source's range [from, to) to target offsets from + displacement
// on. A source that ends early ends the run: the rest stays zero.
void copyRun(CopyState& state, Wide from, Wide to, Wide displacement) {
  while (from < to) {
    Cancel::check();
    const std::uint64_t want = std::uint64_t(std::min<Wide>(to - from, kChunkBytes));
    const std::uint64_t got = state.source.readSome(std::uint64_t(from), state.buffer.data(), want);
    if (got == 0) return;
    state.target.writeAt(std::uint64_t(from + displacement), state.buffer.data(), got);
    state.done += got;
    const Clock::time_point now = Clock::now();
    if (state.progress && now - state.lastReport > std::chrono::nanoseconds(199999999)) {
      state.lastReport = now;
      state.progress(state.label, state.done, state.total);
    }
    from += got;
  }
}

// Whether copying the file as it is already puts every byte where the copy
// wants it: nothing moved, and bytes after the aligned part (an embedded
// container) already start at the protected size.
bool plainCopyServes(const Alignment& alignment, std::uint64_t sourceSize,
                     std::uint64_t targetSize) {
  if (alignment.spans.size() > 1) return false;
  if (!alignment.spans.empty() && alignment.spans.front().displacement != 0) return false;
  if (targetSize < sourceSize) return false;
  return sourceSize <= alignment.fileSize || alignment.fileSize == alignment.protectedSize;
}

void copyThroughSpans(const std::string& sourcePath, File& target, const Alignment& alignment,
                      std::uint64_t targetSize, const char* label, const ProgressFn& progress) {
  File source;
  source.open(sourcePath, File::Mode::Read);
  source.adviseSequential();
  const std::uint64_t size = source.size();
  // Every byte that is not copied reads as zero.
  target.resize(targetSize);
  Buffer buffer;
  buffer.allocate(kChunkBytes);

  const Wide fileSize = alignment.fileSize;
  const Wide protectedSize = alignment.protectedSize;
  const bool carry = fileSize < Wide(size);
  Wide total = 0;
  for (const Span& span : alignment.spans) total += std::max<Wide>(Wide(span.end) - span.start, 0);
  if (carry) total += Wide(size) - fileSize;

  CopyState state{source, target, buffer, 0, std::uint64_t(total), label, progress,
                  Clock::now() - std::chrono::seconds(1)};
  // With bytes to carry over, nothing a span holds beyond the protected size
  // is kept: that place belongs to the carried bytes.
  const Wide spanCap = carry ? std::min<Wide>(targetSize, protectedSize) : Wide(targetSize);
  for (const Span& span : alignment.spans) {
    const Wide d = span.displacement;
    const Wide from = std::max<Wide>(0, Wide(span.start) - d);
    const Wide to = std::min({fileSize, Wide(size), std::min<Wide>(span.end, spanCap) - d});
    copyRun(state, from, to, d);
  }
  // The bytes after the aligned part (an embedded container and its tail)
  // follow the protected size directly, wherever the last span ended: the
  // repair writes the container's regenerated blocks there.
  if (carry && Wide(targetSize) > protectedSize) {
    const Wide d = protectedSize - fileSize;
    copyRun(state, fileSize, std::min<Wide>(Wide(targetSize) - d, size), d);
  }
  target.flush();
  if (progress) progress(label, state.total, state.total);
}

}  // namespace

bool alignedCopyIsPlain(const Alignment& alignment, std::uint64_t sourceSize,
                        std::uint64_t targetSize) {
  return plainCopyServes(alignment, sourceSize, targetSize);
}

void buildAlignedCopy(const std::string& source, const std::string& target,
                      const Alignment& alignment, std::uint64_t targetSize, const char* label,
                      const ProgressFn& progress) {
  // Making the target removes what has its name: were it the source, the
  // data would be gone.
  if (fs::samePath(source, target)) {
    throw Error(format("cannot copy %s to %s: source and target are the same file",
                       source.c_str(), target.c_str()));
  }
  File copy = createWorkFile(target, 0600);
  buildAlignedCopy(source, copy, alignment, targetSize, label, progress);
}

namespace {

// What both forms of the copy into an open target do first; returns the
// source's size.
std::uint64_t prepareTarget(const std::string& source, File& target) {
  if (fs::samePath(source, target.path())) {
    throw Error(format("cannot copy %s to %s: source and target are the same file",
                       source.c_str(), target.path().c_str()));
  }
  // Private and writable for the repair whatever the umask; a private source
  // never has a byte in a copy others could read.
  target.setPermissions(0600);
  return fs::fileSize(source);
}

// A plain copy of a source shorter than the copy reads as zero after it.
void extendPlainCopy(File& target, std::uint64_t sourceSize, std::uint64_t targetSize) {
  if (sourceSize < targetSize) {
    target.resize(targetSize);
    target.flush();
  }
}

}  // namespace

void buildAlignedCopy(const std::string& source, File& target, const Alignment& alignment,
                      std::uint64_t targetSize, const char* label, const ProgressFn& progress) {
  const std::uint64_t size = prepareTarget(source, target);
  if (!alignedCopyIsPlain(alignment, size, targetSize)) {
    copyThroughSpans(source, target, alignment, targetSize, label, progress);
    return;
  }
  copyWithProgress(source, target, label, progress);
  extendPlainCopy(target, size, targetSize);
}

void buildPlainCopy(const std::string& source, File& target, std::uint64_t targetSize,
                    const fs::CopyCallback& copied) {
  const std::uint64_t size = prepareTarget(source, target);
  fs::copyFile(source, target, copied);
  extendPlainCopy(target, size, targetSize);
}

}  // namespace dulo
