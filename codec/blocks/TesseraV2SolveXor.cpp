/*
 * Adds whole blocks and packed bit rows for the solver by XOR and GF(256) multiply-add, handing
 * the heavy work to the gf256 library or to the AVX2 projection kernels. The batching records
 * store source addresses and do the arithmetic when a batch fills or Flush is called, so a source
 * must stay alive and unchanged until then, and a sum is complete only after the last Flush.
 * Projection rows pass through one routine that reads a per-thread switch to choose between kernel
 * and plain loops. The scope guards set that switch and put the old value back, so they must be
 * destroyed on the thread that created them, in reverse order.
 */
#include "codec/blocks/TesseraV2SolveXor.h"

#include <cstring>

#include "galois/gf256.h"

namespace tessera_v2 {

namespace {

// XorProjectionRows trusts this flag without asking the processor again, so it may become true
// only after an AVX2 check.
thread_local bool TargetWideProjectionXor = false;

// Only the batching records call this, always with 1..16 sources.
int Bytes(uint32_t blockBytes) { return static_cast<int>(blockBytes); }

// Asked per solve, not cached, so a test that turns processor paths off is
// seen at once.
bool ProcessorHasAvx2() {
  GF256CpuFeatures features{};
  gf256_get_active_x86_cpu_features(&features);
  return features.HasAVX2 != 0;
}

}  // namespace

void BatchedBlockXorAccumulator::Add(const void* source) {
  sources[count++] = source;
  // With 20 sources, the 16th triggers one library call and the last 4 wait for Flush.
  if (count == kMaxBatchSources) {
    gf256_add_multi_mem(destination, sources, static_cast<int>(count), Bytes(blockBytes));
    count = 0;
  }
}

void BatchedBlockXorAccumulator::Flush() {
  if (count == 0) return;
  gf256_add_multi_mem(destination, sources, static_cast<int>(count), Bytes(blockBytes));
  count = 0;
}

void BatchedBlockXorInitializer::Add(const void* source) {
  sources[count++] = source;
  // The second test only guards the fixed array against a limit above 16.
  if (count == batchLimit || count == kMaxBatchSources) Flush();
}

void BatchedBlockXorInitializer::Flush() {
  // An empty first flush still has work to do, because it gives the destination its defined
  // contents. Once started, an empty flush must do nothing, or it would wipe the sum. With
  // batchLimit 16 and 30 sources, the batches are 16 (overwriting), 8 and 6 (both added).
  if (!started) {
    if (count > 0) {
      gf256_addset_multi_mem(destination, sources, static_cast<int>(count), Bytes(blockBytes));
    } else if (!keepWhenEmpty && blockBytes > 0) {
      std::memset(destination, 0, blockBytes);
    }
    started = 1;
    batchLimit = 8;
  } else if (count > 0) {
    gf256_add_multi_mem(destination, sources, static_cast<int>(count), Bytes(blockBytes));
  }
  count = 0;
}

void AddScaledBlock(uint8_t* destination, uint8_t coefficient, const uint8_t* source,
                    uint32_t bytes, PrecodeSolveStats& stats) {
  if (coefficient == 0) return;
  if (coefficient == 1) {
    gf256_add_mem(destination, source, Bytes(bytes));
    ++stats.blockXorCount;
  } else {
    gf256_muladd_mem(destination, coefficient, source, Bytes(bytes));
    ++stats.blockMulCount;
  }
}

void AddScaledBlocks(void* const* destinations, const uint8_t* coefficients, uint32_t count,
                     const uint8_t* source, uint32_t bytes, PrecodeSolveStats& stats) {
  // Zero coefficients are counted nowhere: {0, 1, 7} adds one XOR and one multiply.
  for (uint32_t i = 0; i < count; ++i) {
    if (coefficients[i] == 1) {
      ++stats.blockXorCount;
    } else if (coefficients[i] > 1) {
      ++stats.blockMulCount;
    }
  }
  gf256_muladd_multi_mem(destinations, coefficients, static_cast<int>(count), source,
                         Bytes(bytes));
}

bool IsZeroBlock(const uint8_t* block, uint32_t bytes) {
  uint64_t any = 0;
  uint32_t i = 0;
  // Thirteen bytes are read as one 8-byte word and five single bytes; memcpy lets the block start
  // at any alignment.
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, block + i, 8);
    any |= word;
  }
  for (; i < bytes; ++i) any |= block[i];
  return any == 0;
}

namespace {

using ProjectionKernel = uint32_t (*)(uint64_t*, const uint64_t* const*, uint32_t);

// Indexed directly by source count, so entry 0 is a null pointer that must never be called.
constexpr ProjectionKernel kProjectionKernels[kMaxBatchSources + 1] = {
    nullptr,
    XorProjectionSourceBatchAVX2<1>,  XorProjectionSourceBatchAVX2<2>,
    XorProjectionSourceBatchAVX2<3>,  XorProjectionSourceBatchAVX2<4>,
    XorProjectionSourceBatchAVX2<5>,  XorProjectionSourceBatchAVX2<6>,
    XorProjectionSourceBatchAVX2<7>,  XorProjectionSourceBatchAVX2<8>,
    XorProjectionSourceBatchAVX2<9>,  XorProjectionSourceBatchAVX2<10>,
    XorProjectionSourceBatchAVX2<11>, XorProjectionSourceBatchAVX2<12>,
    XorProjectionSourceBatchAVX2<13>, XorProjectionSourceBatchAVX2<14>,
    XorProjectionSourceBatchAVX2<15>, XorProjectionSourceBatchAVX2<16>,
};

// Words [first, words) four, then two, then one at a time.
void XorProjectionWords(uint64_t* destination, const uint64_t* const* sources, uint32_t count,
                        uint32_t first, uint32_t words) {
  uint32_t w = first;
  for (; w + 4 <= words; w += 4) {
    uint64_t a = destination[w], b = destination[w + 1];
    uint64_t c = destination[w + 2], d = destination[w + 3];
    for (uint32_t s = 0; s < count; ++s) {
      const uint64_t* row = sources[s] + w;
      a ^= row[0];
      b ^= row[1];
      c ^= row[2];
      d ^= row[3];
    }
    destination[w] = a;
    destination[w + 1] = b;
    destination[w + 2] = c;
    destination[w + 3] = d;
  }
  // At most three words remain here, so single tests suffice instead of loops.
  if (w + 2 <= words) {
    uint64_t a = destination[w], b = destination[w + 1];
    for (uint32_t s = 0; s < count; ++s) {
      a ^= sources[s][w];
      b ^= sources[s][w + 1];
    }
    destination[w] = a;
    destination[w + 1] = b;
    w += 2;
  }
  if (w < words) {
    uint64_t a = destination[w];
    for (uint32_t s = 0; s < count; ++s) a ^= sources[s][w];
    destination[w] = a;
  }
}

}  // namespace

void XorProjectionRows(uint64_t* destination, const uint64_t* const* sources, uint32_t count,
                       uint32_t words) {
  // Keeps the table index within 1..16; other counts leave the destination untouched.
  if (count == 0 || count > kMaxBatchSources) return;
  uint32_t done = 0;
  // With 11 words the kernel does 8 and returns 8, and the plain loops finish words 8 to 10.
  if (TargetWideProjectionXor) done = kProjectionKernels[count](destination, sources, words);
  XorProjectionWords(destination, sources, count, done, words);
}

void ProjectionRowBatch::Add(const uint64_t* row) {
  sources[count++] = row;
  if (count == kMaxBatchSources) Flush();
}

void ProjectionRowBatch::Flush() {
  if (count == 0) return;
  XorProjectionRows(destination, sources, count, words);
  count = 0;
}

bool TargetWideProjectionXorEnabled() { return TargetWideProjectionXor; }

bool WideProjectionApplies(uint32_t coefficientFamily, uint32_t blockCount, uint32_t blockBytes) {
  // The kernels write the same bytes as the plain loops and are at least as
  // fast for every family and block size, so only the processor decides.
  (void)coefficientFamily;
  (void)blockBytes;
  return blockCount <= 64000 && gf256_init_(2) == 0 && ProcessorHasAvx2();
}

ScopedWideXor::ScopedWideXor(bool enable) : active_(enable) {
  if (active_) previous_ = gf256_set_thread_wide_xor(1);
}

ScopedWideXor::~ScopedWideXor() {
  if (active_) gf256_set_thread_wide_xor(previous_);
}

// The processor is asked once, so the wide XOR and the projection flag are switched together or
// not at all. The unused int only selects the private overload.
ScopedWideProjection::ScopedWideProjection(bool enable)
    : ScopedWideProjection(enable && ProcessorHasAvx2(), 0) {}

ScopedWideProjection::ScopedWideProjection(bool usable, int) : wideXor_(usable), active_(usable) {
  if (!active_) return;
  previous_ = TargetWideProjectionXor;
  TargetWideProjectionXor = true;
}

ScopedWideProjection::~ScopedWideProjection() {
  // Restoring the saved value rather than false keeps an enclosing guard's setting in force.
  if (active_) TargetWideProjectionXor = previous_;
}

}  // namespace tessera_v2
