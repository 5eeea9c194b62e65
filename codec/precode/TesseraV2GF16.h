// GF(2^16) arithmetic of the V2 codec.
//
// The mixed coefficient family gives two of its twelve heavy rows coefficients
// in GF(2^16). An element a = a1*x + a0 has its high byte a1 as the x
// coefficient and its low byte a0 as the constant term, both GF(256) elements
// (polynomial 0x14D); the field is GF(256)[x] / (x^2 + x + 32). Elements with
// a1 = 0 form the GF(256) subfield. In memory a block of elements is either
// interleaved (little-endian 16-bit words) or planar (a low plane of constant
// terms and a high plane of x coefficients, n bytes each).
//
// The one-time setup builds on the GF(256) setup, checks the field and the
// generator g = 0x010A, computes the 2 x 244 table of mixed heavy-row
// coefficients and checks them against known answers. It runs on the first
// call that needs it; a failure is permanent and silent: every checked
// function then returns 0 or false. Nothing here throws.
//
// Threads: any thread may call any function at any time; concurrent first
// callers wait for the single setup run. Region operations need disjoint
// destinations across threads.
#pragma once

#include <cstdint>

namespace tessera_v2 {

// Number of distinct columns of the periodic mixed coefficient rows.
inline constexpr uint32_t kGF16CoefficientPeriod = 244;

// Runs the one-time setup (once per process) and reports whether it passed.
bool InitializeGF16() noexcept;

// Checked scalar operations: 0 when the setup failed.
uint16_t GF16Multiply(uint16_t a, uint16_t b) noexcept;
uint16_t GF16Inverse(uint16_t a) noexcept;  // 0 for a = 0

// Unchecked scalar operations, for callers that have seen InitializeGF16()
// succeed (they read the GF(256) tables without any guard).
uint16_t GF16MultiplyInitialized(uint16_t a, uint16_t b) noexcept;
uint16_t GF16InverseInitialized(uint16_t a) noexcept;  // 0 for a = 0

// Mixed heavy-row coefficient 1 / (g^(1000+row) + g^(column mod 244)) for
// row 0 or 1; 0 for any other row or when the setup failed.
uint16_t MixedGF16Coefficient(uint32_t row, uint32_t column) noexcept;

// Interleaved region operations; lengths are byte counts of the interleaved
// block and must be even. Each returns false and writes nothing when the setup
// failed or the arguments are refused (null pointer, zero or odd length, a
// range that wraps the address space, overlapping ranges).
//
// destination += coefficient * source. destination == source is allowed (the
// block is multiplied by 1 + coefficient); any other overlap is refused.
// Word by word: meant for verification, not bulk work.
bool GF16MulAddMem(void* destination, uint16_t coefficient, const void* source,
                   uint32_t bytes) noexcept;
// buffer = coefficient * buffer.
bool GF16ScaleMem(void* buffer, uint16_t coefficient, uint32_t bytes) noexcept;

// Layout conversion between an interleaved block of `bytes` bytes and two
// planes of bytes / 2 each. All three ranges must be pairwise disjoint.
bool GF16Deinterleave(const void* source, void* low, void* high, uint32_t bytes) noexcept;
bool GF16Interleave(const void* low, const void* high, void* destination,
                    uint32_t bytes) noexcept;

// Planar region operations. `planeBytes` is the length of each plane; values
// of 2^31 and above are refused (the GF(256) kernels take signed counts). All
// planes of one call must be pairwise disjoint.
//
// (dLow, dHigh) += coefficient * (sLow, sHigh). Coefficient 0 validates and
// changes nothing.
bool GF16MulAddPlanar(void* dLow, void* dHigh, uint16_t coefficient, const void* sLow,
                      const void* sHigh, uint32_t planeBytes) noexcept;
// Both destinations += their coefficient * source, reading the source once.
bool GF16MulAddPlanar2(void* d1Low, void* d1High, uint16_t coefficient1, void* d2Low,
                       void* d2High, uint16_t coefficient2, const void* sLow,
                       const void* sHigh, uint32_t planeBytes) noexcept;
// In place: element = coefficient * element. `scratch` holds planeBytes bytes
// and is left undefined.
bool GF16ScalePlanar(void* low, void* high, uint16_t coefficient, void* scratch,
                     uint32_t planeBytes) noexcept;

}  // namespace tessera_v2
