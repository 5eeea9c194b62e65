// Test-only control of the GF(256) processor paths, so every path runs in the
// tests and benchmarks of one machine: the active paths can be narrowed to any
// subset of what detection found (never widened beyond the hardware), and a
// scoped guard puts the previous choice back. Also the switch behind a forced
// path in a bug report. Not for production code.
//
// Threads: changes the process-wide paths; use it only while no other thread
// runs region operations (a test body, a benchmark set-up).
#pragma once

#include "galois/gf256_paths.h"

namespace gf256_testing {

using gf256_detail::ActivePaths;

// What the processor offers (runs the setup first).
ActivePaths DetectedPaths() noexcept;

// The paths in use right now.
ActivePaths ActivePathsNow() noexcept;

// Makes `wanted` AND the detected paths active; returns what was active.
ActivePaths ForcePaths(ActivePaths wanted) noexcept;

// The name of one path combination, for test and benchmark labels.
const char* PathName(ActivePaths paths) noexcept;

// Narrows the paths for the life of the object and restores them after.
class ScopedPaths {
public:
    explicit ScopedPaths(ActivePaths wanted) noexcept : previous_(ForcePaths(wanted)) {}
    ~ScopedPaths() { gf256_detail::StoreActivePaths(previous_); }
    ScopedPaths(const ScopedPaths&) = delete;
    ScopedPaths& operator=(const ScopedPaths&) = delete;

private:
    ActivePaths previous_;
};

// The processor-path ladders every test runs: portable, SSSE3, SSSE3+AVX2,
// then AVX-512F, AVX-512BW and GFNI, each rung adding one to the one before.
// Use Supported() to tell a rung the hardware cannot run.
struct PathLevel {
    const char* name;
    ActivePaths paths;
};
inline constexpr int kPathLevelCount = 6;
extern const PathLevel kPathLevels[kPathLevelCount];
bool Supported(ActivePaths paths) noexcept;

}  // namespace gf256_testing
