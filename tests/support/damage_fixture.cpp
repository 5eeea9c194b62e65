/*
 * Writes a data file with a matching recovery container, then rewrites the data with a list of
 * damages. applyDamage turns the list into sorted cut-and-insert edits on offsets of the original
 * and copies the stretches between them in one pass. protectFile keeps the undamaged bytes, so
 * each later call to damage() starts again from them and damages do not add up between calls.
 * DamagedFile runs the whole chain: protect, damage, pair, open.
 */
#include "support/damage_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "support/container_image.h"

namespace dulo::test {
namespace {

// A primitive edit at one original position: `cut` bytes taken out from
// there, `bytes` put in before it.
struct Edit {
  std::uint64_t at = 0;
  std::uint64_t cut = 0;
  std::vector<std::uint8_t> bytes;
};

// Expects damages whose ranges applyDamage has already checked, because a moved chunk is copied
// straight out of `original`.
std::vector<Edit> editsOf(const std::vector<std::uint8_t>& original,
                          const std::vector<Damage>& damages) {
  std::vector<Edit> edits;
  for (const Damage& d : damages) {
    switch (d.kind) {
      case Damage::Kind::Cut:
        edits.push_back({d.at, d.length, {}});
        break;
      case Damage::Kind::Insert:
        edits.push_back({d.at, 0, std::vector<std::uint8_t>(d.length, JUNK)});
        break;
      case Damage::Kind::Move: {
        if (d.dest > d.at && d.dest < d.at + d.length) {
          throw std::invalid_argument("a chunk cannot move inside itself");
        }
        const auto first = original.begin() + static_cast<std::ptrdiff_t>(d.at);
        // A move is a cut plus an insert of the same bytes. Moving 2 bytes from offset 2 to 6 in
        // ABCDEFGH gives the edits (2, cut 2) and (6, insert CD), and so ABEFCDGH.
        edits.push_back({d.at, d.length, {}});
        edits.push_back({d.dest, 0, std::vector<std::uint8_t>(first, first + d.length)});
        break;
      }
      // A flip keeps the length, and applyDamage has already made it in the bytes passed here.
      case Damage::Kind::Flip:
        break;
    }
  }
  // An insert at a position goes before a cut that starts there.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    // An insert has a cut of 0 and so sorts first. After the cut, `from` would already lie beyond
    // the insert's position and applyDamage would report an overlap.
    return a.at != b.at ? a.at < b.at : a.cut < b.cut;
  });
  return edits;
}

// An embedded container may be followed by a tail of this many bytes, as
// the archives that carry one are.
constexpr std::size_t kEmbeddedTail = 32;

}  // namespace

Damage Damage::cut(std::uint64_t at, std::uint64_t length) { return {Kind::Cut, at, length, 0}; }

Damage Damage::insert(std::uint64_t at, std::uint64_t length) {
  return {Kind::Insert, at, length, 0};
}

Damage Damage::flip(std::uint64_t at) { return {Kind::Flip, at, 1, 0}; }

Damage Damage::move(std::uint64_t start, std::uint64_t length, std::uint64_t dest) {
  return {Kind::Move, start, length, dest};
}

std::vector<std::uint8_t> applyDamage(const std::vector<std::uint8_t>& original,
                                      const std::vector<Damage>& damages) {
  for (const Damage& d : damages) {
    // An insert takes no original bytes, so its length does not count and a position equal to the
    // size appends. A move must have both its chunk and its destination within the data.
    const std::uint64_t last = d.kind == Damage::Kind::Move     ? std::max(d.at + d.length, d.dest)
                               : d.kind == Damage::Kind::Insert ? d.at
                                                                : d.at + d.length;
    if (last > original.size()) throw std::invalid_argument("damage outside the data");
  }
  // Flips come before the edits, so a moved chunk carries its flipped bytes along and a flip
  // inside a cut disappears with it. Two flips of one byte cancel out.
  std::vector<std::uint8_t> flipped = original;
  for (const Damage& d : damages) {
    if (d.kind == Damage::Kind::Flip) flipped[d.at] ^= 0x5A;
  }
  std::vector<std::uint8_t> out;
  out.reserve(original.size());
  std::uint64_t from = 0;
  for (const Edit& e : editsOf(flipped, damages)) {
    // `from` is the first original byte not yet copied or cut. Edits that merely touch are
    // accepted: a cut of 2 at offset 2 leaves `from` at 4, where another may start.
    if (e.at < from) throw std::invalid_argument("damages overlap");
    out.insert(out.end(), flipped.begin() + static_cast<std::ptrdiff_t>(from),
               flipped.begin() + static_cast<std::ptrdiff_t>(e.at));
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    from = e.at + e.cut;
  }
  out.insert(out.end(), flipped.begin() + static_cast<std::ptrdiff_t>(from), flipped.end());
  return out;
}

void ProtectedFile::damage(const std::vector<Damage>& damages) const {
  replaceWith(applyDamage(original, damages));
}

// The trailer is appended unchanged after whatever length `bytes` has, so an embedded container
// shifts in the file when damage changes the data's length.
void ProtectedFile::replaceWith(const std::vector<std::uint8_t>& bytes) const {
  if (trailer.empty()) return writeFile(dataPath, bytes);
  std::vector<std::uint8_t> whole = bytes;
  whole.insert(whole.end(), trailer.begin(), trailer.end());
  writeFile(dataPath, whole);
}

ProtectedFile protectFile(const TempDir& dir, const std::string& name,
                          std::vector<std::uint8_t> data, const Protection& protection) {
  ProtectedFile file;
  file.dataPath = dir.file(name);
  // Block and segment sizes are passed explicitly so that the head records the requested ones.
  // With 5000 bytes and blocks of 4096, the plan's single segment has blocks of 2500, which the
  // defaults would have put in the head.
  const ContainerImage image(
      data,
      planSegments(data.size(), protection.segmentSize, protection.blockSize, protection.level),
      protection.embedded ? 1 : 2, name, protection.level, protection.blockSize,
      protection.segmentSize);
  if (protection.embedded) {
    file.recoveryPath = file.dataPath;
    file.trailer = image.bytes;
    file.trailer.insert(file.trailer.end(), kEmbeddedTail, 0xAB);
  } else {
    file.recoveryPath = file.dataPath + ".recovery";
    writeFile(file.recoveryPath, image.bytes);
  }
  // Moved last, because the plan and the image are both built from `data`.
  file.original = std::move(data);
  file.replaceWith(file.original);
  return file;
}

ProtectedFile protectFile(const TempDir& dir, const std::string& name, std::uint64_t size,
                          const Protection& protection, unsigned seed) {
  return protectFile(dir, name, patternVector(size, seed), protection);
}

// `file` is made inside `dir`, so `dir` must stay declared before it. Pairing and opening come
// after the damage so that both work on the damaged file.
DamagedFile::DamagedFile(std::uint64_t size, const Protection& protection,
                         const std::vector<Damage>& damages)
    : file(protectFile(dir, "data.bin", size, protection)) {
  file.damage(damages);
  pairing = resolvePairing(file.dataPath);
  data.open(file.dataPath, File::Mode::Read);
}

}  // namespace dulo::test
