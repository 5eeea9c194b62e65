// Part of segment_repair.h.
// Segment repair through the codec adapter: the seam's real body and the
// entry that uses it.
#include <optional>

#include "engine/ops/codec_adapter.h"
#include "engine/ops/segment_repair.h"

namespace dulo {
namespace detail {
namespace {

// Keeps two independent ways to rebuild a segment: the whole-block decoder with its encoder, and
// the ranged decoder. Each start call sets up only its own side, and the calls that follow
// dereference that side's optional unchecked, so using one before its start call, or after
// release(), is undefined behaviour.
class AdapterCodec : public SegmentCodec {
 public:
  // emplace destroys any decoder left from an earlier segment, so blocks fed for that one cannot
  // mix into this one.
  void startDecoder(const std::uint8_t* descriptor) override { decoder_.emplace(descriptor); }
  bool decode(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes) override {
    return decoder_->decode(blockId, data, bytes);
  }
  std::uint64_t recover(std::uint8_t* out, std::uint64_t capacity) override {
    return decoder_->recover(out, capacity);
  }
  void startEncoder(const std::uint8_t* segment, std::uint64_t length,
                    const std::uint8_t* descriptor) override {
    encoder_.createWithDescriptor(segment, length, descriptor);
  }
  std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out, std::uint32_t capacity) override {
    return encoder_.encode(blockId, out, capacity);
  }
  // Clears both ways, whichever was used, because a segment tried in ranges may have ended in the
  // whole-block decode. The object itself stays and serves the worker's next segment.
  void release() noexcept override {
    decoder_.reset();
    encoder_.reset();
    rangedDecoder_.reset();
  }

  std::uint32_t startRanged(const std::uint8_t* descriptor, std::uint32_t blockBytes,
                            std::uint32_t threads) override {
    // The count that splits the decoder is also the one returned, so the range numbers the crew
    // passes back match the decoder's own split.
    const std::uint32_t ranges = wh::rangeCount(blockBytes, threads);
    rangedDecoder_.emplace(descriptor, ranges);
    return ranges;
  }
  void add(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes) override {
    rangedDecoder_->add(blockId, data, bytes);
  }
  void plan() override { rangedDecoder_->plan(); }
  bool runRange(std::uint32_t range) override { return rangedDecoder_->runRange(range); }
  void recoverRange(std::uint32_t range, const std::uint32_t* blockIds, std::uint32_t count,
                    std::uint8_t* out, std::uint64_t capacity) override {
    rangedDecoder_->recoverRange(range, blockIds, count, out, capacity);
  }
  // Makes the recovery block from the ranged decoder's solution, so this path needs neither
  // startEncoder() nor encoder_.
  void encodeRange(std::uint32_t blockId, std::uint32_t range, std::uint8_t* block,
                   std::uint32_t capacity) override {
    rangedDecoder_->encodeRange(blockId, range, block, capacity);
  }
  // Unlike the other ranged calls this one tests the optional, so it does nothing when no ranged
  // decoder exists.
  void releaseRange(std::uint32_t range) noexcept override {
    if (rangedDecoder_) rangedDecoder_->releaseRange(range);
  }

 private:
  std::optional<wh::Decoder> decoder_;
  wh::Encoder encoder_;
  std::optional<wh::RangedDecoder> rangedDecoder_;
};

}  // namespace

// Each call gives a fresh object; the decoders are unsynchronised members, so workers must not
// share one.
std::unique_ptr<SegmentCodec> makeSegmentCodec() { return std::make_unique<AdapterCodec>(); }

}  // namespace detail

std::uint64_t repairRecovery(const Pairing& pairing, const std::string& targetPath,
                             const Report& report, std::uint32_t threads,
                             const ProgressFn& progress) {
  // Runs on the calling thread before the factory is handed on, so the codec library is
  // initialised before a worker builds its first decoder.
  wh::init();
  return detail::repairRecoveryWith(detail::makeSegmentCodec, pairing, targetPath, report,
                                    threads, progress);
}

std::uint64_t repairRecoveryWhilePreparing(const Pairing& pairing, const std::string& targetPath,
                                           const std::string& goodBlocksPath,
                                           const Report& report, std::uint32_t threads,
                                           const std::function<void()>& prepare,
                                           const ProgressFn& progress) {
  wh::init();
  return detail::repairRecoveryWhilePreparingWith(detail::makeSegmentCodec, pairing, targetPath,
                                                  goodBlocksPath, report, threads, prepare,
                                                  progress);
}

}  // namespace dulo
