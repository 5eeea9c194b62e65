/*
 * Wraps the codec's C-style calls in owning objects and turns its result codes into return values
 * or exceptions. Encoder and Decoder handle a segment in one go; RangedEncoder and RangedDecoder
 * split the same work into prepare, one run per range, then output, so that a caller's threads can
 * share it. Each object owns one handle at most, and its methods pass that handle on without
 * testing it, so a create or prepare call must have succeeded first. Running short of blocks while
 * decoding is an ordinary false, whereas other failures throw. The footprint functions work
 * without a handle and answer 0 on failure.
 */
#include "engine/ops/codec_adapter.h"

#include <utility>

#include "codec/common/tessera.h"
#include "codec/tessera_v2.h"
#include "engine/io/error.h"
#include "engine/io/little_endian.h"
#include "engine/io/text_format.h"
#include "galois/gf256.h"

namespace dulo::wh {

namespace {

std::string describe(TesseraV2Result_t code) {
  return format("%s (%d)", tessera_v2_result_string(code), static_cast<int>(code));
}

// `what` is put directly before the result text, so it must bring its own colon and space. Out of
// memory has its own exception type and ignores `what`, because the advice is the same whichever
// call ran short.
[[noreturn]] void throwEncoderError(const char* what, TesseraV2Result_t code) {
  if (code == TesseraV2_OOM) {
    throw OutOfMemory("out of memory in the Tessera encoder", "reduce --threads or --segment");
  }
  throw Error(std::string(what) + describe(code));
}

OutOfMemory decoderOutOfMemory() {
  return OutOfMemory("out of memory in the Tessera decoder", "reduce --threads");
}

// The codec reads as many message bytes as the descriptor names; a stored
// descriptor is outside input, so it must not make the codec read past the
// caller's buffer.
void checkDescribedLength(const std::uint8_t* descriptor, std::uint64_t messageBytes) {
  // The length is read from the raw descriptor because the codec's create and prepare calls for a
  // stored descriptor take no message length: this comparison is the only use made of the caller's
  // figure.
  const std::uint64_t described = getU64(descriptor + 16);  // the message length
  if (described != messageBytes) {
    throw Error(format("Tessera encoder (descriptor): the descriptor describes %llu bytes, "
                       "the segment has %llu",
                       static_cast<unsigned long long>(described),
                       static_cast<unsigned long long>(messageBytes)));
  }
}

[[noreturn]] void throwEncodeError(std::uint32_t blockId, TesseraV2Result_t code) {
  throw Error(format("Tessera encode of packet %u: %s", blockId, describe(code).c_str()));
}

[[noreturn]] void throwDecodeError(std::uint32_t blockId, TesseraV2Result_t code) {
  if (code == TesseraV2_OOM) throw decoderOutOfMemory();
  throw Error(format("Tessera decode of packet %u: %s (inconsistent or corrupt packet set)",
                     blockId, describe(code).c_str()));
}

}  // namespace

void init() {
  // The codec starts itself only once as well; this keeps the result so that
  // a failed start-up gives the same error to every later caller.
  static const TesseraResult_t result = tessera_init_(2);
  // Concurrent first callers wait until the static is initialised. The throw stands outside its
  // initialiser on purpose: an exception inside would leave the static unset, and the next call
  // would start the library again.
  if (result != Tessera_Success) {
    throw Error(format("Tessera library initialisation failed: %s",
                       tessera_result_string(result)));
  }
}

const char* gf256Implementation() { return gf256_active_path_name(); }

Descriptor Descriptor::parse(const std::uint8_t* bytes) {
  TesseraV2Profile_t profile{};
  const TesseraV2Result_t code = tessera_v2_profile_deserialize(bytes, kDescriptorBytes, &profile);
  if (code != TesseraV2_Success) throw Error("invalid Tessera descriptor: " + describe(code));
  // Only the low byte of the attempt is kept, so 0x0102 would come out as 2.
  return {profile.profileId, profile.messageBytes, profile.blockBytes, profile.attempt & 0xFF};
}

// The source is left with a null handle, so one object alone frees the codec's memory.
Encoder::Encoder(Encoder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
  // Without this test a self-move would free the very handle it is meant to keep. For two
  // different objects, the reset releases the old handle before it is overwritten.
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Encoder::create(const std::uint8_t* message, std::uint64_t messageBytes,
                     std::uint32_t blockBytes, std::uint8_t* descriptorOut) {
  init();
  std::uint32_t written = 0;
  // A block size that does not fit the codec's signed count turns negative
  // and is refused by the codec as an invalid dimension.
  const auto signedBytes = static_cast<std::int32_t>(blockBytes);
  const TesseraV2Result_t code =
      handle_ != nullptr
          ? tessera_v2_encoder_recreate(handle_, message, messageBytes, signedBytes,
                                        descriptorOut, kDescriptorBytes, &written)
          : tessera_v2_encoder_create(message, messageBytes, signedBytes, descriptorOut,
                                      kDescriptorBytes, &written, &handle_);
  if (code != TesseraV2_Success) {
    // The reset has to come before the throwing helper, which does not return. It also sends the
    // next create() down the branch that makes a fresh handle instead of reusing one whose rebuild
    // failed.
    reset();
    throwEncoderError("Tessera encoder: ", code);
  }
}

void Encoder::createWithDescriptor(const std::uint8_t* message, std::uint64_t messageBytes,
                                   const std::uint8_t* descriptor) {
  init();
  // The handler exists only to drop a handle from an earlier segment, so that a refused descriptor
  // leaves the object as empty as a codec failure does. The bare throw passes the original
  // exception on.
  try {
    checkDescribedLength(descriptor, messageBytes);
  } catch (const Error&) {
    reset();
    throw;
  }
  const TesseraV2Result_t code =
      handle_ != nullptr
          ? tessera_v2_encoder_recreate_profile(handle_, message, descriptor, kDescriptorBytes)
          : tessera_v2_encoder_create_profile(message, descriptor, kDescriptorBytes, &handle_);
  if (code != TesseraV2_Success) {
    reset();
    throwEncoderError("Tessera encoder (descriptor): ", code);
  }
}

std::uint32_t Encoder::encode(std::uint32_t blockId, std::uint8_t* out, std::uint32_t capacity) {
  std::uint32_t written = 0;
  const TesseraV2Result_t code = tessera_v2_encode(handle_, blockId, out, capacity, &written);
  // Unlike a failed create(), a failed encode keeps the handle, and other blocks can still be
  // requested.
  if (code != TesseraV2_Success) throwEncodeError(blockId, code);
  // For a segment of 10000 bytes in blocks of 4096, ids 0 and 1 return 4096 and id 2 returns the
  // remaining 1808.
  return written;
}

// Clearing the pointer keeps the destructor from freeing the same handle again after an explicit
// reset, and lets create() start over.
void Encoder::reset() noexcept {
  tessera_v2_free(handle_);
  handle_ = nullptr;
}

Decoder::Decoder(const std::uint8_t* descriptor) {
  init();
  const TesseraV2Result_t code = tessera_v2_decoder_create(descriptor, kDescriptorBytes, &handle_);
  if (code == TesseraV2_Success) return;
  // A constructor that throws runs no destructor, so reset() is not reached from here and the
  // failure is reported with no handle held.
  handle_ = nullptr;
  if (code == TesseraV2_OOM) throw decoderOutOfMemory();
  throw Error("Tessera decoder: " + describe(code));
}

// Three outcomes are kept apart: enough blocks, more needed, and a real failure. The last line
// needs no return after it because the helper is marked noreturn.
bool Decoder::decode(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes) {
  const TesseraV2Result_t code = tessera_v2_decode(handle_, blockId, data, bytes);
  if (code == TesseraV2_Success) return true;
  if (code == TesseraV2_NeedMore) return false;
  throwDecodeError(blockId, code);
}

// Call this once decode() has returned true. Here a result asking for more blocks gets no special
// treatment and throws like other failures.
std::uint64_t Decoder::recover(std::uint8_t* out, std::uint64_t capacity) {
  std::uint64_t written = 0;
  const TesseraV2Result_t code = tessera_v2_recover(handle_, out, capacity, &written);
  if (code != TesseraV2_Success) throw Error("Tessera recover: " + describe(code));
  return written;
}

// A decoder cannot be used again after this, since only the constructor obtains a handle.
void Decoder::reset() noexcept {
  tessera_v2_free(handle_);
  handle_ = nullptr;
}

std::uint64_t encoderFootprint(std::uint64_t segmentBytes, std::uint32_t blockBytes,
                               std::uint32_t ranges) {
  std::uint64_t bytes = 0;
  const TesseraV2Result_t code = tessera_v2_encoder_footprint(
      segmentBytes, static_cast<std::int32_t>(blockBytes), ranges, &bytes);
  // The error code is dropped, so a planner has to read 0 as "no answer" and not as "needs no
  // memory".
  return code == TesseraV2_Success ? bytes : 0;
}

std::uint64_t encoderFootprint(const std::uint8_t* descriptor, std::uint32_t ranges) {
  std::uint64_t bytes = 0;
  const TesseraV2Result_t code =
      tessera_v2_encoder_footprint_profile(descriptor, kDescriptorBytes, ranges, &bytes);
  return code == TesseraV2_Success ? bytes : 0;
}

std::uint64_t decoderFootprint(const std::uint8_t* descriptor, std::uint32_t ranges) {
  std::uint64_t bytes = 0;
  const TesseraV2Result_t code =
      tessera_v2_decoder_footprint(descriptor, kDescriptorBytes, ranges, &bytes);
  return code == TesseraV2_Success ? bytes : 0;
}

bool describeSegment(std::uint64_t segmentBytes, std::uint32_t blockBytes, std::uint8_t* out) {
  // Value initialisation zeroes the fields that are not set below. The attempt is one of them,
  // which is what makes this the descriptor of the first attempt.
  TesseraV2Profile_t profile{};
  profile.size = kDescriptorBytes;
  profile.version = 1;
  profile.profileId = currentProfileId();
  profile.messageBytes = segmentBytes;
  profile.blockBytes = blockBytes;
  std::uint32_t written = 0;
  return tessera_v2_profile_serialize(&profile, out, kDescriptorBytes, &written) ==
         TesseraV2_Success;
}

std::uint32_t rangeCount(std::uint32_t blockBytes, std::uint32_t wanted) {
  const std::uint32_t count = tessera_v2_range_count(blockBytes, wanted);
  // Raising 0 to 1 means a caller that loops over the ranges still runs one, and a division by the
  // count stays defined.
  return count == 0 ? 1 : count;
}

// Differs from Encoder::create in that no descriptor is written yet; finish() delivers it after
// the ranges have run.
void RangedEncoder::prepare(const std::uint8_t* message, std::uint64_t messageBytes,
                            std::uint32_t blockBytes, std::uint32_t ranges) {
  init();
  // The same signed conversion as in Encoder::create: 3000000000 becomes -1294967296, which the
  // codec refuses.
  const auto bytes = static_cast<std::int32_t>(blockBytes);
  // A handle from an earlier segment keeps its ranges' block memory.
  const TesseraV2Result_t code =
      handle_ != nullptr
          ? tessera_v2_encoder_reprepare(handle_, message, messageBytes, bytes, ranges)
          : tessera_v2_encoder_prepare(message, messageBytes, bytes, ranges, &handle_);
  if (code != TesseraV2_Success) {
    reset();
    throwEncoderError("Tessera encoder: ", code);
  }
}

void RangedEncoder::prepareWithDescriptor(const std::uint8_t* message, std::uint64_t messageBytes,
                                          const std::uint8_t* descriptor, std::uint32_t ranges) {
  // Resetting first means this path reuses no memory, unlike prepare(). In return, a start-up or
  // length failure further down already finds the object empty and needs no handler of its own.
  reset();
  init();
  checkDescribedLength(descriptor, messageBytes);
  const TesseraV2Result_t code =
      tessera_v2_encoder_prepare_profile(message, descriptor, kDescriptorBytes, ranges, &handle_);
  if (code != TesseraV2_Success) {
    handle_ = nullptr;
    throwEncoderError("Tessera encoder (descriptor): ", code);
  }
}

// A failure here leaves the handle in place, so the caller decides whether to reset or prepare
// again. For a segment of 100 data blocks, a count of 20 covers ids 100 to 119.
void RangedEncoder::keepRecovery(std::uint32_t count) {
  const TesseraV2Result_t code = tessera_v2_encoder_keep_recovery(handle_, count);
  if (code != TesseraV2_Success) throwEncoderError("Tessera encoder: ", code);
}

// The result is discarded because a noexcept method cannot pass an exception on.
void RangedEncoder::plan() noexcept { (void)tessera_v2_encoder_plan(handle_); }

void RangedEncoder::releaseRange(std::uint32_t range) noexcept {
  (void)tessera_v2_release_range(handle_, range);
}

void RangedEncoder::runRange(std::uint32_t range) {
  const TesseraV2Result_t code = tessera_v2_encoder_run_range(handle_, range);
  // The handle is deliberately not reset on failure: other threads may still be running their own
  // ranges on it, and freeing it would pull the memory from under them.
  if (code != TesseraV2_Success) throwEncoderError("Tessera encoder: ", code);
}

void RangedEncoder::finish(std::uint8_t* descriptorOut) {
  std::uint32_t written = 0;
  const TesseraV2Result_t code =
      descriptorOut != nullptr
          ? tessera_v2_encoder_finish(handle_, descriptorOut, kDescriptorBytes, &written)
          : tessera_v2_encoder_finish(handle_, nullptr, 0, nullptr);
  if (code != TesseraV2_Success) throwEncoderError("Tessera encoder: ", code);
}

// No length comes back, in contrast to encode(), and a failure names the packet but not the range.
void RangedEncoder::encodeRange(std::uint32_t blockId, std::uint32_t range, std::uint8_t* block,
                                std::uint32_t capacity) {
  const TesseraV2Result_t code = tessera_v2_encode_range(handle_, blockId, range, block, capacity);
  if (code != TesseraV2_Success) throwEncodeError(blockId, code);
}

std::uint32_t RangedEncoder::encode(std::uint32_t blockId, std::uint8_t* out,
                                    std::uint32_t capacity) {
  std::uint32_t written = 0;
  const TesseraV2Result_t code = tessera_v2_encode(handle_, blockId, out, capacity, &written);
  if (code != TesseraV2_Success) throwEncodeError(blockId, code);
  return written;
}

// Frees the handle that all ranges share, so the workers must have finished before this runs.
void RangedEncoder::reset() noexcept {
  tessera_v2_free(handle_);
  handle_ = nullptr;
}

// The number of ranges is fixed here for the life of the decoder; the range arguments of the other
// methods refer to this split.
RangedDecoder::RangedDecoder(const std::uint8_t* descriptor, std::uint32_t ranges) {
  init();
  const TesseraV2Result_t code =
      tessera_v2_decoder_prepare(descriptor, kDescriptorBytes, ranges, &handle_);
  if (code == TesseraV2_Success) return;
  handle_ = nullptr;
  if (code == TesseraV2_OOM) throw decoderOutOfMemory();
  throw Error("Tessera decoder: " + describe(code));
}

void RangedDecoder::add(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes) {
  const TesseraV2Result_t code = tessera_v2_decoder_add(handle_, blockId, data, bytes);
  // Success means only that the block was accepted. Whether the blocks suffice is learned from
  // check() or runRange(), whereas Decoder::decode answers that with each block.
  if (code != TesseraV2_Success) throwDecodeError(blockId, code);
}

bool RangedDecoder::check() {
  const TesseraV2Result_t code = tessera_v2_decoder_check(handle_);
  if (code == TesseraV2_Success) return true;
  if (code == TesseraV2_NeedMore) return false;
  if (code == TesseraV2_OOM) throw decoderOutOfMemory();
  // No packet is named, because the verdict concerns the whole set of added blocks.
  throw Error("Tessera decoder: " + describe(code));
}

// Makes the same codec call as check() and ignores the answer, including out of memory, which
// would otherwise have to throw.
void RangedDecoder::plan() noexcept { (void)tessera_v2_decoder_check(handle_); }

bool RangedDecoder::runRange(std::uint32_t range) {
  const TesseraV2Result_t code = tessera_v2_decoder_run_range(handle_, range);
  if (code == TesseraV2_Success) return true;
  // Too few blocks is not an error here: the handle stays usable, so blocks can be added and the
  // ranges run again.
  if (code == TesseraV2_NeedMore) return false;
  if (code == TesseraV2_OOM) throw decoderOutOfMemory();
  throw Error("Tessera recover: " + describe(code) + " (inconsistent or corrupt packet set)");
}

void RangedDecoder::recoverRange(std::uint32_t range, const std::uint32_t* blockIds,
                                 std::uint32_t count, std::uint8_t* out, std::uint64_t capacity) {
  const TesseraV2Result_t code =
      tessera_v2_recover_range(handle_, range, blockIds, count, out, capacity);
  // By now a shortage of blocks is an error as well, so every range must have returned true from
  // runRange() first.
  if (code != TesseraV2_Success) throw Error("Tessera recover: " + describe(code));
}

// Uses the same codec call as RangedEncoder::encodeRange on the solved decoder handle, so recovery
// blocks of a rebuilt segment can be made without preparing an encoder.
void RangedDecoder::encodeRange(std::uint32_t blockId, std::uint32_t range, std::uint8_t* block,
                                std::uint32_t capacity) {
  const TesseraV2Result_t code = tessera_v2_encode_range(handle_, blockId, range, block, capacity);
  if (code != TesseraV2_Success) throwEncodeError(blockId, code);
}

void RangedDecoder::releaseRange(std::uint32_t range) noexcept {
  (void)tessera_v2_release_range(handle_, range);
}

// Ends the decoder's use for good, as there is no method to prepare it again. Workers must be done
// with their ranges before this call.
void RangedDecoder::reset() noexcept {
  tessera_v2_free(handle_);
  handle_ = nullptr;
}

}  // namespace dulo::wh
