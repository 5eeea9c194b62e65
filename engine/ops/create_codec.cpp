// Part of create.h.
// createRecovery over the real codec.
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/ops/codec_adapter.h"
#include "engine/ops/create.h"

namespace dulo {

namespace {

class CodecSegmentEncoder : public detail::SegmentEncoder {
 public:
  // One thread encodes whole blocks and keeps its encoder's memory from
  // segment to segment; a crew shares the segment's byte ranges.
  void begin(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize,
             std::uint8_t* descriptor, RangeCrew& crew) override {
    ranged_ = crew.size() > 1;
    if (!ranged_) {
      encoder_.create(segment, length, blockSize, descriptor);
      return;
    }
    const std::uint32_t ranges = wh::rangeCount(blockSize, crew.size());
    auto T0 = std::chrono::steady_clock::now();
    rangedEncoder_.prepare(segment, length, blockSize, ranges);
    std::vector<double> done(ranges);
    crew.run(ranges, [&](std::uint32_t range) { auto a = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count(); rangedEncoder_.runRange(range); done[range] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count(); if (getenv("PC_TRACE")) fprintf(stderr, "  range %u %.1f..%.1f\n", range, a, done[range]); });
    rangedEncoder_.finish(descriptor);
  }
  std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out,
                       std::uint32_t capacity) override {
    return ranged_ ? rangedEncoder_.encode(blockId, out, capacity)
                   : encoder_.encode(blockId, out, capacity);
  }
  // Both handles stay: the next segment's encoding reuses their memory (the
  // ranged one its ranges' block areas). They go with the object, on the
  // worker that used them.
  void end() noexcept override {}

 private:
  wh::Encoder encoder_;
  wh::RangedEncoder rangedEncoder_;
  bool ranged_ = false;
};

}  // namespace

CreateResult createRecovery(const std::string& inputPath, const std::string& outputPath,
                            const std::string& name, const Params& params, std::uint32_t threads,
                            const ProgressFn& progress, std::uint32_t flags) {
  wh::init();
  return detail::createRecoveryWith(
      [] { return std::make_unique<CodecSegmentEncoder>(); }, inputPath, outputPath, name, params,
      threads, progress, flags);
}

}  // namespace dulo
