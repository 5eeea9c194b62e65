// Test-only narrowing of the GF(256) processor paths (see gf256_testing.h).
#include "galois/gf256_testing.h"

namespace gf256_testing {

// Ordered from weakest to strongest. The number of rows must match kPathLevelCount, as missing
// rows would be filled with null names.
const PathLevel kPathLevels[kPathLevelCount] = {
    {"portable", {false, false, false, false, false}},
    {"ssse3", {true, false, false, false, false}},
    {"avx2", {true, true, false, false, false}},
    {"avx512", {true, true, true, false, false}},
    {"avx512bw", {true, true, true, true, false}},
    {"gfni", {true, true, true, true, true}},
};

ActivePaths DetectedPaths() noexcept {
    gf256_init_(2);
    return gf256_detail::DetectedPaths();
}

ActivePaths ActivePathsNow() noexcept { return gf256_detail::LoadActivePaths(); }

bool Supported(ActivePaths paths) noexcept {
    // A flag that is not requested passes on any hardware, so the portable rung is always
    // supported.
    const ActivePaths hw = DetectedPaths();
    return (!paths.ssse3 || hw.ssse3) && (!paths.avx2 || hw.avx2) && (!paths.avx512 || hw.avx512) &&
           (!paths.avx512bw || hw.avx512bw) && (!paths.gfni || hw.gfni);
}

ActivePaths ForcePaths(ActivePaths wanted) noexcept {
    const ActivePaths hw = DetectedPaths();
    // Read after DetectedPaths, because the setup it triggers sets the processor flags itself; an
    // earlier read could return the state from before detection.
    const ActivePaths previous = gf256_detail::LoadActivePaths();
    // Each flag is cut separately: asking for SSSE3 and AVX2 on a processor with only SSSE3
    // activates SSSE3 alone.
    gf256_detail::StoreActivePaths({wanted.ssse3 && hw.ssse3, wanted.avx2 && hw.avx2, wanted.avx512 && hw.avx512,
                                    wanted.avx512bw && hw.avx512bw, wanted.gfni && hw.gfni});
    return previous;
}

const char* PathName(ActivePaths paths) noexcept {
    for (const PathLevel& level : kPathLevels) {
        if (level.paths.ssse3 == paths.ssse3 && level.paths.avx2 == paths.avx2 && level.paths.avx512 == paths.avx512 &&
            level.paths.avx512bw == paths.avx512bw && level.paths.gfni == paths.gfni)
            return level.name;
    }
    // All five flags must match a rung exactly, so AVX2 without SSSE3 ends here.
    return "mixed";
}

}  // namespace gf256_testing
