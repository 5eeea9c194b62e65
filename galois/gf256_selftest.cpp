// Part of gf256_setup.h.
// The region self-test of the GF(256) setup: every region operation once, on
// the processor paths detection chose, so a kernel that is wrong on this very
// processor is caught before any codec trusts it. Each call covers 127 bytes:
// in one go a 32-byte vector section, a 16-byte block, a 64-bit and a 32-bit
// word and three single bytes. A canary byte behind every buffer catches a
// write past the end.
#include <cstring>

#include "galois/gf256.h"
#include "galois/gf256_setup.h"

namespace gf256_detail {

namespace {

constexpr int kBuffers = 6;
constexpr int kLength = 127;
constexpr uint8_t kCanary = 0x5A;

// Touched only inside the setup run, which runs once.
uint8_t m_SelfTestBuffers[kBuffers][kLength + 1];

// The fill patterns a*k + b, modulo 256.
struct Pattern {
    unsigned a;
    unsigned b;
    uint8_t at(int k) const noexcept { return uint8_t(a * unsigned(k) + b); }
};

void Fill(int buffer, uint8_t value) noexcept { std::memset(m_SelfTestBuffers[buffer], value, kLength); }

void FillPattern(int buffer, Pattern p) noexcept {
    for (int k = 0; k < kLength; ++k) m_SelfTestBuffers[buffer][k] = p.at(k);
}

bool AllBytesAre(int buffer, uint8_t value) noexcept {
    for (int k = 0; k < kLength; ++k)
        if (m_SelfTestBuffers[buffer][k] != value) return false;
    return true;
}

uint8_t Mul(uint8_t c, uint8_t x) noexcept { return GF256Ctx.MulTable[unsigned(c) * 256 + x]; }

uint8_t* Buf(int i) noexcept { return m_SelfTestBuffers[i]; }

bool XorSteps(const RegionOps& ops) noexcept {
    Fill(0, 0x1F);
    Fill(1, 0xF7);
    ops.add_mem(Buf(0), Buf(1), kLength);
    if (!AllBytesAre(0, 0xE8)) return false;

    Fill(0, 0x1F);
    Fill(1, 0xF7);
    Fill(2, 0x71);
    ops.add2_mem(Buf(0), Buf(1), Buf(2), kLength);
    if (!AllBytesAre(0, 0x99)) return false;

    Fill(0, 0x55);
    Fill(1, 0xAA);
    Fill(2, 0x6C);
    ops.addset_mem(Buf(0), Buf(1), Buf(2), kLength);
    return AllBytesAre(0, 0xC6);
}

bool MultiXorSteps(const RegionOps& ops) noexcept {
    const Pattern patterns[kBuffers] = {{3, 17}, {5, 35}, {7, 53}, {11, 71}, {13, 89}, {17, 107}};
    for (int i = 0; i < kBuffers; ++i) FillPattern(i, patterns[i]);
    const void* sources[5] = {Buf(1), Buf(2), Buf(3), Buf(4), Buf(5)};
    ops.add_multi_mem(Buf(0), sources, 5, kLength);
    for (int k = 0; k < kLength; ++k) {
        uint8_t expected = 0;
        for (const Pattern& p : patterns) expected ^= p.at(k);
        if (Buf(0)[k] != expected) return false;
    }

    FillPattern(0, {19, 125});
    ops.addset_multi_mem(Buf(0), sources, 5, kLength);
    for (int k = 0; k < kLength; ++k) {
        uint8_t expected = 0;
        for (int i = 1; i < kBuffers; ++i) expected ^= patterns[i].at(k);
        if (Buf(0)[k] != expected) return false;
    }
    return true;
}

bool MultiplySteps(const RegionOps& ops) noexcept {
    Fill(0, 0xFF);
    Fill(1, 0xAA);
    ops.muladd_mem(Buf(0), 0x6C, Buf(1), kLength);
    if (!AllBytesAre(0, uint8_t(0xFF ^ Mul(0x6C, 0xAA)))) return false;

    const Pattern d0{3, 7}, d1{5, 11}, d2{7, 13}, d3{11, 17}, s{13, 19};
    FillPattern(0, d0);
    FillPattern(1, d1);
    FillPattern(2, d2);
    FillPattern(3, d3);
    FillPattern(5, s);
    void* const dsts[4] = {Buf(0), Buf(1), Buf(2), Buf(3)};
    const uint8_t coefficients[4] = {0x00, 0x01, 0x02, 0x6C};
    ops.muladd_multi_mem(dsts, coefficients, 4, Buf(5), kLength);
    for (int k = 0; k < kLength; ++k) {
        const uint8_t src = s.at(k);
        if (Buf(0)[k] != d0.at(k)) return false;
        if (Buf(1)[k] != uint8_t(d1.at(k) ^ src)) return false;
        if (Buf(2)[k] != uint8_t(d2.at(k) ^ Mul(2, src))) return false;
        if (Buf(3)[k] != uint8_t(d3.at(k) ^ Mul(0x6C, src))) return false;
    }

    Fill(0, 0xFF);
    Fill(1, 0x55);
    ops.mul_mem(Buf(0), Buf(1), 0xA2, kLength);
    return AllBytesAre(0, Mul(0x55, 0xA2));
}

}  // namespace

RegionOps LibraryRegionOps() noexcept {
    return {gf256_add_mem,       gf256_add2_mem,   gf256_addset_mem,       gf256_add_multi_mem,
            gf256_addset_multi_mem, gf256_muladd_mem, gf256_muladd_multi_mem, gf256_mul_mem};
}

bool RegionSelfTest(const RegionOps& ops) noexcept {
    for (auto& buffer : m_SelfTestBuffers) buffer[kLength] = kCanary;
    if (!XorSteps(ops) || !MultiXorSteps(ops) || !MultiplySteps(ops)) return false;
    for (const auto& buffer : m_SelfTestBuffers)
        if (buffer[kLength] != kCanary) return false;
    return true;
}

}  // namespace gf256_detail
