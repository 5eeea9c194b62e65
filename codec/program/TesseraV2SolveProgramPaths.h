// The processor paths of a program's XOR steps: the slice addresses every
// path computes alike, and the AVX2 kernels, which write exactly the bytes of
// the portable ones. Internal to TesseraV2SolveProgram.
#pragma once

#include <cstdint>

#include "codec/program/TesseraV2SolveProgram.h"

namespace tessera_v2 {

// The slice of message block `block`.
inline const uint8_t* MessageSlice(const SliceView& view, uint32_t block) {
    if (block == view.paddedIndex) return view.paddedBlock;
    return view.message + block * view.blockBytes + view.offset;
}

inline uint8_t* OutputSlice(const SliceView& view, uint32_t output) {
    return view.outputs + output * view.blockBytes + view.offset;
}

// destination = the XOR of the slots `sources` (slot s at slots + s *
// width), stored word by word after each word's sources are read, so the
// destination may be one of them. The path for every width.
void XorSlicePortable(uint8_t* destination, const uint8_t* slots, const uint32_t* sources,
                      uint32_t count, uint32_t width) noexcept;

// False where the AVX2 kernels are not compiled in (not x86-64).
bool XorStepsAvx2Available() noexcept;
// Only where the processor has AVX2.
void RunXorStepsAvx2(const XorStep* steps, uint32_t count, const uint32_t* sources, uint32_t begin,
                     const SliceView& view) noexcept;
void RunGatherStepsAvx2(const GatherStep* steps, uint32_t count, const SliceView& view) noexcept;
void RunOutputsAvx2(const ProgramOutputs& outputs, const SliceView& view) noexcept;

}  // namespace tessera_v2
