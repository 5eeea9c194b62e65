// Part of selftest_damage.h.
// What the alignment search must have found after each kind of damage.
#include <algorithm>

#include "commands/selftest_damage.h"
#include "engine/io/error.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

using ull = unsigned long long;

// The shape of an alignment the checks talk about: first displacement, last
// end, and the displacement steps between neighbouring spans (positive: bytes
// cut out, negative: bytes inserted).
struct Shape {
  std::int64_t firstDisplacement = 0;
  std::int64_t lastEnd = 0;
  std::int64_t protectedSize = 0;
  std::vector<std::int64_t> steps;
  std::uint64_t cutBytes = 0;       // sum of the positive steps
  std::uint64_t insertedBytes = 0;  // sum of the negated negative steps

  // An alignment without spans leaves lastEnd at 0, so checkAlignment then counts the whole
  // protected size as missing at the end.
  explicit Shape(const Alignment& alignment)
      : protectedSize(static_cast<std::int64_t>(alignment.protectedSize)) {
    const std::vector<Span>& spans = alignment.spans;
    if (spans.empty()) return;
    firstDisplacement = spans.front().displacement;
    lastEnd = spans.back().end;
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
      // Displacement grows by the bytes a cut removed and shrinks by the bytes an insertion added.
      // Spans displaced by 0, 700 and 600 give the steps 700 and -100, hence cutBytes 700 and
      // insertedBytes 100.
      const std::int64_t step = spans[i + 1].displacement - spans[i].displacement;
      steps.push_back(step);
      if (step > 0) cutBytes += static_cast<std::uint64_t>(step);
      if (step < 0) insertedBytes += static_cast<std::uint64_t>(-step);
    }
  }
  // Two neighbouring spans with equal displacement still count as a boundary, with a step of 0. A
  // single span gives none.
  std::size_t boundaries() const { return steps.size(); }
};

// Clamps before the cast, because a negative difference made unsigned would turn into a huge byte
// count: -5 gives 0, 5 gives 5.
ull atLeastZero(std::int64_t value) { return value > 0 ? static_cast<ull>(value) : 0; }

// Matches cuts to steps by index, so the list must be in file order. A stray insertion fails as
// well, since its negative step equals no cut length.
void checkCuts(const Shape& shape, const std::vector<ByteRange>& cuts) {
  std::uint64_t total = 0;
  for (const ByteRange& r : cuts) total += r.end - r.begin;
  // Has to come before the loop below, which indexes steps with the indexes of cuts.
  if (shape.boundaries() != cuts.size()) {
    throw Error(format("the scan found %zu cut(s), %zu were made", shape.boundaries(), cuts.size()));
  }
  // The sum leaves negative steps out and says nothing about how the bytes are shared among the
  // cuts. The loop that follows settles both.
  if (shape.cutBytes != total) {
    throw Error(format("the scan put %llu B in the middle, %llu B were cut",
                       static_cast<ull>(shape.cutBytes), static_cast<ull>(total)));
  }
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::uint64_t length = cuts[i].end - cuts[i].begin;
    if (shape.steps[i] != static_cast<std::int64_t>(length)) {
      throw Error(format("cut %zu came out as %llu B, %llu B were cut", i,
                         static_cast<ull>(shape.steps[i]), static_cast<ull>(length)));
    }
  }
}

// The mirror of checkCuts: an insertion of 100 bytes must show up as a step of -100 at the same
// index. The count is again compared first, to keep the indexing in range.
void checkInserts(const Shape& shape, const std::vector<ByteRange>& inserts) {
  std::uint64_t total = 0;
  for (const ByteRange& r : inserts) total += r.end - r.begin;
  if (shape.boundaries() != inserts.size()) {
    throw Error(format("the search found %zu insertion(s), %zu were made", shape.boundaries(),
                       inserts.size()));
  }
  if (shape.insertedBytes != total) {
    throw Error(format("the search put %llu B into the middle, %llu B were inserted",
                       static_cast<ull>(shape.insertedBytes), static_cast<ull>(total)));
  }
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    const std::uint64_t length = inserts[i].end - inserts[i].begin;
    // Negated so that a real insertion is positive. A cut at this index comes out negative and is
    // refused by the sign test, which also refuses a step of 0.
    const std::int64_t found = -shape.steps[i];
    if (found <= 0 || found != static_cast<std::int64_t>(length)) {
      throw Error(format("insertion %zu came out as %lld B, %llu B were inserted", i,
                         static_cast<long long>(found), static_cast<ull>(length)));
    }
  }
}

}  // namespace

// Judges the alignment search alone, before any block has been verified. Each kind is tested at
// the place it changes: the first displacement, the last end or the steps in between. The amount
// is used for the two ends, while the middle kinds take their lengths from expected.
void checkAlignment(DamageKind kind, std::uint64_t amount, const ExpectedDamage& expected,
                    const Alignment& alignment) {
  const Shape shape(alignment);
  const ull A = amount;
  // Clamped to 0 when the last span runs past the protected size, as it does after junk was
  // appended.
  const ull missingAtEnd = atLeastZero(shape.protectedSize - shape.lastEnd);
  switch (kind) {
    case DamageKind::CutStart:
      // A file that lost its first 163840 bytes starts with what used to be byte 163840, so its
      // first span carries that displacement.
      if (atLeastZero(shape.firstDisplacement) != A) {
        throw Error(format("alignment found %llu missing at the start, expected %llu",
                           atLeastZero(shape.firstDisplacement), A));
      }
      break;
    case DamageKind::CutEnd:
    case DamageKind::CutEndBeyondR:
      if (missingAtEnd != A) {
        throw Error(format("alignment found %llu missing at the end, expected %llu", missingAtEnd, A));
      }
      break;
    case DamageKind::JunkAppended:
      if (atLeastZero(shape.lastEnd - shape.protectedSize) != A) {
        throw Error("the appended bytes were not recognised as extra");
      }
      break;
    case DamageKind::JunkPrepended:
      // Prepended bytes push the content back, so the displacement is negative: 5000 bytes of junk
      // give -5000.
      if (atLeastZero(-shape.firstDisplacement) != A) {
        throw Error("the prepended bytes were not recognised as extra");
      }
      break;
    case DamageKind::CutMiddle:
    case DamageKind::ThreeCuts:
    case DamageKind::CutNearEnd:
      checkCuts(shape, expected.cuts);
      break;
    case DamageKind::InsertMiddle:
    case DamageKind::ThreeInserts:
    case DamageKind::InsertNearStart:
      checkInserts(shape, expected.inserts);
      break;
    case DamageKind::Displaced:
      // Compared with sign and without clamping, because both ends must be off by the same amount.
      // With A = 3 the first displacement is -3 and the last span ends 3 bytes short, which leaves
      // the file length unchanged.
      if (shape.firstDisplacement != -static_cast<std::int64_t>(A) ||
          shape.protectedSize - shape.lastEnd != static_cast<std::int64_t>(A)) {
        throw Error(format("a file of exactly the right length was not seen as displaced (%llu "
                           "extra at the start, %llu missing at the end)",
                           atLeastZero(-shape.firstDisplacement), missingAtEnd));
      }
      break;
    // The remaining kinds make no demand on the alignment here. Moved chunks are judged separately
    // by checkMovedChunk.
    default:
      break;
  }
}

// A chunk that moved leaves a gap where it was and an extra run where it went, so exactly two
// boundaries of equal size and opposite sign are accepted.
void checkMovedChunk(const ExpectedDamage& expected, const Alignment& alignment) {
  const Shape shape(alignment);
  const std::int64_t A = static_cast<std::int64_t>(expected.moved);
  // A 2000-byte chunk moved towards the end gives displacements 0, 2000, 0 and so the steps 2000,
  // -2000. Moved towards the start it gives 0, -2000, 0 and the steps in reverse order.
  const bool cutThenInsert = shape.boundaries() == 2 && shape.steps[0] == A && shape.steps[1] == -A;
  const bool insertThenCut = shape.boundaries() == 2 && shape.steps[0] == -A && shape.steps[1] == A;
  if (!cutThenInsert && !insertThenCut) {
    throw Error(format("a moved chunk came out as %zu boundaries, %llu B cut and %llu B inserted "
                       "(%llu B was moved)",
                       shape.boundaries(), static_cast<ull>(shape.cutBytes),
                       static_cast<ull>(shape.insertedBytes), static_cast<ull>(expected.moved)));
  }
}

}  // namespace dulo
