/*
 * Wraps the codec's C-style calls in objects that own a handle and report failure by throwing.
 * Encoding starts with one of the two create calls, which start the library through init() and
 * fill the handle that encode() then uses. Decoding gets its handle in the constructor, takes
 * blocks through decode() until that returns true, and then writes the segment with recover(). A
 * handle has one owner at a time and is freed through reset(), which the destructors call too.
 * Result codes become error texts in the small helpers at the top, where running out of memory
 * gets its own advice.
 */
#include "engine/codec_adapter.h"

#include <utility>

#include "codec/tessera_v2.h"
#include "engine/error.h"
#include "engine/little_endian.h"
#include "engine/text_format.h"
#include "galois/tessera.h"

namespace dulo::wh {

namespace {

std::string describe(TesseraV2Result_t code) {
  return format("%s (%d)", tessera_v2_result_string(code), static_cast<int>(code));
}

// Returns the error instead of throwing it, so that the throw stays visible at the call site,
// after the handle has been dropped.
Error encoderError(const char* what, TesseraV2Result_t code) {
  if (code == TesseraV2_OOM) {
    return Error("out of memory in the Tessera encoder (reduce --threads or --segment)");
  }
  return Error(std::string(what) + describe(code));
}

Error decoderOutOfMemory() {
  return Error("out of memory in the Tessera decoder (reduce --threads)");
}

}  // namespace

void init() {
  // The codec starts itself only once as well; this keeps the result so that
  // a failed start-up gives the same error to every later caller.
  static const TesseraResult_t result = tessera_init_(2);
  // The throw stands outside the static's initialiser on purpose: an exception inside it would
  // leave the static unset, and the next call would start the library again.
  if (result != Tessera_Success) {
    throw Error(format("Tessera library initialisation failed: %s",
                       tessera_result_string(result)));
  }
}

Descriptor Descriptor::parse(const std::uint8_t* bytes) {
  TesseraV2Profile_t profile{};
  const TesseraV2Result_t code = tessera_v2_profile_deserialize(bytes, kDescriptorBytes, &profile);
  if (code != TesseraV2_Success) throw Error("invalid Tessera descriptor: " + describe(code));
  // Only the low byte of the attempt is kept, so 0x0103 would give 3.
  return {profile.profileId, profile.messageBytes, profile.blockBytes, profile.attempt & 0xFF};
}

Encoder::Encoder(Encoder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
  // Without this test a self-move would free the handle and leave the encoder empty.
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
  // Recreating takes the held handle by value, so handle_ stays as it is; only the first creation
  // stores a new one.
  const TesseraV2Result_t code =
      handle_ != nullptr
          ? tessera_v2_encoder_recreate(handle_, message, messageBytes, signedBytes,
                                        descriptorOut, kDescriptorBytes, &written)
          : tessera_v2_encoder_create(message, messageBytes, signedBytes, descriptorOut,
                                      kDescriptorBytes, &written, &handle_);
  // A failed recreate drops the old handle too, so the next call takes the create path.
  if (code != TesseraV2_Success) {
    reset();
    throw encoderError("Tessera encoder: ", code);
  }
}

void Encoder::createWithDescriptor(const std::uint8_t* message, std::uint64_t messageBytes,
                                   const std::uint8_t* descriptor) {
  init();
  // The codec reads as many message bytes as the descriptor names; a stored
  // descriptor is outside input, so it must not make the codec read past the
  // caller's buffer.
  const std::uint64_t described = getU64(descriptor + 16);  // the message length
  if (described != messageBytes) {
    // An encoder kept from an earlier segment must not go on producing that segment's blocks after
    // this refusal.
    reset();
    throw Error(format("Tessera encoder (descriptor): the descriptor describes %llu bytes, "
                       "the segment has %llu",
                       static_cast<unsigned long long>(described),
                       static_cast<unsigned long long>(messageBytes)));
  }
  const TesseraV2Result_t code =
      handle_ != nullptr
          ? tessera_v2_encoder_recreate_profile(handle_, message, descriptor, kDescriptorBytes)
          : tessera_v2_encoder_create_profile(message, descriptor, kDescriptorBytes, &handle_);
  if (code != TesseraV2_Success) {
    reset();
    throw encoderError("Tessera encoder (descriptor): ", code);
  }
}

std::uint32_t Encoder::encode(std::uint32_t blockId, std::uint8_t* out, std::uint32_t capacity) {
  std::uint32_t written = 0;
  const TesseraV2Result_t code = tessera_v2_encode(handle_, blockId, out, capacity, &written);
  // Unlike a failed create, a failed encode keeps the handle.
  if (code != TesseraV2_Success) {
    throw Error(format("Tessera encode of packet %u: %s", blockId, describe(code).c_str()));
  }
  return written;
}

void Encoder::reset() noexcept {
  tessera_v2_free(handle_);
  // Clearing the pointer keeps a later reset or the destructor from freeing the same handle twice.
  handle_ = nullptr;
}

Decoder::Decoder(const std::uint8_t* descriptor) {
  init();
  const TesseraV2Result_t code = tessera_v2_decoder_create(descriptor, kDescriptorBytes, &handle_);
  if (code == TesseraV2_Success) return;
  handle_ = nullptr;
  if (code == TesseraV2_OOM) throw decoderOutOfMemory();
  throw Error("Tessera decoder: " + describe(code));
}

bool Decoder::decode(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes) {
  const TesseraV2Result_t code = tessera_v2_decode(handle_, blockId, data, bytes);
  if (code == TesseraV2_Success) return true;
  // Needing more blocks is a normal answer, so it is sorted out before the codes that throw.
  if (code == TesseraV2_NeedMore) return false;
  if (code == TesseraV2_OOM) throw decoderOutOfMemory();
  throw Error(format("Tessera decode of packet %u: %s (inconsistent or corrupt packet set)",
                     blockId, describe(code).c_str()));
}

std::uint64_t Decoder::recover(std::uint8_t* out, std::uint64_t capacity) {
  std::uint64_t written = 0;
  const TesseraV2Result_t code = tessera_v2_recover(handle_, out, capacity, &written);
  if (code != TesseraV2_Success) throw Error("Tessera recover: " + describe(code));
  return written;
}

// Only the constructor makes a decoder's handle, so a decoder that has been reset cannot be used
// for another segment.
void Decoder::reset() noexcept {
  tessera_v2_free(handle_);
  handle_ = nullptr;
}

}  // namespace dulo::wh
