// Part of alignment.h.
// The one-line texts the commands print about an alignment.
#include <limits>

#include "engine/alignment.h"
#include "engine/text_format.h"

namespace dulo {
namespace {

// Displacements come from the file's own layout, but a text must not wrap
// even for values no search produces.
uint64_t clampToU64(unsigned __int128 v) {
  return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                  : uint64_t(v);
}

// Negating in 128 bits keeps the most negative int64_t exact: its magnitude, 2^63, does not fit in
// int64_t.
uint64_t magnitude(__int128 v) { return clampToU64(v < 0 ? -v : v); }

uint64_t nonNegative(int64_t v) { return v < 0 ? 0 : uint64_t(v); }

}  // namespace

// Walks neighbouring spans and reports the steps of one direction only, so describe() calls it
// once for cuts and once for inserts. Displacements 0, 100, 40 give steps +100 and -60: the cut
// text counts one gap of 100 bytes, the insert text one run of 60.
std::string Alignment::describeSteps(bool cut) const {
  size_t count = 0;
  unsigned __int128 total = 0;
  std::string listed;
  // Written as i + 1 < size() because size() - 1 would wrap to a huge value when there are no
  // spans.
  for (size_t i = 0; i + 1 < spans.size(); ++i) {
    // A rising displacement means bytes were cut out, a falling one that
    // bytes were inserted.
    const __int128 step = __int128{spans[i + 1].displacement} - spans[i].displacement;
    if (step == 0 || (step > 0) != cut) continue;
    total += magnitude(step);
    // Every matching step is counted and totalled, but only the first three are listed; with five,
    // the text ends in "and 2 more".
    if (++count <= 3) {
      listed += format("%s%s at %s", count == 1 ? ": " : ", ", humanSize(magnitude(step)).c_str(),
                       humanSize(nonNegative(spans[i].end)).c_str());
    }
  }
  std::string text = format("%zu %s (%s", count,
                            cut ? "gap(s) cut out of the middle"
                                : "run(s) of data inserted into the middle",
                            humanSize(clampToU64(total)).c_str());
  text += listed;
  if (count > 3) text += format(", and %zu more", count - 3);
  return text + ")";
}

std::string Alignment::describe() const {
  const bool sameSize = fileSize == protectedSize;
  // An empty text means nothing moved: the sizes agree and there is at most one span, undisplaced.
  if (sameSize && (spans.empty() || (spans.size() == 1 && spans.front().displacement == 0))) {
    return "";
  }
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (!spans.empty()) {
    const int64_t d = spans.front().displacement;
    if (d > 0) add(humanSize(uint64_t(d)) + " missing at the start");
    if (d < 0) add(humanSize(magnitude(d)) + " of extra data before the protected region");
  }
  if (spans.size() >= 2) {
    bool anyCut = false;
    bool anyInsert = false;
    for (size_t i = 0; i + 1 < spans.size(); ++i) {
      // Widened before subtracting, since two 64-bit displacements can differ by more than int64_t
      // holds.
      const __int128 step = __int128{spans[i + 1].displacement} - spans[i].displacement;
      anyCut |= step > 0;
      anyInsert |= step < 0;
    }
    if (anyCut) add(describeSteps(true));
    if (anyInsert) add(describeSteps(false));
  }
  // With no spans the end counts as 0, so the whole protected size is reported missing at the end.
  const __int128 end = spans.empty() ? 0 : spans.back().end;
  const __int128 protectedEnd = protectedSize;
  if (end < protectedEnd) add(humanSize(magnitude(protectedEnd - end)) + " missing at the end");
  if (end > protectedEnd) {
    add(humanSize(magnitude(end - protectedEnd)) + " of extra data after the protected region");
  }
  return text;
}

}  // namespace dulo
