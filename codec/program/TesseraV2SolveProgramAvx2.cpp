// Part of TesseraV2SolveProgram.h.
// AVX2 bodies of a program's gather and XOR steps. The kernels carry their
// own target attribute so the rest of the codec runs on any x86-64; they are
// reached only where the processor flags say AVX2. Slices of 64 and 128
// bytes keep one whole slice in registers (twice) while the sources stream
// in; other widths that are a multiple of 32 go 32 bytes at a time, the rest
// takes the portable path.
#include <cstddef>
#include <cstring>

#include "codec/program/TesseraV2SolveProgramPaths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TESSERA_V2_PROGRAM_AVX2 1
#endif

namespace tessera_v2 {
namespace {

#if TESSERA_V2_PROGRAM_AVX2
// Gather steps ahead whose message slice is fetched: the blocks are read in
// increasing order but a block apart, a stride no hardware prefetcher
// follows across pages.
constexpr uint32_t kGatherPrefetchSteps = 256;

template <int V>
__attribute__((target("avx2"))) inline void AddSlice(__m256i* sum, const uint8_t* source) {
    for (int v = 0; v < V; ++v) {
        sum[v] = _mm256_xor_si256(
            sum[v], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32 * v)));
    }
}

// Two sums, for sources taken in pairs, so that two loads of one vector are
// in flight at once rather than one after the other on one register; each
// vector is formed whole before it is stored.
template <int V>
__attribute__((target("avx2"))) inline void XorSliceFixed(uint8_t* destination,
                                                          const uint8_t* slots,
                                                          const uint32_t* sources, uint32_t count) {
    constexpr size_t kWidth = 32 * V;
    __m256i sum[V], other[V];
    for (int v = 0; v < V; ++v) sum[v] = other[v] = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        AddSlice<V>(sum, slots + static_cast<size_t>(sources[i]) * kWidth);
        AddSlice<V>(other, slots + static_cast<size_t>(sources[i + 1]) * kWidth);
    }
    if (i < count) AddSlice<V>(sum, slots + static_cast<size_t>(sources[i]) * kWidth);
    for (int v = 0; v < V; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 32 * v),
                            _mm256_xor_si256(sum[v], other[v]));
    }
}

// Any multiple of 32: one 32-byte column of the slice at a time.
__attribute__((target("avx2"))) void XorSliceColumns(uint8_t* destination, const uint8_t* slots,
                                                     const uint32_t* sources, uint32_t count,
                                                     uint32_t width) {
    for (uint32_t at = 0; at < width; at += 32) {
        __m256i sum = _mm256_setzero_si256();
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* source = slots + static_cast<size_t>(sources[i]) * width + at;
            sum =
                _mm256_xor_si256(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + at), sum);
    }
}

__attribute__((target("avx2"))) inline void XorSlice(uint8_t* destination, const uint8_t* slots,
                                                     const uint32_t* sources, uint32_t count,
                                                     uint32_t width) {
    switch (width) {
        case 64: return XorSliceFixed<2>(destination, slots, sources, count);
        case 128: return XorSliceFixed<4>(destination, slots, sources, count);
        default:
            if (width % 32 == 0) return XorSliceColumns(destination, slots, sources, count, width);
            return XorSlicePortable(destination, slots, sources, count, width);
    }
}

__attribute__((target("avx2"))) void XorStepsAvx2(const XorStep* steps, uint32_t count,
                                                  const uint32_t* sources, uint32_t begin,
                                                  const SliceView& view) {
    for (uint32_t n = 0; n < count; ++n) {
        const XorStep& step = steps[n];
        XorSlice(view.slots + static_cast<size_t>(step.destination) * view.width, view.slots,
                 sources + begin, step.sourcesEnd - begin, view.width);
        begin = step.sourcesEnd;
    }
}

__attribute__((target("avx2"))) inline void CopySlice(uint8_t* destination, const uint8_t* source,
                                                      uint32_t width) {
    if (width % 32 != 0) {
        std::memcpy(destination, source, width);
        return;
    }
    for (uint32_t at = 0; at < width; at += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + at),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at)));
    }
}

__attribute__((target("avx2"))) void GatherStepsAvx2(const GatherStep* steps, uint32_t count,
                                                     const SliceView& view) {
    for (uint32_t n = 0; n < count; ++n) {
        if (n + kGatherPrefetchSteps < count) {
            const uint8_t* ahead = MessageSlice(view, steps[n + kGatherPrefetchSteps].block);
            for (uint32_t at = 0; at < view.width; at += 64) {
                _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
            }
        }
        CopySlice(view.slots + static_cast<size_t>(steps[n].slot) * view.width,
                  MessageSlice(view, steps[n].block), view.width);
    }
}

__attribute__((target("avx2"))) void OutputsAvx2(const ProgramOutputs& outputs,
                                                 const SliceView& view) {
    uint32_t begin = 0;
    for (uint32_t i = 0; i < outputs.Count(); ++i) {
        const uint32_t end = outputs.ends[i];
        XorSlice(OutputSlice(view, i), view.slots, outputs.columns.data() + begin, end - begin,
                 view.width);
        begin = end;
    }
}
#endif

}  // namespace

bool XorStepsAvx2Available() noexcept {
#if TESSERA_V2_PROGRAM_AVX2
    return true;
#else
    return false;
#endif
}

void RunXorStepsAvx2(const XorStep* steps, uint32_t count, const uint32_t* sources, uint32_t begin,
                     const SliceView& view) noexcept {
#if TESSERA_V2_PROGRAM_AVX2
    XorStepsAvx2(steps, count, sources, begin, view);
#else
    (void)steps, (void)count, (void)sources, (void)begin, (void)view;
#endif
}

void RunGatherStepsAvx2(const GatherStep* steps, uint32_t count, const SliceView& view) noexcept {
#if TESSERA_V2_PROGRAM_AVX2
    GatherStepsAvx2(steps, count, view);
#else
    (void)steps, (void)count, (void)view;
#endif
}

void RunOutputsAvx2(const ProgramOutputs& outputs, const SliceView& view) noexcept {
#if TESSERA_V2_PROGRAM_AVX2
    OutputsAvx2(outputs, view);
#else
    (void)outputs, (void)view;
#endif
}

}  // namespace tessera_v2
