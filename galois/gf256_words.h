// Word-sized building blocks of the portable region paths: unaligned 16-, 8-
// and 4-byte loads, stores and XORs, and the table multiply of 8 or 4 bytes.
// On x86-64 the 16-byte block is an SSE2 register (the baseline of every
// x86-64 processor); elsewhere it is two 64-bit words, with the same bytes.
// Internal to galois. Stateless, so any thread may use them.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace gf256_detail {

inline uint64_t Load64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store64(uint8_t* p, uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }

inline uint32_t Load32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) noexcept { std::memcpy(p, &v, sizeof v); }

#if defined(__x86_64__)
struct Block16 {
    __m128i v;
};
inline Block16 Load16(const uint8_t* p) noexcept {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline void Store16(uint8_t* p, Block16 b) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b.v); }
inline Block16 operator^(Block16 a, Block16 b) noexcept { return {_mm_xor_si128(a.v, b.v)}; }
#else
struct Block16 {
    uint64_t lo;
    uint64_t hi;
};
inline Block16 Load16(const uint8_t* p) noexcept { return {Load64(p), Load64(p + 8)}; }
inline void Store16(uint8_t* p, Block16 b) noexcept {
    Store64(p, b.lo);
    Store64(p + 8, b.hi);
}
inline Block16 operator^(Block16 a, Block16 b) noexcept { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
#endif

// LoadWord<W> / StoreWord let one loop body serve every word width.
template <class W>
W LoadWord(const uint8_t* p) noexcept;
template <>
inline Block16 LoadWord<Block16>(const uint8_t* p) noexcept { return Load16(p); }
template <>
inline uint64_t LoadWord<uint64_t>(const uint8_t* p) noexcept { return Load64(p); }
template <>
inline uint32_t LoadWord<uint32_t>(const uint8_t* p) noexcept { return Load32(p); }
template <>
inline uint8_t LoadWord<uint8_t>(const uint8_t* p) noexcept { return *p; }

inline void StoreWord(uint8_t* p, Block16 v) noexcept { Store16(p, v); }
inline void StoreWord(uint8_t* p, uint64_t v) noexcept { Store64(p, v); }
inline void StoreWord(uint8_t* p, uint32_t v) noexcept { Store32(p, v); }
inline void StoreWord(uint8_t* p, uint8_t v) noexcept { *p = v; }

// The products row[s[0..7]] as one word in memory order, so that storing it
// or XORing it into a loaded word is right on any byte order.
inline uint64_t MulWord64(const uint8_t* row, const uint8_t* s) noexcept {
    const uint8_t p[8] = {row[s[0]], row[s[1]], row[s[2]], row[s[3]],
                          row[s[4]], row[s[5]], row[s[6]], row[s[7]]};
    return Load64(p);
}

inline uint32_t MulWord32(const uint8_t* row, const uint8_t* s) noexcept {
    const uint8_t p[4] = {row[s[0]], row[s[1]], row[s[2]], row[s[3]]};
    return Load32(p);
}

}  // namespace gf256_detail
