// Part of gf256.h.
// The thread-wide XOR switch: a per-thread permission for the wide
// multi-source XOR kernels, plus a process-wide count of the threads that
// hold it. The count lets every multi-source XOR skip its thread-local read
// while no thread in the process has the switch on; a stale read of it changes
// at most which path runs, never the bytes.
#include "galois/gf256.h"
#include "galois/gf256_paths.h"

namespace {
thread_local bool ThreadWideXor = false;
}  // namespace

namespace gf256_detail {

std::atomic<int32_t> WideXorThreadCount{0};

bool ThreadAllowsWideXor() noexcept { return ThreadWideXor; }

}  // namespace gf256_detail

extern "C" int gf256_set_thread_wide_xor(int on) noexcept {
    const bool wanted = on != 0;
    if (ThreadWideXor == wanted) return wanted ? 1 : 0;
    if (wanted)
        gf256_detail::WideXorThreadCount.fetch_add(1, std::memory_order_relaxed);
    else
        gf256_detail::WideXorThreadCount.fetch_sub(1, std::memory_order_relaxed);
    ThreadWideXor = wanted;
    return wanted ? 0 : 1;
}
