// Part of create.h.
// createRecovery over the real codec.
#include <algorithm>
#include <memory>

#include "engine/ops/codec_adapter.h"
#include "engine/ops/create.h"

namespace dulo {

namespace {

class CodecSegmentEncoder : public detail::SegmentEncoder {
 public:
  CodeChoice chooseCode(std::uint64_t length, std::uint32_t blockSize, std::uint32_t recoveryBlocks,
                        std::uint32_t losses, std::uint8_t* descriptor) override {
    return wh::codeSurvivingLosses(length, blockSize, recoveryBlocks, losses, descriptor)
               ? CodeChoice::Chosen
               : CodeChoice::None;
  }
  void useCode(const std::uint8_t* descriptor) override { code_ = descriptor; }
  // A crew shares the segment's byte ranges, so its handle can be prepared,
  // and its plan made, while the segment is still being read.
  void prepare(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize,
               RangeCrew& crew) override {
    prepared_ = false;
    if (crew.size() <= 1) return;
    ranges_ = wh::rangeCount(blockSize, crew.size());
    prepareRanged(segment, length, blockSize);
    prepared_ = true;
  }
  void plan() noexcept override {
    if (prepared_) rangedEncoder_.plan();
  }
  // One thread encodes whole blocks and keeps its encoder's memory from
  // segment to segment; a crew shares the segment's byte ranges.
  void begin(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize,
             std::uint8_t* descriptor, RangeCrew& crew) override {
    ranged_ = crew.size() > 1;
    if (!ranged_) {
      if (code_ == nullptr) {
        encoder_.create(segment, length, blockSize, descriptor);
      } else {
        encoder_.createWithDescriptor(segment, length, code_);
        std::copy(code_, code_ + wh::kDescriptorBytes, descriptor);
      }
      return;
    }
    if (!prepared_) {
      ranges_ = wh::rangeCount(blockSize, crew.size());
      prepareRanged(segment, length, blockSize);
    }
    prepared_ = false;
    crew.run(ranges_, [&](std::uint32_t range) { rangedEncoder_.runRange(range); });
    rangedEncoder_.finish(code_ == nullptr ? descriptor : nullptr);
    if (code_ != nullptr) std::copy(code_, code_ + wh::kDescriptorBytes, descriptor);
  }
  std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out,
                       std::uint32_t capacity) override {
    return ranged_ ? rangedEncoder_.encode(blockId, out, capacity)
                   : encoder_.encode(blockId, out, capacity);
  }
  // Both handles stay: the next segment's encoding reuses their memory (the
  // ranged one its ranges' block areas).
  void end() noexcept override {}
  // The ranges' block areas go one per crew thread; the rest goes with the
  // object, on the worker that used it.
  void release(RangeCrew& crew) noexcept override {
    if (ranges_ == 0) return;
    try {
      crew.run(ranges_, [&](std::uint32_t range) { rangedEncoder_.releaseRange(range); });
    } catch (...) {
      // Freed with the handle instead.
    }
    ranges_ = 0;
  }

 private:
  void prepareRanged(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize) {
    if (code_ == nullptr) {
      rangedEncoder_.prepare(segment, length, blockSize, ranges_);
    } else {
      rangedEncoder_.prepareWithDescriptor(segment, length, code_, ranges_);
    }
  }

  wh::Encoder encoder_;
  wh::RangedEncoder rangedEncoder_;
  std::uint32_t ranges_ = 0;
  bool ranged_ = false;
  bool prepared_ = false;
  const std::uint8_t* code_ = nullptr;  // the chosen code's descriptor, or null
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
