// Part of selftest_cases.h.
// The self-test's first six cases: every CRC-32 routine of this processor
// against published check values, the rolling CRC-32 and one another; SHA-256
// against the published vectors on both paths, and a .sha256 sidecar written
// and read back.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "commands/selftest_cases.h"
#include "engine/checksum/file_hash.h"
#include "engine/checksum/rolling_crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"

namespace dulo::detail {

namespace {

// The length is taken with strlen, so a text ends at its first zero byte and cannot contain one.
struct CrcVector {
  const char* text;
  std::uint32_t crc;
};

// The standard CRC-32 of each text; 0xCBF43926 for "123456789" is the
// published check value.
const CrcVector CRC_VECTORS[] = {
    {"", 0x00000000},
    {"a", 0xE8B7BE43},
    {"abc", 0x352441C2},
    {"message digest", 0x20159D7F},
    {"abcdefghijklmnopqrstuvwxyz", 0x4C2750BD},
    {"123456789", 0xCBF43926},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339},
};

// Window lengths of the rolling test: tiny, odd, block-sized and one below.
const std::size_t WINDOWS[] = {1, 2, 3, 17, 64, 1024, 4096, 8192, 8191};
constexpr std::size_t kSlides = 700;

struct ShaVector {
  const char* digest;
  const char* message;
  std::size_t repeat;
};

// The SHA-256 examples published with FIPS 180-4.
const ShaVector SHA_VECTORS[] = {
    {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "", 1},
    {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "abc", 1},
    {"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1},
    {"cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
     "rsmnopqrstnopqrstu",
     1},
    {"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", "a", 1000000},
};

// Sizes around SHA-256's 64-byte block: one short, exact and one over, besides single bytes and
// many blocks at once, to exercise the carry of a partial block between updates.
const std::size_t SHA_CHUNKS[] = {1, 63, 64, 65, 4096};

// The byte generator of the length and chaining cases (a 32-bit LCG).
std::vector<unsigned char> lcgBytes(std::size_t n, std::uint32_t state) {
  std::vector<unsigned char> bytes(n);
  for (unsigned char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of a generator modulo a power of two repeat
    // quickly; the lowest merely alternates.
    byte = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

std::string kernelText(const std::vector<Crc32Variant>& kernels) {
  std::string text;
  for (const Crc32Variant& kernel : kernels) {
    if (!text.empty()) text += ", ";
    text += kernel.name;
  }
  return text;
}

// Stops at the first mismatch by throwing, which fails the case; the returned text is the note of
// a passing one. The other CRC checks report the same way.
std::string publishedValues(const std::vector<Crc32Variant>& kernels) {
  for (const Crc32Variant& kernel : kernels) {
    for (const CrcVector& vector : CRC_VECTORS) {
      // The last argument is the CRC of the bytes before these, so 0 starts a new checksum.
      // chaining() depends on the same rule.
      const std::uint32_t got = kernel.fn(vector.text, std::strlen(vector.text), 0);
      if (got != vector.crc) {
        throw Error(format("%s, \"%s\": got %08x, expected %08x", kernel.name, vector.text, got,
                           vector.crc));
      }
    }
  }
  return format("%zu vectors x %zu kernel(s): %s", std::size(CRC_VECTORS), kernels.size(),
                kernelText(kernels).c_str());
}

// Rolls a CRC across the buffer in both directions and compares it at each position with one
// computed afresh over the same w bytes. Checking after each slide makes the error name the first
// bad one.
std::string slidingWindow() {
  for (const std::size_t w : WINDOWS) {
    std::vector<unsigned char> buffer(w + kSlides);
    fillTestData(buffer.data(), buffer.size(), w + 0xC0FFEE00u);
    const RollingCrc32Tables tables(w);
    RollingCrc32 forward(tables, buffer.data());
    for (std::size_t p = 0; p <= kSlides; ++p) {
      const std::uint32_t expected = crc32(buffer.data() + p, w, 0);
      if (forward.value() != expected) {
        throw Error(format("window %zu, forward slide %zu: %08x, expected %08x", w, p,
                           forward.value(), expected));
      }
      // buffer[p] leaves the window and buffer[p + w] enters. With w = 3 the buffer has 703 bytes,
      // and the last slide, at p = 699, takes in buffer[702]. A slide at p = 700 would read past
      // the end, hence the guard.
      if (p < kSlides) forward.slideForward(buffer[p], buffer[p + w]);
    }
    RollingCrc32 backward(tables, buffer.data() + kSlides);
    // q is unsigned, so a test for q >= 0 would always hold. The break ends the loop after
    // position 0 is checked and before buffer[q - 1] is read.
    for (std::size_t q = kSlides;; --q) {
      const std::uint32_t expected = crc32(buffer.data() + q, w, 0);
      if (backward.value() != expected) {
        throw Error(format("window %zu, backward slide %zu: %08x, expected %08x", w, kSlides - q,
                           backward.value(), expected));
      }
      if (q == 0) break;
      backward.slideBackward(buffer[q - 1], buffer[q - 1 + w]);
    }
  }
  return format("%zu windows x %zu slides each way", std::size(WINDOWS), kSlides + 1);
}

// The first routine is the reference, so the list must not be empty, and it must be slice-by-8 for
// the messages to be true. Each further routine adds 32 x 1101 = 35232 comparisons; with one
// routine the count stays 0 and the case passes.
std::string everyLengthAndAlignment(const std::vector<Crc32Variant>& kernels) {
  const std::vector<unsigned char> buffer = lcgBytes(1140, 0x01234567u);
  std::size_t comparisons = 0;
  // 32 consecutive offsets reach each alignment modulo 32, whatever address the vector has. The
  // farthest read ends at 31 + 1100 = 1131, inside the 1140 bytes.
  for (std::size_t a = 0; a < 32; ++a) {
    for (std::size_t n = 0; n <= 1100; ++n) {
      const std::uint32_t reference = kernels.front().fn(buffer.data() + a, n, 0);
      for (std::size_t k = 1; k < kernels.size(); ++k) {
        const std::uint32_t got = kernels[k].fn(buffer.data() + a, n, 0);
        if (got != reference) {
          throw Error(format("%s, align %zu, len %zu: got %08x, slice-by-8 %08x", kernels[k].name,
                             a, n, got, reference));
        }
        ++comparisons;
      }
    }
  }
  return format("%zu comparisons against slice-by-8 (%zu kernel(s))", comparisons,
                kernels.size() > 1 ? kernels.size() - 1 : std::size_t{0});
}

// Checks that a CRC can be continued: the head's value, passed as the start value for the tail,
// must give the CRC of the whole. With 15 splits, two routines make 30 chained checks.
std::string chaining(const std::vector<Crc32Variant>& kernels) {
  constexpr std::size_t N = 3146245;  // 3 MiB and 517 bytes: no power of two anywhere
  const std::vector<unsigned char> buffer = lcgBytes(N, 0x89ABCDEFu);
  const std::uint32_t reference = kernels.front().fn(buffer.data(), N, 0);
  const std::size_t splits[] = {1, 7, 63, 64, 65, 127, 128, 255, 256, 511, 512, 1023, 4096, 65536,
                                N - 1};
  std::size_t count = 0;
  for (const Crc32Variant& kernel : kernels) {
    // Done before the splits, so that a mismatch there is not simply a wrong result over the whole
    // buffer.
    if (kernel.fn(buffer.data(), N, 0) != reference) {
      throw Error(format("%s: %zu B disagrees with slice-by-8", kernel.name, N));
    }
    for (const std::size_t s : splits) {
      const std::uint32_t head = kernel.fn(buffer.data(), s, 0);
      const std::uint32_t chained = kernel.fn(buffer.data() + s, N - s, head);
      if (chained != reference) {
        throw Error(format("%s: split at %zu gave %08x, whole %08x", kernel.name, s, chained,
                           reference));
      }
      ++count;
    }
  }
  return format("3 MB + %zu chained splits across %zu kernel(s)", count, kernels.size());
}

std::string hexOf(const unsigned char digest[32]) {
  // 64 hex digits and the terminating zero, which toHex must write because the return reads the
  // array as a C string.
  char text[65];
  toHex(digest, text);
  return text;
}

// The portable block function run over a message padded by hand, so that a
// fault in the incremental front end cannot hide one in the compression.
std::string portableDigest(const ShaVector& vector) {
  std::string message;
  for (std::size_t r = 0; r < vector.repeat; ++r) message += vector.message;
  // Taken before the padding is added, since the length field counts message bits only: 24 for
  // "abc".
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  // A 0x80 byte, zeros up to 56 modulo 64 and the 8-byte length fill whole blocks. "abc" takes 3 +
  // 1 + 52 + 8 = 64 bytes, one block. The 56-byte vector has 57 bytes after the 0x80, so its zeros
  // run on to 120 and it takes two.
  message += static_cast<char>(0x80);
  while (message.size() % 64 != 56) message += '\0';
  // Most significant byte first, as SHA-256 requires. shift is signed so that it can fall below 0
  // and end the loop.
  for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>(bits >> shift);
  // The standard SHA-256 starting state; the block function updates it in place and the digest is
  // read from it below.
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  sha256BlocksScalar(state, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size() / 64);
  unsigned char digest[32];
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<unsigned char>(state[i] >> (24 - 8 * b));
  }
  return hexOf(digest);
}

std::string shaVectors() {
  int number = 0;
  for (const ShaVector& vector : SHA_VECTORS) {
    const std::size_t length = std::strlen(vector.message);
    for (const std::size_t chunk : SHA_CHUNKS) {
      // The repeated message costs a million updates per pass, so it runs with two of the five
      // chunk sizes.
      if (vector.repeat > 1 && chunk != 1 && chunk != 4096) continue;
      Sha256 sha;
      sha.reset();
      for (std::size_t r = 0; r < vector.repeat; ++r) {
        // Chunks are cut within one copy of the message, not across copies. The empty message
        // makes no update call, so finish follows reset directly.
        for (std::size_t at = 0; at < length; at += chunk) {
          sha.update(vector.message + at, std::min(chunk, length - at));
        }
      }
      unsigned char digest[32];
      sha.finish(digest);
      const std::string hex = hexOf(digest);
      if (hex != vector.digest) {
        throw Error(format("vector %d (chunk %zu): got %s", number, chunk, hex.c_str()));
      }
    }
    // Outside the chunk loop because this path takes the padded message whole and has no chunk
    // size to vary.
    if (portableDigest(vector) != vector.digest) {
      throw Error(format("vector %d: the portable path disagrees", number));
    }
    ++number;
  }
  return format("%d vectors x both paths (%s + scalar)", number, sha256Implementation());
}

void sidecar(Ctx& ctx, CaseRun& run) {
  const std::string file = tmpName(ctx, "hashme");
  const std::string side = sha256FileFor(file);
  // Listed before either file is created, so they are deleted even when a later step throws.
  run.cleanup = {file, side};
  constexpr std::size_t kSize = 300000;
  writeRandomFile(file, kSize, 0xABCDEF);
  unsigned char digest[32];
  hashFile(file, digest, ProgressFn());
  const std::string hex = hexOf(digest);
  writeChecksumFile(side, digest, fs::baseName(file));
  const std::vector<ChecksumEntry> entries = readChecksumFile(side);
  if (entries.size() != 1) throw Error("the sidecar should hold exactly one entry");
  if (entries[0].hex != hex) throw Error("the sidecar digest does not round-trip");
  if (entries[0].name != fs::baseName(file)) throw Error("the sidecar name does not round-trip");

  std::vector<unsigned char> bytes(kSize);
  File reader;
  reader.open(file, File::Mode::Read);
  reader.readAt(0, bytes.data(), bytes.size());
  reader.close();
  unsigned char oneShot[32];
  Sha256::digest(bytes.data(), bytes.size(), oneShot);
  if (std::memcmp(oneShot, digest, 32) != 0) throw Error("streamed and one-shot digests differ");

  File writer;
  writer.open(file, File::Mode::ReadWrite);
  unsigned char byte = 0;
  writer.readAt(12345, &byte, 1);
  // XOR with 1 changes the byte whatever its value, and offset 12345 lies within the 300000 bytes
  // written.
  byte ^= 1;
  writer.writeAt(12345, &byte, 1);
  writer.close();
  unsigned char flipped[32];
  hashFile(file, flipped, ProgressFn());
  if (std::memcmp(flipped, digest, 32) == 0) throw Error("a flipped bit did not change the digest");
  // Set last, so a failed check leaves the note empty and the printed text starts with "FAILED: ".
  run.note = hex.substr(0, 16) + "... written, read back and re-checked";
}

}  // namespace

// The bodies capture the local list by reference, so they must run before this function returns.
// The sliding-window case takes no list: it compares crc32 itself with the rolling form, even when
// a test injected other routines.
void runCrcCases(Ctx& ctx) {
  const std::vector<Crc32Variant> kernels = crcKernels(ctx);
  crcCase(ctx, "CRC-32 (published check values)", [&] { return publishedValues(kernels); });
  crcCase(ctx, "CRC-32 sliding window (vs crc32)", [] { return slidingWindow(); });
  crcCase(ctx, "CRC-32 (every length x alignment)", [&] { return everyLengthAndAlignment(kernels); });
  crcCase(ctx, "CRC-32 (chaining, 3 MB buffer)", [&] { return chaining(kernels); });
}

void runShaCases(Ctx& ctx) {
  caseProtocol(ctx, "SHA-256 (FIPS 180-4 vectors)", [](CaseRun& run) { run.note = shaVectors(); });
  caseProtocol(ctx, "SHA-256 sidecar (.sha256)", [&](CaseRun& run) { sidecar(ctx, run); });
}

}  // namespace dulo::detail
