// Whole-block XOR batching, scaled block additions and projection-row XOR
// for the precode solver, plus the calling thread's wide-projection switch.
//
// The solver spends most of its time adding whole blocks together. The two
// batching records collect up to 16 source addresses and hand them to the
// multi-source XOR in one pass; the scaled additions keep the solver's block
// counters; the projection batches XOR up to 16 packed bit rows into one.
// None of them changes what is computed: a batched sum equals the same
// blocks added one by one, in any order, and the wide switches change speed
// only.
//
// The records belong to one user on one thread. The wide switches are per
// thread; set them only through the scope guards below.
#pragma once

#include <cstdint>

#include "codec/blocks/TesseraV2SolveStats.h"

namespace tessera_v2 {

inline constexpr uint32_t kMaxBatchSources = 16;

// After the final Flush, `destination` holds its earlier bytes XOR every
// source added since the record was set up.
struct BatchedBlockXorAccumulator {
  uint8_t* destination;
  uint32_t blockBytes;
  const void* sources[kMaxBatchSources];
  uint32_t count;  // pending sources, 0..15 between calls

  void Add(const void* source);
  void Flush();
};

// After the final Flush, `destination` holds exactly the XOR of all sources
// added (its earlier contents do not matter), or, with none added, zero
// bytes, or its old bytes when `keepWhenEmpty` is set. The first batch (up
// to `batchLimit`, which the user sets, at most 16) overwrites the
// destination, so it needs no clearing; later batches of up to 8 are added.
// The user may set the record up with a first source already pending.
struct BatchedBlockXorInitializer {
  uint8_t* destination;
  uint32_t blockBytes;
  uint8_t keepWhenEmpty;
  const void* sources[kMaxBatchSources];
  uint32_t count;
  uint32_t batchLimit;
  uint8_t started;

  void Add(const void* source);
  void Flush();
};

// destination += coefficient * source over `bytes` bytes. Coefficient 0
// does nothing; 1 counts one block XOR, any other one block multiply.
void AddScaledBlock(uint8_t* destination, uint8_t coefficient, const uint8_t* source,
                    uint32_t bytes, PrecodeSolveStats& stats);

// destinations[i] += coefficients[i] * source for i < count, reading the
// source once. Counts as AddScaledBlock would for each coefficient. The
// destinations overlap neither each other nor the source.
void AddScaledBlocks(void* const* destinations, const uint8_t* coefficients, uint32_t count,
                     const uint8_t* source, uint32_t bytes, PrecodeSolveStats& stats);

// True when all `bytes` bytes are zero (also for 0 bytes).
bool IsZeroBlock(const uint8_t* block, uint32_t bytes);

// XORs the K source rows into `destination` in groups of four 64-bit words
// and returns how many leading words it did (words rounded down to a
// multiple of 4; 0 below 4 words). The caller does the remaining 0..3.
// Runs AVX2 code: only for processors that have it.
template <uint32_t K>
uint32_t XorProjectionSourceBatchAVX2(uint64_t* destination, const uint64_t* const* sources,
                                      uint32_t words);

// The calling thread's `TargetWideProjectionXor` (false at thread start):
// whether the projection batches let the AVX2 kernel above do the bulk.
// Only ScopedWideProjection changes it. (A function rather than an exposed
// thread_local: GCC 12's sanitizer build miscompiles the null check of a
// reference to another unit's thread_local.)
bool TargetWideProjectionXorEnabled();

// destination ^= sources[0] ^ ... ^ sources[count - 1] over `words` words,
// for 1 <= count <= 16; the AVX2 kernel does the leading words while the
// thread's `TargetWideProjectionXor` is set.
void XorProjectionRows(uint64_t* destination, const uint64_t* const* sources, uint32_t count,
                       uint32_t words);

// Collects projection rows and XORs them into `destination` 16 at a time.
// After the final Flush the destination holds its earlier words XOR every
// row added.
struct ProjectionRowBatch {
  uint64_t* destination;
  uint32_t words;
  const uint64_t* sources[kMaxBatchSources];
  uint32_t count;

  void Add(const uint64_t* row);
  void Flush();
};

// Whether a solve should run with the wide XOR and wide projection switched
// on: at most 64000 blocks, a working GF(256) setup and AVX2. The family and
// the block size no longer matter (the wide kernels are never slower); the
// parameters stay so callers need not know that.
bool WideProjectionApplies(uint32_t coefficientFamily, uint32_t blockCount, uint32_t blockBytes);

// Turns the calling thread's wide multi-source XOR on for its lifetime and
// restores the previous setting on every way out, exceptions included.
// With `enable` false it touches nothing.
class ScopedWideXor {
 public:
  explicit ScopedWideXor(bool enable);
  ~ScopedWideXor();
  ScopedWideXor(const ScopedWideXor&) = delete;
  ScopedWideXor& operator=(const ScopedWideXor&) = delete;

 private:
  bool active_;
  int previous_ = 0;
};

// The wide XOR plus `TargetWideProjectionXor`, both restored on every way
// out. Does nothing unless `enable` is set and the processor has AVX2, so
// the projection kernel can never run where it would fault.
class ScopedWideProjection {
 public:
  explicit ScopedWideProjection(bool enable);
  ~ScopedWideProjection();
  ScopedWideProjection(const ScopedWideProjection&) = delete;
  ScopedWideProjection& operator=(const ScopedWideProjection&) = delete;

 private:
  ScopedWideProjection(bool usable, int);

  ScopedWideXor wideXor_;
  bool active_;
  bool previous_ = false;
};

}  // namespace tessera_v2
