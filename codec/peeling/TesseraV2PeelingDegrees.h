// The degree distribution of a peeling-codec preset over N columns: the
// cumulative weight table of the degrees the preset allows and the draw of
// one row degree from it.
//
// The table is floating point, so it is computed one way only: in double
// precision, sums in ascending degree, no fused or reordered operations (its
// file is built with -ffp-contract=off) and a logarithm of our own instead of
// the platform's, so every build and processor draws the same degrees. A
// sampler is a plain value; build it once per preset and N and share it
// read-only between threads if wanted.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/peeling/TesseraV2PeelingStream.h"
#include "codec/precode/TesseraV2Policy.h"

namespace tessera_v2 {

struct DegreeSampler {
    int32_t minDegree = 0;   // lo = min(N, max(m, 1))
    uint32_t maxDegree = 0;  // hi = min(N, max(c, 1))
    uint32_t blockCount = 0;
    uint8_t v1RowWeight = 0;
    double total = 0;  // the last cumulative sum
    // W(lo), W(lo + 1), ..., W(hi); empty when lo > hi or the weights sum to
    // nothing positive.
    std::vector<double> cumulative;
};

// The table of `codec` over blockCount columns (the preset's family decides the
// weights; an unknown family weighs as lt).
DegreeSampler MakeDegreeSampler(const PeelingCodec& codec, uint32_t blockCount);

// One row degree: from the first-generation row weight when the preset asks for
// it, else from the table (no draw at all when the table is empty).
uint32_t DrawDegree(const DegreeSampler& sampler, Rng& stream) noexcept;

// ln(x) for finite x > 0 from IEEE operations alone, within two units in the
// last place; the degree tables use it so that no platform library enters
// them. 0 or less gives -infinity.
double PortableLog(double x) noexcept;

}  // namespace tessera_v2
