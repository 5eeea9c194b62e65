// Part of gf256.h.
// gf256_muladd_multi_mem: one source scaled into many destinations in one
// pass. The vector stages (GFNI, AVX-512BW or AVX2 for the bulk, SSSE3 for
// what is left) split or load each source step once for up to four
// destinations; the portable stage resolves the table rows of sixteen
// destinations once per group. All stages compute the same products, so where
// one stage hands over to the next never changes a byte.
#include "galois/gf256.h"
#include "galois/gf256_paths.h"
#include "galois/gf256_words.h"

namespace {

constexpr int kPortableGroup = 16;

// Bytes [offset, bytes) of every destination from the MulTable rows.
void MulAddMultiPortable(void* const* dsts, const uint8_t* coefficients, int count, const uint8_t* src,
                         int offset, int bytes) noexcept {
    using namespace gf256_detail;
    if (offset >= bytes) return;
    for (int first = 0; first < count; first += kPortableGroup) {
        const int members = count - first < kPortableGroup ? count - first : kPortableGroup;
        uint8_t* dst[kPortableGroup];
        const uint8_t* row[kPortableGroup];
        int used = 0;
        for (int j = 0; j < members; ++j) {
            const uint8_t c = coefficients[first + j];
            if (c == 0) continue;  // never read or written
            dst[used] = static_cast<uint8_t*>(dsts[first + j]);
            row[used] = GF256Ctx.MulTable + unsigned(c) * 256;
            ++used;
        }
        int i = offset;
        for (; bytes - i >= 8; i += 8) {
            for (int j = 0; j < used; ++j) Store64(dst[j] + i, Load64(dst[j] + i) ^ MulWord64(row[j], src + i));
        }
        for (; i < bytes; ++i) {
            for (int j = 0; j < used; ++j) dst[j][i] ^= row[j][src[i]];
        }
    }
}

}  // namespace

extern "C" void gf256_muladd_multi_mem(void* const* dsts, const uint8_t* coefficients, int count,
                                       const void* src_v, int bytes) noexcept {
    if (count <= 0 || bytes <= 0) return;
    const auto* src = static_cast<const uint8_t*>(src_v);
    int offset = 0;
#if defined(__x86_64__)
    const gf256_detail::ActivePaths paths = gf256_detail::LoadActivePaths();
    if (paths.gfni)
        offset = gf256_detail::gf256_muladd_multi_mem_gfni_target(dsts, coefficients, count, src, bytes);
    else if (paths.avx512bw)
        offset = gf256_detail::gf256_muladd_multi_mem_avx512bw_target(dsts, coefficients, count, src, bytes);
    else if (paths.avx2)
        offset = gf256_detail::gf256_muladd_multi_mem_avx2_target(dsts, coefficients, count, src, bytes);
    if (paths.ssse3) {
        const int end = offset + ((bytes - offset) & ~15);
        if (end > offset) gf256_detail::gf256_muladd_multi_mem_ssse3_target(dsts, coefficients, count, src, offset, end);
        offset = end;
    }
#endif
    MulAddMultiPortable(dsts, coefficients, count, src, offset, bytes);
}
