// The engine's one door to the codec. A segment is always one codec message:
// it is encoded or decoded whole. The wrappers own codec handles, start the
// codec library once per process and turn every non-zero codec result into an
// Error with a fixed text; nothing else in the engine calls the codec.
//
// Threads: init() and the creators may be called from any thread (the library
// start-up runs once). One Encoder or Decoder is used by one thread at a time;
// different objects may work on different threads at once.
#pragma once

#include <cstdint>

namespace tessera_v2 {
class Codec;
}

namespace dulo::wh {

// Bytes of a codec descriptor as the container stores it.
constexpr std::uint32_t kDescriptorBytes = 32;

// Starts the codec library once per process. A failed start-up is remembered:
// this and every later call (and every creator) throw the same Error
// "Tessera library initialisation failed: <result name>".
void init();

// The profile id new containers carry in their head.
constexpr std::uint64_t currentProfileId() { return 0x4B295BBB47F4F9C9ull; }

// A stored codec descriptor, decoded and checked by the codec.
struct Descriptor {
  std::uint64_t profileId = 0;
  std::uint64_t messageBytes = 0;  // the segment length
  std::uint32_t blockBytes = 0;    // the segment's block size
  std::uint32_t attempt = 0;       // systematic attempt, descriptor byte 28

  // Reads `kDescriptorBytes` bytes. Failure: "invalid Tessera descriptor: <result> (<code>)".
  static Descriptor parse(const std::uint8_t* bytes);
};

// Makes the blocks of one segment: ids 0 to K - 1 are the segment's own
// blocks, ids K and up its recovery blocks. Holds at most one codec handle.
class Encoder {
 public:
  Encoder() = default;
  ~Encoder() { reset(); }
  Encoder(Encoder&& other) noexcept;
  Encoder& operator=(Encoder&& other) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // An encoder over the whole segment `message` (which must stay readable
  // while it is used); writes its descriptor to `descriptorOut`
  // (`kDescriptorBytes`). Replaces the encoding of a handle already held,
  // reusing its memory where it is large enough, so that an encoder kept from
  // segment to segment faults in its block area once. Failures: "out of
  // memory in the Tessera encoder (reduce --threads or --segment)", otherwise
  // "Tessera encoder: <result> (<code>)"; the object then holds no handle.
  void create(const std::uint8_t* message, std::uint64_t messageBytes, std::uint32_t blockBytes,
              std::uint8_t* descriptorOut);

  // An encoder rebuilt from a stored descriptor, whose recovery blocks are byte
  // for byte those of the encoder that wrote it. `messageBytes` must be the
  // descriptor's message length, or nothing is made ("Tessera encoder
  // (descriptor): ..."); out of memory as in create().
  void createWithDescriptor(const std::uint8_t* message, std::uint64_t messageBytes,
                            const std::uint8_t* descriptor);

  // Writes block `blockId` into `out` and returns its length: the block size,
  // or the segment's remaining bytes for its last data block. Failure:
  // "Tessera encode of packet <id>: <result> (<code>)".
  std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out, std::uint32_t capacity);

  void reset() noexcept;
  bool holdsHandle() const noexcept { return handle_ != nullptr; }

 private:
  tessera_v2::Codec* handle_ = nullptr;
};

// Rebuilds one segment from any sufficient mix of its data and recovery blocks.
class Decoder {
 public:
  // A decoder for the segment `descriptor` (`kDescriptorBytes`) describes.
  // Failures: "out of memory in the Tessera decoder (reduce --threads)",
  // otherwise "Tessera decoder: <result> (<code>)".
  explicit Decoder(const std::uint8_t* descriptor);
  ~Decoder() { reset(); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Feeds one block with its real length. True once the segment can be
  // rebuilt, false while more blocks are needed. Failures: the out-of-memory
  // text of the constructor, otherwise "Tessera decode of packet <id>:
  // <result> (<code>) (inconsistent or corrupt packet set)".
  bool decode(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes);

  // Writes the whole segment into `out` and returns its length. Failure:
  // "Tessera recover: <result> (<code>)".
  std::uint64_t recover(std::uint8_t* out, std::uint64_t capacity);

  void reset() noexcept;

 private:
  tessera_v2::Codec* handle_ = nullptr;
};

}  // namespace dulo::wh
