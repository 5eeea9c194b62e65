#include "codec/peeling/TesseraV2PeelingDegrees.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codec/common/TesseraTools.h"

// Everything below is built with -ffp-contract=off (codec/CMakeLists.txt): a
// fused multiply-add would change last bits of the table, and with them which
// degree some draws select.

namespace tessera_v2 {
namespace {

// 1/((d - 1) d), the ideal soliton weight of a degree above 1. The product is
// exact in a double for every 32-bit d.
double SolitonWeight(uint32_t degree) {
    return 1.0 / (static_cast<double>(degree - 1) * static_cast<double>(degree));
}

// The weight w(d) of one degree, family by family.
class DegreeWeights {
public:
    DegreeWeights(const PeelingCodec& codec, uint32_t blockCount)
        : codec(codec), n(static_cast<double>(blockCount)) {
        if (codec.family != DegreeFamily::robust_soliton) return;
        const double c = codec.solitonC > 0 ? codec.solitonC : 0.01;
        delta = (codec.solitonDelta > 0 && codec.solitonDelta < 1) ? codec.solitonDelta : 0.5;
        const double r = c * PortableLog(n / delta) * std::sqrt(n);
        spike = std::max(1.0, r);
        const double k = std::floor(n / spike);
        spikeDegree = static_cast<uint32_t>(std::clamp(k, 1.0, n));
    }

    double operator()(uint32_t degree) const {
        switch (codec.family) {
            case DegreeFamily::robust_d1_d2:
                if (degree == 1) return 1.0 / n + codec.d1Probability;
                if (degree == 2) return 0.5 + codec.d2Probability;
                return SolitonWeight(degree);
            case DegreeFamily::robust_soliton: return Tau(degree) + Rho(degree);
            case DegreeFamily::lt:
            default: return Rho(degree);
        }
    }

private:
    double Rho(uint32_t degree) const { return degree == 1 ? 1.0 / n : SolitonWeight(degree); }

    // The robust part: S/(dN) below the spike degree k, the spike S ln(S/delta)/N.
    double Tau(uint32_t degree) const {
        if (degree < spikeDegree) return spike / (static_cast<double>(degree) * n);
        if (degree == spikeDegree) return spike * PortableLog(spike / delta) / n;
        return 0.0;
    }

    const PeelingCodec& codec;
    double n;
    double delta = 0.5;
    double spike = 1.0;        // S
    uint32_t spikeDegree = 1;  // k
};

}  // namespace

double PortableLog(double x) noexcept {
    if (x == 0) return -std::numeric_limits<double>::infinity();
    if (!(x > 0)) return std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(x)) return x;
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)); frexp and the scaling are exact.
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440) {
        m *= 2;
        e -= 1;
    }
    // ln m = 2 atanh(s) with s = (m - 1)/(m + 1), |s| < 0.1716: twelve terms
    // of the odd series bring the remainder below 2^-56.
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    double series = 1.0 / 25.0;
    for (int k = 11; k >= 0; --k) series = series * z + 1.0 / static_cast<double>(2 * k + 1);
    const double lnM = 2.0 * s * series;
    // ln 2 in two parts; the high one has trailing zero bits, so e times it is
    // exact for every exponent a double has.
    constexpr double kLn2High = 0x1.62e42fefa3800p-1;
    constexpr double kLn2Low = 0x1.ef35793c76730p-45;
    const double scale = static_cast<double>(e);
    return scale * kLn2High + (lnM + scale * kLn2Low);
}

DegreeSampler MakeDegreeSampler(const PeelingCodec& codec, uint32_t blockCount) {
    DegreeSampler sampler;
    sampler.blockCount = blockCount;
    sampler.v1RowWeight = codec.v1RowWeight;
    const uint32_t lo = std::min<uint32_t>(blockCount, std::max<uint32_t>(codec.m, 1));
    const uint32_t hi = std::min<uint32_t>(blockCount, std::max<uint32_t>(codec.c, 1));
    sampler.minDegree = static_cast<int32_t>(lo);
    sampler.maxDegree = hi;
    if (blockCount == 0 || lo > hi) return sampler;
    const DegreeWeights weight(codec, blockCount);
    sampler.cumulative.reserve(hi - lo + 1);
    double sum = 0;
    for (uint32_t degree = lo; degree <= hi; ++degree) {
        sum += weight(degree);
        sampler.cumulative.push_back(sum);
    }
    if (!(sum > 0)) {
        sampler.cumulative.clear();
        return sampler;
    }
    sampler.total = sum;
    return sampler;
}

uint32_t DrawDegree(const DegreeSampler& sampler, Rng& stream) noexcept {
    const uint32_t n = sampler.blockCount;
    if (sampler.v1RowWeight != 0) {
        const uint32_t weight = tessera::GeneratePeelRowWeight(
            static_cast<uint32_t>(stream.Next() >> 32), static_cast<uint16_t>(n));
        const uint32_t cap = n < 2 ? 1 : n / 2;
        return std::clamp<uint32_t>(std::min(weight, cap), 1, std::max<uint32_t>(n, 1));
    }
    const uint32_t lo = static_cast<uint32_t>(sampler.minDegree);
    if (sampler.cumulative.empty()) return lo;
    const double x = sampler.total * stream.Unit();
    // The first degree whose cumulative weight reaches x. A linear walk: most
    // of the weight sits on the lowest degrees, and it needs no ordering of
    // the table.
    for (size_t i = 0; i < sampler.cumulative.size(); ++i) {
        if (x <= sampler.cumulative[i]) return lo + static_cast<uint32_t>(i);
    }
    return sampler.maxDegree;
}

}  // namespace tessera_v2
