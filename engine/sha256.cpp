/*
 * Computes SHA-256 over data that arrives in pieces and turns digests into hex text. update()
 * gathers bytes until 64 are together and hands whole blocks to a block routine that folds them
 * into the state; finish() pads the rest, adds the message length and writes the state out. The
 * routine, portable or hardware, is picked once and shared by all objects. After finish() an
 * object needs reset() before another message, since state and length keep their old values.
 */
#include "engine/sha256.h"

#include <cstring>

#include "engine/overrides.h"

namespace dulo {
namespace detail {

const std::uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// n must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads byte by byte, so neither host byte order nor alignment matters; widening first keeps a
// high top byte out of a signed int's sign bit.
inline std::uint32_t loadBe32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

inline void storeBe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

// Folds count blocks of 64 bytes into state in place. Padding is the caller's business, and a
// count of 0 changes nothing.
void sha256BlocksScalar(std::uint32_t state[8], const unsigned char* blocks, std::size_t count) {
  std::uint32_t w[64];
  for (; count > 0; --count, blocks += 64) {
    for (int t = 0; t < 16; ++t) w[t] = loadBe32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + ch + SHA256_K[t] + w[t];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      // The shift runs from h down to a, so each value is copied before it is overwritten; e and a
      // take their new sums last.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace detail

namespace {

const detail::Sha256Routine& chosen() {
  // Initialised once, even with several threads arriving together, so a later change of the
  // environment variable has no effect.
  static const detail::Sha256Routine choice = [] {
    const detail::Sha256Routine scalar{&detail::sha256BlocksScalar, "scalar"};
    if (overrideIs(kSha256Override, "scalar")) return scalar;
    return detail::hardwareSha256().value_or(scalar);
  }();
  return choice;
}

}  // namespace

void Sha256::reset() {
  std::memcpy(state, detail::kInitial, sizeof state);
  used = 0;
  length = 0;
}

void Sha256::update(const void* data, std::size_t n) {
  const detail::Sha256BlocksFn blocks = chosen().fn;
  auto p = static_cast<const unsigned char*>(data);
  length += n;
  // Tops up a partly filled block first. With 60 bytes held and 200 arriving, 4 complete the
  // block, 192 go through as three blocks straight from the input, and 4 are kept.
  if (used > 0) {
    const std::size_t take = n < 64 - used ? n : static_cast<std::size_t>(64 - used);
    std::memcpy(block + used, p, take);
    used += take;
    p += take;
    n -= take;
    if (used < 64) return;
    blocks(state, block, 1);
    used = 0;
  }
  if (n >= 64) {
    blocks(state, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n > 0) std::memcpy(block, p, n);
  // Between calls used stays below 64, which finish() relies on to have room for its marker byte.
  used = n;
}

void Sha256::finish(unsigned char out[32]) {
  const detail::Sha256BlocksFn blocks = chosen().fn;
  const std::uint64_t bits = length * 8;
  block[used++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte tail plus the marker makes 56 and still fits; a
  // 56-byte tail makes 57, so this block is zero-filled and hashed, and the length goes into
  // another.
  if (used > 56) {
    std::memset(block + used, 0, 64 - used);
    blocks(state, block, 1);
    used = 0;
  }
  std::memset(block + used, 0, 56 - used);
  // Stores the length in bits, highest byte first.
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  blocks(state, block, 1);
  used = 0;
  for (int i = 0; i < 8; ++i) detail::storeBe32(out + 4 * i, state[i]);
}

void Sha256::digest(const void* data, std::size_t n, unsigned char out[32]) {
  Sha256 h;
  h.update(data, n);
  h.finish(out);
}

// Writes the high half of each byte first, so 0x3f gives "3f"; text needs 65 bytes, the last for
// the terminator.
void toHex(const unsigned char digest[32], char text[65]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  text[64] = '\0';
}

const char* sha256Implementation() { return chosen().name; }

}  // namespace dulo
