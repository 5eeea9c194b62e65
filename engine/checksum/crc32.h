// CRC-32 as zlib and IEEE 802.3 define it (reflected polynomial 0xEDB88320,
// register preset to all ones, result inverted), with a portable table routine
// and carry-less-multiplication routines for x86-64. Every routine returns the
// same value for every input, length, start value and memory alignment.
//
// The routine is chosen once per process on first use: the widest folding
// routine the processor supports, or the table routine when the environment
// variable DULO_CRC32 is exactly "scalar" (read once; later changes of the
// environment have no effect).
//
// Threads: every function may be called from any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dulo {

// A CRC-32 routine: (data, length, start value) -> CRC-32 of the data
// continuing from the start value (0 for a fresh CRC-32).
using Crc32Fn = std::uint32_t (*)(const void* data, std::size_t length, std::uint32_t start);

// One routine usable on this processor.
struct Crc32Variant {
  const char* name;  // "slice-by-8", "sse-pclmulqdq" or "avx512-vpclmulqdq"
  Crc32Fn fn;
};

// CRC-32 of `length` bytes at `data` continued from `start`:
// crc32(b, m, crc32(a, n, 0)) is the CRC-32 of a followed by b.
std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t start);

// Name of the routine chosen for this process.
const char* crc32Implementation();

// Points `out` at the process-wide list of routines this processor can run,
// the table routine first, and returns how many there are (1 to 3). The list
// ignores DULO_CRC32.
std::size_t crc32Variants(const Crc32Variant*& out);

// The folding routines themselves; note the start value comes first.
// Callers must check the processor first (crc32Variants does).
std::uint32_t dulo_crc32_sse(std::uint32_t start, const void* data, std::size_t length);
std::uint32_t dulo_crc32_avx512(std::uint32_t start, const void* data, std::size_t length);

namespace detail {

// The eight slice-by-8 tables; table 0 is the standard byte table, shared by
// the folding routines and the rolling CRC-32. Computed at compile time.
using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Entry i of the byte table: i through eight one-bit steps of the reflected
// polynomial.
constexpr std::uint32_t crc32ByteTableEntry(std::uint32_t i) {
  for (int bit = 0; bit < 8; ++bit) i = (i >> 1) ^ ((i & 1) ? 0xEDB88320u : 0u);
  return i;
}

extern const Crc32Tables kCrc32Tables;

// One byte through the register (no preset, no inversion).
inline std::uint32_t crc32ByteStep(std::uint32_t reg, std::uint8_t byte) {
  return (reg >> 8) ^ kCrc32Tables[0][(reg ^ byte) & 0xFF];
}

// The portable routine, always available.
std::uint32_t crc32SliceBy8(const void* data, std::size_t length, std::uint32_t start);

// Processor queries behind the choice and the list.
bool cpuHasPclmul();
bool cpuHasVpclmulAvx512();

}  // namespace detail
}  // namespace dulo
