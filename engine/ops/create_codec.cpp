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
  explicit CodecSegmentEncoder(std::uint32_t level) : level_(level) {}

  CodeChoice chooseCode(std::uint64_t length, std::uint32_t blockSize, std::uint32_t recoveryBlocks,
                        std::uint32_t losses, std::uint8_t* descriptor) override {
    return wh::codeSurvivingLosses(length, blockSize, recoveryBlocks, losses, descriptor)
               ? CodeChoice::Chosen
               : CodeChoice::None;
  }
  void useCode(const std::uint8_t* descriptor) override { code_ = descriptor; }
  // The handle is prepared, and its plan made, while the segment is still
  // being read. Its ranges make the segment's recovery blocks themselves
  // (a crew of one runs one range), a cache-sized slice of every block at a
  // time, so none of the solve's blocks goes through memory.
  void prepare(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize,
               RangeCrew& crew) override {
    prepared_ = false;
    ranges_ = wh::rangeCount(blockSize, crew.size());
    prepareRanged(segment, length, blockSize);
    prepared_ = true;
  }
  void plan() noexcept override {
    if (prepared_) rangedEncoder_.plan();
  }
  void begin(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize,
             std::uint8_t* descriptor, RangeCrew& crew) override {
    if (!prepared_) prepare(segment, length, blockSize, crew);
    prepared_ = false;
    crew.run(ranges_, [&](std::uint32_t range) { rangedEncoder_.runRange(range); });
    rangedEncoder_.finish(code_ == nullptr ? descriptor : nullptr);
    if (code_ != nullptr) std::copy(code_, code_ + wh::kDescriptorBytes, descriptor);
  }
  std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out,
                       std::uint32_t capacity) override {
    return rangedEncoder_.encode(blockId, out, capacity);
  }
  // The handle stays: the next segment's encoding reuses its memory.
  void end() noexcept override {}
  // The ranges' work areas go one per crew thread; the rest goes with the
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
  // The chosen code's descriptor when create picked one, else the codec's
  // own; then the recovery blocks the segment stores are the ones kept.
  void prepareRanged(const std::uint8_t* segment, std::uint64_t length, std::uint32_t blockSize) {
    if (code_ == nullptr) {
      rangedEncoder_.prepare(segment, length, blockSize, ranges_);
    } else {
      rangedEncoder_.prepareWithDescriptor(segment, length, code_, ranges_);
    }
    const std::uint64_t blocks = (length + blockSize - 1) / blockSize;
    rangedEncoder_.keepRecovery(
        static_cast<std::uint32_t>(detail::recoveryBlockCount(blocks, level_)));
  }

  const std::uint32_t level_;
  wh::RangedEncoder rangedEncoder_;
  std::uint32_t ranges_ = 0;
  bool prepared_ = false;
  const std::uint8_t* code_ = nullptr;  // the chosen code's descriptor, or null
};

}  // namespace

CreateResult createRecovery(const std::string& inputPath, const std::string& outputPath,
                            const std::string& name, const Params& params, std::uint32_t threads,
                            const ProgressFn& progress, std::uint32_t flags) {
  wh::init();
  const std::uint32_t level = params.level;
  return detail::createRecoveryWith(
      [level] { return std::make_unique<CodecSegmentEncoder>(level); }, inputPath, outputPath, name,
      params, threads, progress, flags);
}

}  // namespace dulo
