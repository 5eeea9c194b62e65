// SHA-256 (FIPS 180-4) as an incremental hash, with a portable compression
// routine and one that uses the processor's SHA extension. The routine is
// chosen once per process on first use: the SHA-extension routine when the
// processor has it, unless the environment variable DULO_SHA256 is exactly
// "scalar" (read once; later changes of the environment have no effect).
// Both routines give identical digests.
//
// Threads: a Sha256 object belongs to one thread; any number of threads may
// hash at once with their own objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dulo {

struct Sha256 {
  std::uint32_t state[8];   // H0..H7
  unsigned char block[64];  // bytes not yet compressed
  std::uint64_t used;       // bytes of `block` filled, 0..63 between calls
  std::uint64_t length;     // bytes added since the last reset

  // Constructed ready to use (reset), so a forgotten reset cannot hash
  // from indeterminate state.
  Sha256() { reset(); }

  void reset();
  void update(const void* data, std::size_t n);
  // Pads, compresses and writes the 32-byte digest. The state is spent
  // afterwards; reset it before reuse.
  void finish(unsigned char out[32]);

  static void digest(const void* data, std::size_t n, unsigned char out[32]);
};

// The digest as 64 lower-case hexadecimal characters and a terminating zero
// (65 bytes written).
void toHex(const unsigned char digest[32], char text[65]);

// "sha-ni" or "scalar": the routine chosen for this process.
const char* sha256Implementation();

namespace detail {

extern const std::uint32_t SHA256_K[64];

// Compresses `count` whole 64-byte blocks into `state`.
using Sha256BlocksFn = void (*)(std::uint32_t state[8], const unsigned char* blocks,
                                std::size_t count);

void sha256BlocksScalar(std::uint32_t state[8], const unsigned char* blocks, std::size_t count);
// Needs the SHA extension (and SSSE3, SSE4.1); see hardwareSha256.
void blocksShaNi(std::uint32_t state[8], const unsigned char* blocks, std::size_t count);

struct Sha256Routine {
  Sha256BlocksFn fn;
  const char* name;
};

// The SHA-extension routine when this processor can run it.
std::optional<Sha256Routine> hardwareSha256();

}  // namespace detail
}  // namespace dulo
