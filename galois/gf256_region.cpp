// Part of gf256.h.
// The single-source region operations of gf256.h: add, add2, addset, mul,
// muladd and memswap. Each call reads the processor flags once and lets the
// widest kernel the processor has do the bulk; the plain word stages below
// finish what is left, so every length and start address gives the same bytes
// on every path.
#include <cstring>

#include "galois/gf256.h"
#include "galois/gf256_paths.h"
#include "galois/gf256_words.h"

using gf256_detail::ActivePaths;
using gf256_detail::Block16;
using gf256_detail::LoadWord;
using gf256_detail::StoreWord;

namespace {

// The three XOR shapes share one body; they differ in whether the old
// destination and a second source take part.
struct AddOp {
    static constexpr bool kReadsDst = true;
    static constexpr bool kSecondSource = false;
};
struct Add2Op {
    static constexpr bool kReadsDst = true;
    static constexpr bool kSecondSource = true;
};
struct AddSetOp {
    static constexpr bool kReadsDst = false;
    static constexpr bool kSecondSource = true;
};

template <class Op, class W>
inline void XorStep(uint8_t* d, const uint8_t* x, const uint8_t* y) noexcept {
    W v = LoadWord<W>(x);
    if constexpr (Op::kSecondSource) v = W(v ^ LoadWord<W>(y));
    if constexpr (Op::kReadsDst) v = W(v ^ LoadWord<W>(d));
    StoreWord(d, v);
}

// Advances the region pointers past `done` bytes handled by a kernel.
inline void Advance(int done, uint8_t*& d, const uint8_t*& x, const uint8_t*& y, int& bytes) noexcept {
    d += done;
    x += done;
    y += done;
    bytes -= done;
}

// Everything after the AVX2 kernel: 64-byte turns (when the shape has them),
// 16-byte blocks, then one 8-byte and one 4-byte word by the bits of the rest
// and the last 0 to 3 bytes singly. For the one-source shape y equals x.
template <class Op>
void XorRest(uint8_t* d, const uint8_t* x, const uint8_t* y, int bytes, bool with64ByteTurns) noexcept {
    if (with64ByteTurns) {
        while (bytes >= 64) {
            XorStep<Op, Block16>(d, x, y);
            XorStep<Op, Block16>(d + 16, x + 16, y + 16);
            XorStep<Op, Block16>(d + 32, x + 32, y + 32);
            XorStep<Op, Block16>(d + 48, x + 48, y + 48);
            Advance(64, d, x, y, bytes);
        }
    }
    while (bytes >= 16) {
        XorStep<Op, Block16>(d, x, y);
        Advance(16, d, x, y, bytes);
    }
    if (bytes & 8) {
        XorStep<Op, uint64_t>(d, x, y);
        Advance(8, d, x, y, bytes);
    }
    if (bytes & 4) {
        XorStep<Op, uint32_t>(d, x, y);
        Advance(4, d, x, y, bytes);
    }
    for (int i = 0; i < bytes; ++i) XorStep<Op, uint8_t>(d + i, x + i, y + i);
}

// The table multiply of whatever the vector stages left: 8-byte words, one
// 4-byte word when bit 2 of the rest is set, then single bytes. kAdd XORs the
// products into the destination instead of storing them.
template <bool kAdd>
void MulRest(uint8_t* d, const uint8_t* s, const uint8_t* row, int bytes) noexcept {
    using namespace gf256_detail;
    while (bytes >= 8) {
        const uint64_t p = MulWord64(row, s);
        Store64(d, kAdd ? Load64(d) ^ p : p);
        d += 8;
        s += 8;
        bytes -= 8;
    }
    if (bytes & 4) {
        const uint32_t p = MulWord32(row, s);
        Store32(d, kAdd ? Load32(d) ^ p : p);
        d += 4;
        s += 4;
        bytes -= 4;
    }
    for (int i = 0; i < bytes; ++i) d[i] = kAdd ? uint8_t(d[i] ^ row[s[i]]) : row[s[i]];
}

inline const uint8_t* MulRow(uint8_t c) noexcept { return GF256Ctx.MulTable + unsigned(c) * 256; }

}  // namespace

extern "C" {

void gf256_add_mem(void* dst, const void* src, int bytes) noexcept {
    if (bytes <= 0) return;
    auto* d = static_cast<uint8_t*>(dst);
    auto* x = static_cast<const uint8_t*>(src);
    const uint8_t* y = x;
#if defined(__x86_64__)
    if (bytes >= 32 && gf256_detail::CpuHasAVX2.load(std::memory_order_relaxed))
        Advance(gf256_detail::gf256_add_mem_avx2_target(d, x, bytes), d, x, y, bytes);
#endif
    XorRest<AddOp>(d, x, y, bytes, true);
}

void gf256_add2_mem(void* dst, const void* x_v, const void* y_v, int bytes) noexcept {
    if (bytes <= 0) return;
    auto* d = static_cast<uint8_t*>(dst);
    auto* x = static_cast<const uint8_t*>(x_v);
    auto* y = static_cast<const uint8_t*>(y_v);
#if defined(__x86_64__)
    if (bytes >= 32 && gf256_detail::CpuHasAVX2.load(std::memory_order_relaxed))
        Advance(gf256_detail::gf256_add2_mem_avx2_target(d, x, y, bytes), d, x, y, bytes);
#endif
    XorRest<Add2Op>(d, x, y, bytes, false);
}

void gf256_addset_mem(void* dst, const void* x_v, const void* y_v, int bytes) noexcept {
    if (bytes <= 0) return;
    auto* d = static_cast<uint8_t*>(dst);
    auto* x = static_cast<const uint8_t*>(x_v);
    auto* y = static_cast<const uint8_t*>(y_v);
#if defined(__x86_64__)
    if (bytes >= 32 && gf256_detail::CpuHasAVX2.load(std::memory_order_relaxed))
        Advance(gf256_detail::gf256_addset_mem_avx2_target(d, x, y, bytes), d, x, y, bytes);
#endif
    XorRest<AddSetOp>(d, x, y, bytes, true);
}

void gf256_mul_mem(void* dst, const void* src, uint8_t c, int bytes) noexcept {
    if (bytes <= 0) return;
    if (c == 0) {
        std::memset(dst, 0, size_t(bytes));
        return;
    }
    if (c == 1) {
        if (dst != src) std::memcpy(dst, src, size_t(bytes));
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
#if defined(__x86_64__)
    const ActivePaths paths = gf256_detail::LoadActivePaths();
    if (bytes >= 32 && paths.avx2) {
        const int done = gf256_detail::gf256_mul_mem_avx2_target(d, s, c, bytes);
        d += done, s += done, bytes -= done;
    }
    if (bytes >= 16 && paths.ssse3) {
        const int done = gf256_detail::gf256_mul_mem_ssse3_target(d, s, c, bytes);
        d += done, s += done, bytes -= done;
    }
#endif
    MulRest<false>(d, s, MulRow(c), bytes);
}

void gf256_muladd_mem(void* dst, uint8_t c, const void* src, int bytes) noexcept {
    if (bytes <= 0 || c == 0) return;
    if (c == 1) {
        gf256_add_mem(dst, src, bytes);
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
#if defined(__x86_64__)
    const ActivePaths paths = gf256_detail::LoadActivePaths();
    if (bytes >= 64 && (paths.gfni || paths.avx512bw)) {
        const int done = paths.gfni ? gf256_detail::gf256_muladd_mem_gfni_target(d, c, s, bytes)
                                    : gf256_detail::gf256_muladd_mem_avx512bw_target(d, c, s, bytes);
        d += done, s += done, bytes -= done;
    }
    if (bytes >= 32 && (paths.avx2 || paths.ssse3)) {
        const int done = paths.avx2 ? gf256_detail::gf256_muladd_mem_avx2_target(d, c, s, bytes)
                                    : gf256_detail::gf256_muladd_mem_ssse3_target(d, c, s, bytes);
        d += done, s += done, bytes -= done;
    }
    // At most one 16-byte block is left here: below 32 after AVX2, or a
    // region of 16 to 31 bytes to begin with.
    if (bytes >= 16 && paths.ssse3) {
        gf256_detail::gf256_muladd_mem_ssse3_target(d, c, s, 16);
        d += 16, s += 16, bytes -= 16;
    }
#endif
    MulRest<true>(d, s, MulRow(c), bytes);
}

void gf256_memswap(void* a_v, void* b_v, int bytes) noexcept {
    using namespace gf256_detail;
    if (bytes <= 0) return;
    auto* a = static_cast<uint8_t*>(a_v);
    auto* b = static_cast<uint8_t*>(b_v);
    while (bytes >= 16) {
        const Block16 t = Load16(a);
        Store16(a, Load16(b));
        Store16(b, t);
        a += 16, b += 16, bytes -= 16;
    }
    if (bytes & 8) {
        const uint64_t t = Load64(a);
        Store64(a, Load64(b));
        Store64(b, t);
        a += 8, b += 8, bytes -= 8;
    }
    if (bytes & 4) {
        const uint32_t t = Load32(a);
        Store32(a, Load32(b));
        Store32(b, t);
        a += 4, b += 4, bytes -= 4;
    }
    for (int i = 0; i < bytes; ++i) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

}  // extern "C"
