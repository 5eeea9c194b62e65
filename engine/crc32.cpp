/*
 * Computes CRC-32 with the widest routine the processor supports, or with lookup tables when it
 * has no carry-less multiplication. Calls go through an atomic function pointer that first points
 * at a chooser; the chooser replaces it with the selected routine and then does the work. The
 * selection lives in one function-local static, so the reported name and the routine in use agree.
 * The same routines can also be listed for running side by side.
 */
#include "engine/crc32.h"

#include <atomic>
#include <cstring>

#include "engine/overrides.h"
#include "galois/cpu_features.h"

namespace dulo {
namespace detail {
namespace {

// Table k holds the effect of a byte that is followed by k zero bytes. Each table pushes the one
// before it through one more zero byte, so t[0] has to be complete first.
constexpr Crc32Tables buildTables() {
  Crc32Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) t[0][i] = crc32ByteTableEntry(i);
  for (int k = 1; k < 8; ++k)
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

// Builds the value byte by byte, so the result is the same on either byte order and p needs no
// alignment.
inline std::uint32_t loadLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

// Evaluated at compile time, so a checksum taken during static initialisation finds the tables
// filled.
constexpr Crc32Tables kCrc32Tables = buildTables();

// The register is the complement of the checksum on entry and exit. Passing one result as the next
// start therefore continues the sum across pieces, and an empty piece returns start without
// touching data.
std::uint32_t crc32SliceBy8(const void* data, std::size_t length, std::uint32_t start) {
  if (length == 0) return start;
  const auto& t = kCrc32Tables;
  auto p = static_cast<const unsigned char*>(data);
  std::uint32_t reg = ~start;
  // Takes at most seven single steps to an 8-byte boundary: an address ending in 5 needs three.
  while (length > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7) != 0) {
    reg = crc32ByteStep(reg, *p++);
    --length;
  }
  while (length >= 8) {
    reg ^= loadLe32(p);
    const std::uint32_t d = loadLe32(p + 4);
    // The byte's distance from the end of the group picks its table: the first has seven bytes
    // after it and uses t[7], the last uses t[0]. The 32-bit register overlaps just the first four
    // bytes, so d is looked up unmixed.
    reg = t[7][reg & 0xFF] ^ t[6][(reg >> 8) & 0xFF] ^ t[5][(reg >> 16) & 0xFF] ^ t[4][reg >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 8;
    length -= 8;
  }
  while (length-- > 0) reg = crc32ByteStep(reg, *p++);
  return ~reg;
}

bool cpuHasPclmul() { return galois::DetectedCpuFeatures().pclmul; }

bool cpuHasVpclmulAvx512() {
  const galois::CpuFeatures& f = galois::DetectedCpuFeatures();
  // pclmul is required as well because the AVX-512 routine is compiled with it enabled.
  return f.avx512f && f.avx512vl && f.vpclmulqdq && f.pclmul;
}

}  // namespace detail

namespace {

// The adapters exist because the kernels take start first, while Crc32Fn takes it last.
std::uint32_t sseAdapter(const void* data, std::size_t length, std::uint32_t start) {
  return dulo_crc32_sse(start, data, length);
}

std::uint32_t avx512Adapter(const void* data, std::size_t length, std::uint32_t start) {
  return dulo_crc32_avx512(start, data, length);
}

constexpr Crc32Variant kSliceBy8{"slice-by-8", &detail::crc32SliceBy8};
constexpr Crc32Variant kSse{"sse-pclmulqdq", &sseAdapter};
constexpr Crc32Variant kAvx512{"avx512-vpclmulqdq", &avx512Adapter};

const Crc32Variant& chosen() {
  // The order matters: the override beats the processor's abilities, and the wider kernel is tried
  // before the narrower one. The initialiser runs once, even when several threads arrive together.
  static const Crc32Variant choice = [] {
    if (overrideIs(kCrc32Override, "scalar")) return kSliceBy8;
    if (detail::cpuHasVpclmulAvx512()) return kAvx512;
    if (detail::cpuHasPclmul()) return kSse;
    return kSliceBy8;
  }();
  return choice;
}

std::uint32_t chooseThenRun(const void* data, std::size_t length, std::uint32_t start);

// After the first call this holds the chosen routine, so a checksum costs one
// indirect call and no guard.
std::atomic<Crc32Fn> g_routine{&chooseThenRun};

std::uint32_t chooseThenRun(const void* data, std::size_t length, std::uint32_t start) {
  const Crc32Fn fn = chosen().fn;
  // Racing threads store the same pointer, since chosen() gives them one answer, so relaxed order
  // is enough.
  g_routine.store(fn, std::memory_order_relaxed);
  return fn(data, length, start);
}

}  // namespace

std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t start) {
  return g_routine.load(std::memory_order_relaxed)(data, length, start);
}

// May settle the choice itself; g_routine still stays on the chooser until the first checksum.
const char* crc32Implementation() { return chosen().name; }

// Lists what this processor can run, table routine first, and ignores the override. The array is
// static, so out stays valid after the call; with pclmul but no AVX-512 the count is 2.
std::size_t crc32Variants(const Crc32Variant*& out) {
  struct List {
    Crc32Variant entries[4];
    std::size_t count = 0;
  };
  static const List list = [] {
    List l{};
    l.entries[l.count++] = kSliceBy8;
    if (detail::cpuHasPclmul()) l.entries[l.count++] = kSse;
    if (detail::cpuHasVpclmulAvx512()) l.entries[l.count++] = kAvx512;
    return l;
  }();
  out = list.entries;
  return list.count;
}

}  // namespace dulo
