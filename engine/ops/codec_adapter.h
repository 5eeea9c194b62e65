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

// The name of the GF(256) processor path the codec's arithmetic takes in this
// process ("avx2", "avx512+gfni", ...), as the processor detection chose it;
// never fails.
const char* gf256Implementation();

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

// What a segment's code can rebuild, from its structure alone: which blocks
// a recovery block combines does not depend on the data, so neither answer
// reads a byte of a block.

// The most data blocks a segment may have for codeSurvivingLosses(), which
// looks at every set of lost blocks.
constexpr std::uint32_t kLossCheckMaxBlocks = 16;

// The descriptor of the code to make a segment of `messageBytes` in blocks of
// `blockBytes` with, so that any `losses` of its blocks (data or recovery,
// among its data blocks and `recoveryBlocks` recovery blocks) may be lost and
// the rest still rebuilds it: the codec's own code when that one does, else
// the first other systematic attempt that does. Written to `descriptorOut`
// (`kDescriptorBytes`); false when no attempt of this block size does.
// Failures: the encoder's out-of-memory text, otherwise "Tessera loss check:
// <result> (<code>)".
bool codeSurvivingLosses(std::uint64_t messageBytes, std::uint32_t blockBytes,
                         std::uint32_t recoveryBlocks, std::uint32_t losses,
                         std::uint8_t* descriptorOut);

// Whether the blocks `ids`, fed in this order to a Decoder of `descriptor`,
// let it rebuild the segment: the verdict of the decoder's own solve over
// their ids. False also for a descriptor the decoder refuses. Failure: the
// decoder's out-of-memory text.
bool rebuilds(const std::uint8_t* descriptor, const std::uint32_t* ids, std::uint32_t count);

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
  // segment to segment faults in its block area once. Failures: OutOfMemory
  // "out of memory in the Tessera encoder (reduce --threads or --segment)",
  // otherwise "Tessera encoder: <result> (<code>)"; the object then holds no
  // handle.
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
  // Failures: OutOfMemory "out of memory in the Tessera decoder (reduce
  // --threads)", otherwise "Tessera decoder: <result> (<code>)".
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

// The bytes the codec's own work takes at its peak (codec/tessera_v2.h,
// "Memory a handle's work takes"), for planning before any of it is bought:
// an encoder over a segment of `segmentBytes` in blocks of `blockBytes`, and
// the encoder and the decoder a stored descriptor makes. `ranges` 0 stands
// for Encoder and Decoder, n >= 1 for RangedEncoder and RangedDecoder of n
// ranges, all run at once. 0 for a shape or descriptor the codec refuses,
// which the creator then reports in its own words.
std::uint64_t encoderFootprint(std::uint64_t segmentBytes, std::uint32_t blockBytes,
                               std::uint32_t ranges);
std::uint64_t encoderFootprint(const std::uint8_t* descriptor, std::uint32_t ranges);
std::uint64_t decoderFootprint(const std::uint8_t* descriptor, std::uint32_t ranges);

// Writes the descriptor (`kDescriptorBytes`) of the first attempt of the
// profile new containers carry for a segment of `segmentBytes` in blocks of
// `blockBytes`, as a stand-in for plans and tests that need a segment's
// descriptor without coding it; false for dimensions the codec refuses.
bool describeSegment(std::uint64_t segmentBytes, std::uint32_t blockBytes, std::uint8_t* out);

// One segment on several threads (codec/tessera_v2.h, "One segment on several
// threads"): the segment's blocks split into `ranges` byte ranges that the
// caller's workers run one each, with the bytes of Encoder and Decoder. The
// codec starts no thread; runRange may be called from several threads at once
// for distinct ranges, and once every range ran, encodeRange and recoverRange
// from any number of threads as long as no two write the same bytes.
// Everything else belongs to one thread. Failures throw the texts of Encoder
// and Decoder.

// How many ranges blocks of `blockBytes` split into for `wanted` workers
// (ranges are whole cache lines; at least 1).
std::uint32_t rangeCount(std::uint32_t blockBytes, std::uint32_t wanted);

class RangedEncoder {
 public:
  RangedEncoder() = default;
  ~RangedEncoder() { reset(); }
  RangedEncoder(const RangedEncoder&) = delete;
  RangedEncoder& operator=(const RangedEncoder&) = delete;

  // Prepares the encoder over the whole segment (readable until finish()),
  // as Encoder::create or, with a stored descriptor, createWithDescriptor.
  // prepare() over an earlier prepare() keeps the handle's block memory.
  void prepare(const std::uint8_t* message, std::uint64_t messageBytes, std::uint32_t blockBytes,
               std::uint32_t ranges);
  void prepareWithDescriptor(const std::uint8_t* message, std::uint64_t messageBytes,
                             const std::uint8_t* descriptor, std::uint32_t ranges);
  // Optional, after prepare() and before any range runs: the ranges make the
  // segment's recovery blocks K to K + count - 1 themselves while they run
  // and keep nothing else, so encode() and encodeRange() then answer those
  // ids alone (codec/tessera_v2.h, tessera_v2_encoder_keep_recovery).
  void keepRecovery(std::uint32_t count);
  // Optional, after prepare(): the structural part of the solve, which reads
  // no segment byte and so may run while other threads still read the
  // segment in. Its failure comes from runRange().
  void plan() noexcept;
  // Solves one range; every range exactly once.
  void runRange(std::uint32_t range);
  // After every range: writes the descriptor (prepare) or nothing (null, for
  // prepareWithDescriptor).
  void finish(std::uint8_t* descriptorOut);
  // Writes bytes of range `range` of block `blockId` into `block`, the whole
  // block's buffer of `capacity` bytes.
  void encodeRange(std::uint32_t blockId, std::uint32_t range, std::uint8_t* block,
                   std::uint32_t capacity);
  // After finish(): the whole block, as Encoder::encode writes it; any number
  // of threads at once for distinct outputs.
  std::uint32_t encode(std::uint32_t blockId, std::uint8_t* out, std::uint32_t capacity);
  // Gives back one range's block memory, on as many threads at once as there
  // are ranges, once nothing else uses the encoder; the handle encodes
  // nothing more until it is prepared again.
  void releaseRange(std::uint32_t range) noexcept;
  void reset() noexcept;

 private:
  tessera_v2::Codec* handle_ = nullptr;
};

class RangedDecoder {
 public:
  RangedDecoder(const std::uint8_t* descriptor, std::uint32_t ranges);
  ~RangedDecoder() { reset(); }
  RangedDecoder(const RangedDecoder&) = delete;
  RangedDecoder& operator=(const RangedDecoder&) = delete;

  // Names a received block where it lies: its bytes are first read by a
  // range and must from then on stay readable and unchanged until the
  // decoder is reset.
  void add(std::uint32_t blockId, const std::uint8_t* data, std::uint32_t bytes);
  // The check's structural work done now, its answer left to the ranges,
  // which give the same (an error included).
  void plan() noexcept;
  // True once the blocks added can rebuild the segment (ids alone decide).
  // Optional: it costs the structural part of a solve.
  bool check();
  // Solves one range: false when the blocks are too few (every range alike;
  // add more and run every range again).
  bool runRange(std::uint32_t range);
  // Writes range `range` of the named data blocks (all with a null list) into
  // the segment buffer `out` of `capacity` bytes, at their places.
  void recoverRange(std::uint32_t range, const std::uint32_t* blockIds, std::uint32_t count,
                    std::uint8_t* out, std::uint64_t capacity);
  // Any block, recovery blocks included, from the solution (no second solve).
  void encodeRange(std::uint32_t blockId, std::uint32_t range, std::uint8_t* block,
                   std::uint32_t capacity);
  // As RangedEncoder::releaseRange; a released range must run again before
  // the decoder recovers or encodes anything.
  void releaseRange(std::uint32_t range) noexcept;
  void reset() noexcept;

 private:
  tessera_v2::Codec* handle_ = nullptr;
};

}  // namespace dulo::wh
