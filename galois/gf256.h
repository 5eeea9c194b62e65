// GF(256) region arithmetic: the field GF(2^8) = GF(2)[x] / (x^8 + x^6 + x^3 +
// x^2 + 1), polynomial 0x14D with generator 2, its lookup tables, the processor
// detection that picks the vector paths, and the byte-region operations every
// block computation of the codecs is built from.
//
// Threads: gf256_init_(2) builds and checks everything once per process; any
// number of threads may call it at once and all of them wait for that one run.
// Afterwards GF256Ctx and the processor paths are read-only, and any thread may
// call any region operation as long as no two calls write the same destination
// bytes and no destination is written while another call reads it.
//
// Common rules of the region operations: the destination comes first and the
// signed byte count last; a count of zero or less returns at once without
// looking at any pointer; regions need no alignment; a destination never
// partly overlaps a source (the single-source operations accept the very same
// region). Every processor path writes the same bytes, so the path chosen
// changes speed only. The multiplies read GF256Ctx and may be used only after
// gf256_init_(2) returned 0; the XOR operations and gf256_memswap read no
// table and work before that (on their non-vector paths).
//
// Nothing here throws: every entry is noexcept.
#pragma once

#include <cstdint>

extern "C" {

// The process-wide lookup tables. Other code indexes MulTable, DivTable and
// InvTable directly, so this indexing is a contract:
//   MulTable[y * 256 + x] = x * y   (row y is the constant; row 0, column 0 = 0)
//   DivTable[y * 256 + x] = x / y   (row y is the divisor; row 0, column 0 = 0)
//   InvTable[x] = 1 / x, InvTable[0] = 0;  SqrTable[x] = x * x
//   LogTable[x] = k in 1..255 with 2^k = x; LogTable[1] = 255, LogTable[0] = 512
//   ExpTable[k] = 2^k for k < 510, ExpTable[510] = 1, ExpTable[511..1024] = 0,
//   so ExpTable[LogTable[a] + LogTable[b]] = a * b, also when a or b is 0.
//   MulLoNibble[y][i] = y * i, MulHiNibble[y][i] = y * (i << 4): the 16-byte
//   shuffle tables of the vector multiplies (lo XOR hi = the full product).
struct alignas(16) GF256Context {
    alignas(16) uint8_t MulLoNibble[256][16];
    alignas(16) uint8_t MulHiNibble[256][16];
    uint8_t MulTable[256 * 256];
    uint8_t DivTable[256 * 256];
    uint8_t InvTable[256];
    uint8_t SqrTable[256];
    uint16_t LogTable[256];
    uint8_t ExpTable[1025];
    uint32_t Polynomial;
};

// Zero until the first gf256_init_(2) (or gf256_get_active_x86_cpu_features)
// has built it; read-only afterwards.
extern GF256Context GF256Ctx;

// Processor features as handed to callers; each field is 0 or 1.
struct GF256CpuFeatures {
    uint32_t HasSSSE3;
    uint32_t HasAVX2;
    // AVX-512 F and BW with GFNI. Set only by gf256_select_x86_cpu_features;
    // gf256_get_active_x86_cpu_features always leaves it 0.
    uint32_t HasAVX512GFNI;
    uint32_t HasAVX512F;
};

// Raw processor values, the input of gf256_select_x86_cpu_features.
struct GF256CpuidValues {
    uint32_t MaxBasicLeaf;  // EAX of CPUID leaf 0
    uint32_t Leaf1Ecx;      // ECX of leaf 1
    uint32_t Leaf7Ebx;      // EBX of leaf 7, sub-leaf 0
    uint32_t Leaf7Ecx;      // ECX of leaf 7, sub-leaf 0
    uint64_t Xcr0;          // extended control register 0 (XGETBV, ECX = 0)
};

// --- Start-up -----------------------------------------------------------

// Runs the one-time setup (processor detection, table build, table check,
// region self-test) when version is 2 and returns its result: 0 success,
// -3 a check failed (final for the life of the process). Any other version
// returns -1 and builds nothing.
int gf256_init_(int version) noexcept;

// Fills *out with the processor paths in use (running the setup first); all
// fields 0 when the setup failed. A null out does nothing, not even the setup.
void gf256_get_active_x86_cpu_features(GF256CpuFeatures* out) noexcept;

// The name of the processor path the region operations take now (running the
// setup first), by the widest step in use: "portable", "ssse3", "avx2",
// "avx512f" (the XOR kernels; multiplies on AVX2), "avx512bw" or
// "avx512+gfni"; "none (self-test failed)" when the setup failed. A static
// text, for version lines and bug reports.
const char* gf256_active_path_name(void) noexcept;

// Pure mapping from raw processor values to features; needs no setup. A null
// out does nothing; a null in gives all zeros.
void gf256_select_x86_cpu_features(const GF256CpuidValues* in, GF256CpuFeatures* out) noexcept;

// --- Single-source region operations --------------------------------------

// dst[i] ^= src[i]
void gf256_add_mem(void* dst, const void* src, int bytes) noexcept;
// dst[i] ^= x[i] ^ y[i]
void gf256_add2_mem(void* dst, const void* x, const void* y, int bytes) noexcept;
// dst[i] = x[i] ^ y[i]; the old destination is not read.
void gf256_addset_mem(void* dst, const void* x, const void* y, int bytes) noexcept;
// dst[i] = c * src[i]. c = 0 zero-fills without reading src; c = 1 copies
// (nothing at all when dst == src).
void gf256_mul_mem(void* dst, const void* src, uint8_t c, int bytes) noexcept;
// dst[i] ^= c * src[i]. Note the order: coefficient before source.
void gf256_muladd_mem(void* dst, uint8_t c, const void* src, int bytes) noexcept;
// a[i] <-> b[i]
void gf256_memswap(void* a, void* b, int bytes) noexcept;

// --- Multi-destination multiply-add -----------------------------------------

// dsts[j][i] ^= coefficients[j] * src[i] for every j < count. A destination
// with coefficient 0 is never touched. Destinations overlap neither each other
// nor the source.
void gf256_muladd_multi_mem(void* const* dsts, const uint8_t* coefficients, int count,
                            const void* src, int bytes) noexcept;

// --- Multi-source XOR ------------------------------------------------------------

// dst[i] ^= srcs[0][i] ^ ... ^ srcs[count-1][i]. The destination overlaps no
// source, not even as the same region; sources may repeat (and then cancel).
void gf256_add_multi_mem(void* dst, const void* const* srcs, int count, int bytes) noexcept;
// dst[i] = srcs[0][i] ^ ... ^ srcs[count-1][i]; the old destination is not
// read (and is left alone when count or bytes is zero or less).
void gf256_addset_multi_mem(void* dst, const void* const* srcs, int count, int bytes) noexcept;

// The calling thread's permission for the wide multi-source XOR kernels (three
// to sixteen sources). Sets it to (on != 0) and returns the previous value, 0
// or 1. Callers save the returned value and pass it back when their work ends,
// on every exit path, so nested users restore correctly. Speed only: the bytes
// written never depend on it.
int gf256_set_thread_wide_xor(int on) noexcept;

}  // extern "C"
