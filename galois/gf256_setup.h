// The steps of the GF(256) library's one-time setup, run in this order by
// gf256_init_: processor detection, table build, table check, region
// self-test. Internal to galois; exposed here so the tests can run each step
// on its own (a damaged table copy, a faulty region operation).
//
// Threads: the steps write process-wide state and run only inside the setup,
// which gf256_init_ runs exactly once; the checks themselves only read.
#pragma once

#include "galois/gf256.h"

namespace gf256_detail {

// Raw CPUID and XCR0 values of this processor (XCR0 only read when CPUID
// reports OS-saved AVX state; leaf 7 only when it exists). All zero off x86-64.
GF256CpuidValues ReadCpuidValues() noexcept;

// Sets the processor flags from ReadCpuidValues and remembers them as the
// detected paths.
void DetectProcessor() noexcept;

// Fills every field of ctx from the field's polynomial and generator.
void BuildTables(GF256Context& ctx) noexcept;

// True when MulTable and DivTable agree with each other (every product
// divides back to both factors, row 1 is the identity, zeros stay zero).
bool CheckTables(const GF256Context& ctx) noexcept;

// The region operations the self-test exercises; the default set is the
// library's own, and a test may put in a faulty one to see it caught.
struct RegionOps {
    void (*add_mem)(void*, const void*, int) noexcept;
    void (*add2_mem)(void*, const void*, const void*, int) noexcept;
    void (*addset_mem)(void*, const void*, const void*, int) noexcept;
    void (*add_multi_mem)(void*, const void* const*, int, int) noexcept;
    void (*addset_multi_mem)(void*, const void* const*, int, int) noexcept;
    void (*muladd_mem)(void*, uint8_t, const void*, int) noexcept;
    void (*muladd_multi_mem)(void* const*, const uint8_t*, int, const void*, int) noexcept;
    void (*mul_mem)(void*, const void*, uint8_t, int) noexcept;
};

RegionOps LibraryRegionOps() noexcept;

// Runs every operation once over 127 bytes with canaries behind each buffer,
// on whatever processor paths are active, against the values of GF256Ctx.
bool RegionSelfTest(const RegionOps& ops) noexcept;

}  // namespace gf256_detail
