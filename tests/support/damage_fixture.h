// Protected files to damage: a data file of pattern bytes with a recovery
// container beside it, and the damage a file meets in the field (bytes lost
// at the start, the end or in the middle, bytes inserted, a chunk moved a
// short way, flipped bytes, bytes read back as zeros), several at once if
// need be.
//
// The container holds the CRC-32 index of the data and deterministic
// recovery blocks that match their own CRCs but were not made by the codec:
// enough for everything that only reads the index (the alignment search,
// verification), not for rebuilding data.
//
// Threads: one test thread per fixture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/io/file.h"
#include "support/temp_dir.h"

namespace dulo::test {

// One change, placed by offsets of the undamaged (protected) data.
struct Damage {
  enum class Kind { Cut, Insert, Flip, Move, Zero };
  Kind kind = Kind::Cut;
  std::uint64_t at = 0;      // Cut, Insert, Flip, Zero: where; Move: the chunk's first byte
  std::uint64_t length = 0;  // bytes cut, inserted, moved or zeroed
  std::uint64_t dest = 0;    // Move: the protected offset the chunk is put back before

  // Bytes [at, at + length) are taken out.
  static Damage cut(std::uint64_t at, std::uint64_t length);
  // `length` junk bytes (JUNK) come in before protected offset `at`.
  static Damage insert(std::uint64_t at, std::uint64_t length);
  // The byte at `at` is XORed with 0x5A.
  static Damage flip(std::uint64_t at);
  // Bytes [at, at + length) read as zeros, as a disk returns them for
  // sectors it cannot read.
  static Damage zero(std::uint64_t at, std::uint64_t length);
  // The chunk [start, start + length) is taken out and put back just before
  // protected offset `dest`, which lies outside the chunk (before or after).
  static Damage move(std::uint64_t start, std::uint64_t length, std::uint64_t dest);
};

// The byte every inserted byte has.
inline constexpr std::uint8_t JUNK = 0x7E;

// `original` with `damages` applied together: positions always refer to the
// original bytes, so the order of the list does not matter. Damages must not
// overlap one another (flips and zeroed bytes excepted).
std::vector<std::uint8_t> applyDamage(const std::vector<std::uint8_t>& original,
                                      const std::vector<Damage>& damages);

// The shape of a protected file's container.
struct Protection {
  std::uint32_t blockSize = 4096;
  std::uint64_t segmentSize = 1048576;  // a whole number of blocks
  std::uint32_t level = 5;              // percent; R = ceil(K x level / 100) + 2
  // The container goes at the end of the data file, followed by a 32-byte
  // tail, instead of into `<data>.recovery`.
  bool embedded = false;
};

struct ProtectedFile {
  std::string dataPath;
  std::string recoveryPath;  // `<data>.recovery`; the data file itself when embedded
  std::vector<std::uint8_t> original;
  std::vector<std::uint8_t> trailer;  // embedded: the container and the tail after the data

  // Rewrites the protected bytes of the data file as the original with
  // `damages` applied; an embedded container and its tail stay as they were.
  void damage(const std::vector<Damage>& damages) const;
  // Replaces the protected bytes of the data file.
  void replaceWith(const std::vector<std::uint8_t>& bytes) const;
};

// Writes `data` as `name` in `dir` and a container for it, beside it or
// embedded at its end.
ProtectedFile protectFile(const TempDir& dir, const std::string& name,
                          std::vector<std::uint8_t> data, const Protection& protection);

// The same with `size` bytes of `patternVector(size, seed)`.
ProtectedFile protectFile(const TempDir& dir, const std::string& name, std::uint64_t size,
                          const Protection& protection, unsigned seed = 1);

// A protected file, damaged, paired with its container and open for reading:
// what the alignment search works on.
struct DamagedFile {
  DamagedFile(std::uint64_t size, const Protection& protection, const std::vector<Damage>& damages);

  TempDir dir;
  ProtectedFile file;
  Pairing pairing;
  File data;
};

}  // namespace dulo::test
