// Part of gf256.h.
// The multi-source XOR operations gf256_add_multi_mem and
// gf256_addset_multi_mem. One or two sources go to the single-source
// operations; up to sixteen are folded in one pass over the destination, and
// longer lists in groups of sixteen. On a thread whose wide-XOR switch is on,
// three to sixteen sources over long enough regions go to the wide AVX2 and
// AVX-512 kernels instead (AVX-512F for every count from 64 bytes on). XOR being associative and commutative, and the
// destination overlapping no source, every route writes the same bytes.
#include <cstring>

#include "galois/gf256.h"
#include "galois/gf256_paths.h"
#include "galois/gf256_words.h"

namespace {

using gf256_detail::ActivePaths;
using gf256_detail::kMaxWideSources;

constexpr int kGroup = 16;

// One pass over the whole length with k (1..16) sources, using only the
// baseline instruction set: the destination, or with kSet the first source,
// XOR every further source, stored once per position.
template <bool kSet>
void PortablePass(uint8_t* d, const uint8_t* const* s, int k, int bytes) noexcept {
    using namespace gf256_detail;
    const int first = kSet ? 1 : 0;
    int i = 0;
    // A whole cache line per source and step: the sources of a batch often
    // lie a multiple of 4 KiB apart and so share one set of the first-level
    // cache, where a line left half read would be evicted before its second
    // half is needed.
    for (; bytes - i >= 64; i += 64) {
        Block16 a = kSet ? Load16(s[0] + i) : Load16(d + i);
        Block16 b = kSet ? Load16(s[0] + i + 16) : Load16(d + i + 16);
        Block16 c = kSet ? Load16(s[0] + i + 32) : Load16(d + i + 32);
        Block16 e = kSet ? Load16(s[0] + i + 48) : Load16(d + i + 48);
        for (int j = first; j < k; ++j) {
            const uint8_t* p = s[j] + i;
            a = a ^ Load16(p);
            b = b ^ Load16(p + 16);
            c = c ^ Load16(p + 32);
            e = e ^ Load16(p + 48);
        }
        Store16(d + i, a);
        Store16(d + i + 16, b);
        Store16(d + i + 32, c);
        Store16(d + i + 48, e);
    }
    for (; bytes - i >= 32; i += 32) {
        Block16 a = kSet ? Load16(s[0] + i) : Load16(d + i);
        Block16 b = kSet ? Load16(s[0] + i + 16) : Load16(d + i + 16);
        for (int j = first; j < k; ++j) {
            a = a ^ Load16(s[j] + i);
            b = b ^ Load16(s[j] + i + 16);
        }
        Store16(d + i, a);
        Store16(d + i + 16, b);
    }
    for (; bytes - i >= 8; i += 8) {
        uint64_t v = kSet ? Load64(s[0] + i) : Load64(d + i);
        for (int j = first; j < k; ++j) v ^= Load64(s[j] + i);
        Store64(d + i, v);
    }
    for (; i < bytes; ++i) {
        uint8_t v = kSet ? s[0][i] : d[i];
        for (int j = first; j < k; ++j) v ^= s[j][i];
        d[i] = v;
    }
}

// Groups of sixteen in list order; with kSet the first group sets the
// destination and the later ones add into it. Also serves a single list of
// up to sixteen, which is one group.
template <bool kSet>
void GroupLoop(uint8_t* d, const void* const* srcs, int count, int bytes) noexcept {
    const uint8_t* group[kGroup];
    for (int first = 0; first < count; first += kGroup) {
        const int k = count - first < kGroup ? count - first : kGroup;
        for (int j = 0; j < k; ++j) group[j] = static_cast<const uint8_t*>(srcs[first + j]);
        if (kSet && first == 0)
            PortablePass<true>(d, group, k, bytes);
        else
            PortablePass<false>(d, group, k, bytes);
    }
}

#if defined(__x86_64__)

// The wide kernels are offered the work only when the calling thread asked
// for them; the shared count keeps that to one plain load while no thread has.
inline bool WideXorAllowed() noexcept {
    return gf256_detail::WideXorThreadCount.load(std::memory_order_relaxed) != 0 &&
           gf256_detail::ThreadAllowsWideXor();
}

// The dispatchers return true when a kernel did the whole operation and
// false, having written nothing, when the caller must do it. AVX-512F takes
// every count from 64 bytes on (it is never slower than AVX2 there), AVX2
// the shorter regions.

bool gf256_try_add_multi_mem_avx2_target(uint8_t* d, const void* const* s, int count, int bytes,
                                         ActivePaths paths) noexcept {
    if (!paths.avx2 || bytes < 32 || count < 3 || count > kMaxWideSources) return false;
    if (paths.avx512 && bytes >= 64)
        gf256_detail::kAddMultiAvx512Kernels[count](d, s, bytes);
    else
        gf256_detail::kAddMultiAvx2Kernels[count](d, s, bytes);
    return true;
}

bool gf256_try_addset_multi_mem_avx2_target(uint8_t* d, const void* const* s, int count, int bytes,
                                            ActivePaths paths) noexcept {
    if (!paths.avx2 || bytes < 32 || count < 3 || count > kMaxWideSources) return false;
    if (paths.avx512 && bytes >= 64)
        gf256_detail::kAddsetMultiAvx512Kernels[count](d, s, bytes);
    else
        gf256_detail::kAddsetMultiAvx2Kernels[count](d, s, bytes);
    return true;
}

#endif  // __x86_64__

}  // namespace

extern "C" {

void gf256_add_multi_mem(void* dst, const void* const* srcs, int count, int bytes) noexcept {
    if (bytes <= 0 || count <= 0) return;
    if (count == 1) return gf256_add_mem(dst, srcs[0], bytes);
    if (count == 2) return gf256_add2_mem(dst, srcs[0], srcs[1], bytes);
    auto* d = static_cast<uint8_t*>(dst);
#if defined(__x86_64__)
    if (WideXorAllowed() &&
        gf256_try_add_multi_mem_avx2_target(d, srcs, count, bytes, gf256_detail::LoadActivePaths()))
        return;
#endif
    GroupLoop<false>(d, srcs, count, bytes);
}

void gf256_addset_multi_mem(void* dst, const void* const* srcs, int count, int bytes) noexcept {
    if (bytes <= 0 || count <= 0) return;
    if (count == 1) {
        std::memcpy(dst, srcs[0], size_t(bytes));
        return;
    }
    if (count == 2) return gf256_addset_mem(dst, srcs[0], srcs[1], bytes);
    auto* d = static_cast<uint8_t*>(dst);
#if defined(__x86_64__)
    if (WideXorAllowed() &&
        gf256_try_addset_multi_mem_avx2_target(d, srcs, count, bytes, gf256_detail::LoadActivePaths()))
        return;
#endif
    GroupLoop<true>(d, srcs, count, bytes);
}

}  // extern "C"
