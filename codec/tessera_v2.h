// The V2 codec's flat interface: a systematic fountain code over one message
// (a segment of 2 to 64000 blocks of one block size).
//
// An encoder handle is made from the whole message and hands out the block
// of any packet id: ids below the block count N are the message's own blocks
// (the last one may be short), ids from N on are recovery blocks. It also
// writes the 32-byte codec descriptor, from which a decoder handle, or a later
// encoder that must produce the same recovery blocks again, rebuilds the
// identical code. A decoder handle takes any sufficient mix of blocks and
// gives the message back.
//
// Start the library with tessera_init_(2) (codec/common/tessera.h) before any other
// call. Every function returns a result code and never throws; out-parameters
// are written exactly as each function's comment says. The functions keep no
// state of their own: distinct handles may be used on different threads at
// once, but one handle by one thread at a time (apart from what "One segment
// on several threads" below allows).
#pragma once

#include <cstdint>

namespace tessera_v2 {
class Codec;
// Bytes of a codec descriptor.
inline constexpr uint32_t kDescriptorBytes = 32;
}  // namespace tessera_v2

extern "C" {

enum TesseraV2Result_t : uint32_t {
    TesseraV2_Success = 0,
    TesseraV2_NeedMore = 1,               // the decoder needs more blocks
    TesseraV2_InvalidInput = 2,           // bad argument, handle role, length or contradicting block
    TesseraV2_BufferTooSmall = 3,         // the output buffer is shorter than the needed length
    TesseraV2_InvalidMagic = 4,           // the descriptor does not start with "WHV2"
    TesseraV2_UnsupportedVersion = 5,     // descriptor version other than 1
    TesseraV2_InvalidSize = 6,            // descriptor length or its size field is not 32
    TesseraV2_ReservedNonzero = 7,        // attempt above 255 (a reserved byte set)
    TesseraV2_UnsupportedProfile = 8,     // profile id not known
    TesseraV2_InvalidDimensions = 9,      // message length, block size or block count out of range
    TesseraV2_BadSeed = 10,               // the seeds give an unsolvable code
    TesseraV2_ExtraInsufficient = 11,     // the decoder is full without reaching a solution
    TesseraV2_Error = 12,                 // internal failure or contradicting data
    TesseraV2_OOM = 13,                   // out of memory
    TesseraV2_UnsupportedPlatform = 14,   // the GF(256) setup failed
};

// Host form of the 32-byte codec descriptor.
struct TesseraV2Profile_t {
    uint32_t size;          // 32
    uint32_t version;       // 1
    uint64_t profileId;     // one of the known profile ids
    uint64_t messageBytes;  // length of the message
    uint32_t blockBytes;    // block size, 1..2^31-1
    uint32_t attempt;       // systematic attempt, 0..255
};
static_assert(sizeof(TesseraV2Profile_t) == 32);

// The code's constant name ("TesseraV2_Success", ...; "Unknown" for any
// other value); never null.
const char* tessera_v2_result_string(TesseraV2Result_t code) noexcept;

// Encoder over the whole message with the default profile; writes its
// descriptor (profile id 0x4b295bbb47f4f9c9). *descriptorBytesOut = 32 and
// *handleOut = null as soon as those pointers pass their checks; nothing goes
// to descriptorOut on failure. The message must stay readable only during
// the call.
TesseraV2Result_t tessera_v2_encoder_create(const uint8_t* message, uint64_t messageBytes,
                                            int32_t blockBytes, uint8_t* descriptorOut,
                                            uint32_t descriptorCapacity,
                                            uint32_t* descriptorBytesOut,
                                            tessera_v2::Codec** handleOut) noexcept;

// Encoder rebuilt from a stored descriptor: the same recovery blocks as the
// encoder that wrote it. `message` must hold the descriptor's message bytes.
TesseraV2Result_t tessera_v2_encoder_create_profile(const uint8_t* message,
                                                    const uint8_t* descriptor,
                                                    uint32_t descriptorBytes,
                                                    tessera_v2::Codec** handleOut) noexcept;

// Like tessera_v2_encoder_create for a chosen profile id.
TesseraV2Result_t tessera_v2_encoder_create_profile_id(
    uint64_t profileId, const uint8_t* message, uint64_t messageBytes, int32_t blockBytes,
    uint8_t* descriptorOut, uint32_t descriptorCapacity, uint32_t* descriptorBytesOut,
    tessera_v2::Codec** handleOut) noexcept;

// Makes `handle`, an encoder handle, the encoder tessera_v2_encoder_create
// would make over `message` (the same descriptor, the same blocks), keeping
// the memory the handle holds where it is large enough: a caller that encodes
// message after message then faults in no fresh pages. The arguments after
// the handle are checked as by tessera_v2_encoder_create. A null handle or
// one that is not an encoder gives InvalidInput and is left alone; after any
// other failure the handle holds no encoding (encode gives InvalidInput)
// until a later recreate succeeds, and still has to be freed.
TesseraV2Result_t tessera_v2_encoder_recreate(tessera_v2::Codec* handle, const uint8_t* message,
                                              uint64_t messageBytes, int32_t blockBytes,
                                              uint8_t* descriptorOut,
                                              uint32_t descriptorCapacity,
                                              uint32_t* descriptorBytesOut) noexcept;

// The same for tessera_v2_encoder_create_profile: the encoder a stored
// descriptor describes, over the handle's memory.
TesseraV2Result_t tessera_v2_encoder_recreate_profile(tessera_v2::Codec* handle,
                                                      const uint8_t* message,
                                                      const uint8_t* descriptor,
                                                      uint32_t descriptorBytes) noexcept;

// Decoder for the message a descriptor describes; *handleOut = null first.
TesseraV2Result_t tessera_v2_decoder_create(const uint8_t* descriptor, uint32_t descriptorBytes,
                                            tessera_v2::Codec** handleOut) noexcept;

// Writes the block of one packet id. *outBytes = 0 first, then the block's
// length (the block size, or the last source block's remainder); a capacity
// below it gives BufferTooSmall with the needed length in *outBytes.
TesseraV2Result_t tessera_v2_encode(tessera_v2::Codec* handle, uint32_t packetId, uint8_t* out,
                                    uint32_t outCapacity, uint32_t* outBytes) noexcept;

// Feeds one received block with its real length. NeedMore (1) while more
// blocks are needed, Success (0) once the message can be rebuilt; blocks fed
// after that are checked against the solution.
TesseraV2Result_t tessera_v2_decode(tessera_v2::Codec* handle, uint32_t packetId,
                                    const uint8_t* data, uint32_t dataBytes) noexcept;

// Writes the whole message once decoding succeeded. *outBytes receives the
// message length; a null `out` is a size query (BufferTooSmall when the
// capacity is short, InvalidInput otherwise).
TesseraV2Result_t tessera_v2_recover(tessera_v2::Codec* handle, uint8_t* out,
                                     uint64_t outCapacity, uint64_t* outBytes) noexcept;

// Frees a handle made by one of the create functions; null is ignored.
void tessera_v2_free(tessera_v2::Codec* handle) noexcept;

// Parses and checks a descriptor. *profileOut is zeroed on every failure
// after the null check of profileOut itself.
TesseraV2Result_t tessera_v2_profile_deserialize(const uint8_t* bytes, uint32_t count,
                                                 TesseraV2Profile_t* profileOut) noexcept;

// Writes a host form as 32 descriptor bytes; *outBytes = 32 first.
TesseraV2Result_t tessera_v2_profile_serialize(const TesseraV2Profile_t* profile, uint8_t* out,
                                               uint32_t outCapacity, uint32_t* outBytes) noexcept;

// Success when the descriptor is acceptable; writes nothing.
TesseraV2Result_t tessera_v2_profile_validate(const uint8_t* bytes, uint32_t count) noexcept;

// --- Memory a handle's work takes ------------------------------------------
//
// The bytes the codec itself allocates at the peak of a handle's whole life
// (making it, solving, encoding or recovering), beyond the caller's own
// buffers (the message, received blocks a ranged decoder reads where they
// lie, output blocks), worked out from the sizes the codec allocates without
// allocating any. A segment of few large blocks takes far more than its own
// size: a solve holds about 70 blocks for a message of two.
// `rangeCount` 0 stands for the whole-block handle (tessera_v2_encoder_create
// and _recreate, tessera_v2_encoder_create_profile, tessera_v2_decoder_create
// fed N blocks and up to min(N, 32) more); n >= 1 for the ranged handle of n ranges
// (tessera_v2_range_count), all of them run at once. *bytesOut = 0 first (when
// it is not null); the dimensions, descriptor and range count are checked as
// by the functions the query stands for.
TesseraV2Result_t tessera_v2_encoder_footprint(uint64_t messageBytes, int32_t blockBytes,
                                               uint32_t rangeCount, uint64_t* bytesOut) noexcept;
TesseraV2Result_t tessera_v2_encoder_footprint_profile(const uint8_t* descriptor,
                                                       uint32_t descriptorBytes,
                                                       uint32_t rangeCount,
                                                       uint64_t* bytesOut) noexcept;
TesseraV2Result_t tessera_v2_decoder_footprint(const uint8_t* descriptor, uint32_t descriptorBytes,
                                               uint32_t rangeCount, uint64_t* bytesOut) noexcept;

// --- What a code can rebuild ----------------------------------------------
//
// Which blocks a packet combines follows from the descriptor alone, never
// from the data, so these answer before (or without) any block: nothing is
// read but the ids.

// Whether the blocks of `packetIds`, fed in this order to a decoder made from
// the descriptor (tessera_v2_decode, each with its bytes), let it rebuild the
// message: Success when they do, NeedMore when they do not. The answer is
// the verdict of the solve that decoder runs over them (it ignores a repeated
// id and holds at most N + 1024 distinct blocks), so a decode of consistent
// blocks ends exactly so. Descriptor errors as tessera_v2_decoder_create;
// InvalidInput for a null descriptor, or null ids with a count.
TesseraV2Result_t tessera_v2_blocks_decodable(const uint8_t* descriptor, uint32_t descriptorBytes,
                                              const uint32_t* packetIds, uint32_t count) noexcept;

// The descriptor of the code to encode a message with (through
// tessera_v2_encoder_create_profile) so that any `losses` of its first
// N + recoveryBlocks blocks, data or recovery, may be lost and the blocks
// left still rebuild it: the first systematic attempt, in the order the
// encoder tries them, whose code does so. When the code of
// tessera_v2_encoder_create does, that is its own descriptor. Every reader
// follows the attempt a descriptor names. BadSeed when no attempt of this
// block size does; InvalidDimensions as tessera_v2_encoder_create and for
// more than 16 blocks (every loss set is walked); InvalidInput for more than
// 16 recovery blocks or losses above them; *descriptorBytesOut = 32 first,
// BufferTooSmall for a short buffer. Certified profile only.
TesseraV2Result_t tessera_v2_descriptor_for_losses(uint64_t messageBytes, int32_t blockBytes,
                                                   uint32_t recoveryBlocks, uint32_t losses,
                                                   uint8_t* descriptorOut,
                                                   uint32_t descriptorCapacity,
                                                   uint32_t* descriptorBytesOut) noexcept;

// --- One segment on several threads ---------------------------------------
//
// Every block operation of the code works on each byte position of a block
// on its own (each little-endian 16-bit symbol for the mixed family), and
// which blocks are combined with what coefficient follows from the code's
// structure alone, never from the data. So a segment can be split into byte
// ranges of its blocks, and the encode or decode of each range computes
// bytes [lo, hi) of every block exactly as the whole-block calls do. The
// codec starts no thread: the caller runs the ranges on its own threads.
//
// The ranges of a handle are fixed when it is prepared: range i of a count
// covers [lo, hi) as tessera_v2_range_bounds says; every boundary is a
// multiple of 64 bytes (a cache line, and even) apart from the last end,
// which is the block size.
//
// Encoding one segment on T threads:
//   n = tessera_v2_range_count(blockBytes, T);
//   tessera_v2_encoder_prepare(message, messageBytes, blockBytes, n, &h);
//   optionally tessera_v2_encoder_keep_recovery(h, R) when only recovery
//     blocks K .. K + R - 1 will be asked for;
//   on T threads: tessera_v2_encoder_run_range(h, i) for every i < n, once each;
//   tessera_v2_encoder_finish(h, descriptor, 32, &descriptorBytes);
//   on T threads: tessera_v2_encode_range(h, id, i, block, capacity) for
//     every recovery id and every i, or tessera_v2_encode(h, id, ...) whole;
//   tessera_v2_free(h).
// The descriptor and every block equal those of tessera_v2_encoder_create
// and tessera_v2_encode byte for byte. tessera_v2_encoder_prepare_profile is
// the same for a stored descriptor (regenerating recovery blocks); its
// finish writes nothing (pass a null descriptor).
//
// Decoding one segment on T threads:
//   tessera_v2_decoder_prepare(descriptor, 32, n, &h);
//   tessera_v2_decoder_add(h, id, data, bytes) for each received block: the
//     block is used where it lies (no copy); adding and checking read none
//     of its bytes, which must be in place by the first run_range and stay
//     readable and unchanged until tessera_v2_free;
//   optionally tessera_v2_decoder_check(h): NeedMore while the blocks added
//     cannot rebuild the segment (add more and check again), Success when
//     they can; it does the structural part of the solve (peeling and
//     elimination order, decided by the ids alone), which the ranges then
//     reuse, so it costs nothing beyond what the first range would do;
//   on T threads: tessera_v2_decoder_run_range(h, i) for every i < n; when
//     they answer NeedMore (all alike), add more blocks and run every range
//     again;
//   on T threads: tessera_v2_recover_range(h, i, ids, idCount, segment,
//     capacity) writes only the named data blocks (all with ids = null), and
//     tessera_v2_encode_range(h, id, i, ...) gives any block, recovery
//     blocks included, without a second solve.
// The check looks at the ids alone, so a contradicting block set shows only
// as TesseraV2_Error from run_range. When the ranges answer NeedMore for a
// set that the classic decoder (tessera_v2_decode) accepts, which a solve
// over all blocks at once can do in rare shapes, use the classic decoder.
//
// Threads: prepare, add, check and finish belong to one thread at a time;
// run_range may run on several threads at once for distinct indices of one
// handle (each index exactly once; the first to start does the structural
// part of the solve once for every range, unless the decoder's check did,
// and the others wait for it, then work on their bytes alone); after
// finish (encoder) or after every run_range returned (decoder),
// encode_range, recover_range and tessera_v2_encode may run on any number
// of threads at once, as long as no two calls write the same bytes.

// The number of ranges blocks of `blockBytes` are split into when `wanted`
// threads should share them: at most `wanted`, at least 1, and no range
// narrower than 64 bytes. 0 for a block size of 0 or a wanted count of 0.
uint32_t tessera_v2_range_count(uint32_t blockBytes, uint32_t wanted) noexcept;

// Range `index` of `count` over blocks of `blockBytes`: [*lo, *hi).
// InvalidInput for a null pointer, a count above tessera_v2_range_count(
// blockBytes, count) or an index at or past count.
TesseraV2Result_t tessera_v2_range_bounds(uint32_t blockBytes, uint32_t count, uint32_t index,
                                          uint32_t* lo, uint32_t* hi) noexcept;

// An encoder over the whole message in `rangeCount` ranges (checked as
// tessera_v2_range_bounds does); the message must stay readable until
// finish returned. *handleOut = null first. Checks as
// tessera_v2_encoder_create; no block is computed yet.
TesseraV2Result_t tessera_v2_encoder_prepare(const uint8_t* message, uint64_t messageBytes,
                                             int32_t blockBytes, uint32_t rangeCount,
                                             tessera_v2::Codec** handleOut) noexcept;
// tessera_v2_encoder_prepare over a ranged encoder handle that was prepared
// before (finished or not): the next message, with the memory the handle's
// ranges already hold reused instead of bought again, and the structural
// solve too when the block count and size are those of the last message
// (the blocks are the same as a fresh handle's). Checked as prepare. A
// null handle or one that is not a ranged encoder gives InvalidInput and is
// left alone; after any other failure the handle holds no encoding (run,
// finish and encode give InvalidInput) until a later reprepare succeeds,
// and still has to be freed.
TesseraV2Result_t tessera_v2_encoder_reprepare(tessera_v2::Codec* handle, const uint8_t* message,
                                               uint64_t messageBytes, int32_t blockBytes,
                                               uint32_t rangeCount) noexcept;
TesseraV2Result_t tessera_v2_encoder_prepare_profile(const uint8_t* message,
                                                     const uint8_t* descriptor,
                                                     uint32_t descriptorBytes,
                                                     uint32_t rangeCount,
                                                     tessera_v2::Codec** handleOut) noexcept;

// After tessera_v2_encoder_prepare (or reprepare, or prepare_profile) and
// before any range runs: the ranges make recovery blocks K .. K + count - 1
// (K the message's block count) themselves while they run, a cache-sized
// slice of every block at a time, and keep only those blocks. After finish,
// tessera_v2_encode and tessera_v2_encode_range give exactly the blocks a
// handle without this call gives for those ids, and InvalidInput for every
// other id. The handle then holds the count's blocks and a small work area
// per range instead of every range's share of the intermediate blocks, and
// no block's bytes go through memory more than once per range (where the
// code allows it: a mixed-family handle's ranges keep their blocks as
// without the call, of which only those ids evaluate). A count of 0
// undoes it. Every prepare starts without it. InvalidInput for another
// handle, after a range ran, after finish, or when the ids would pass
// 2^32 - 1.
TesseraV2Result_t tessera_v2_encoder_keep_recovery(tessera_v2::Codec* handle,
                                                   uint32_t count) noexcept;

// Does the structural part of a prepared encoder's solve now, which the
// first run_range would do otherwise. It reads no message byte, so it may run
// on one thread while others still fill the message in; run_range must not
// start before it returned. Its failure is what every run_range answers.
TesseraV2Result_t tessera_v2_encoder_plan(tessera_v2::Codec* handle) noexcept;

// Solves range `index` of a prepared encoder or decoder. A second call for
// the same index (unless the decoder answered NeedMore and got more blocks
// since), or a call after finish, is InvalidInput. The decoder's ranges
// answer NeedMore when the blocks added are too few, Error when they
// contradict each other.
TesseraV2Result_t tessera_v2_encoder_run_range(tessera_v2::Codec* handle,
                                               uint32_t index) noexcept;
TesseraV2Result_t tessera_v2_decoder_run_range(tessera_v2::Codec* handle,
                                               uint32_t index) noexcept;

// After every range ran: the first failing range's result, else Success
// with the descriptor written (as tessera_v2_encoder_create writes it) and
// the handle ready to encode. A prepare_profile handle takes a null
// descriptor, capacity 0 and null descriptorBytesOut.
TesseraV2Result_t tessera_v2_encoder_finish(tessera_v2::Codec* handle, uint8_t* descriptorOut,
                                            uint32_t descriptorCapacity,
                                            uint32_t* descriptorBytesOut) noexcept;

// Writes bytes [lo, hi) of range `index` of the block of `packetId` to
// block + lo, within its real length (a short last data block). `block` is
// the whole block's buffer of `capacity` bytes, which must hold the block's
// length. Works on a finished encoder and on a decoder whose ranges all ran.
TesseraV2Result_t tessera_v2_encode_range(tessera_v2::Codec* handle, uint32_t packetId,
                                          uint32_t index, uint8_t* block,
                                          uint32_t capacity) noexcept;

// Gives back the block memory of range `index` of a ranged encoder or
// decoder, so that a crew can free a handle's memory together instead of one
// thread freeing it all. The range then counts as not run: the handle
// encodes, recovers and finishes nothing until it is prepared again (an
// encoder) or the range runs again (a decoder). Distinct ranges may be
// released on several threads at once, but never while another call on the
// handle runs. InvalidInput for another handle or an index past the count.
TesseraV2Result_t tessera_v2_release_range(tessera_v2::Codec* handle, uint32_t index) noexcept;

// A decoder in `rangeCount` ranges for the message a descriptor describes;
// *handleOut = null first.
TesseraV2Result_t tessera_v2_decoder_prepare(const uint8_t* descriptor, uint32_t descriptorBytes,
                                             uint32_t rangeCount,
                                             tessera_v2::Codec** handleOut) noexcept;

// Names one received block with its real length (the block size, or the
// last data block's remainder). A repeated id is InvalidInput. Only before
// the first run_range, or after ranges that answered NeedMore.
TesseraV2Result_t tessera_v2_decoder_add(tessera_v2::Codec* handle, uint32_t packetId,
                                         const uint8_t* data, uint32_t dataBytes) noexcept;

// Success when the blocks added so far can rebuild the segment, NeedMore
// when not; decided by the ids alone.
TesseraV2Result_t tessera_v2_decoder_check(tessera_v2::Codec* handle) noexcept;

// Writes bytes [lo, hi) of range `index` of each named data block (ids below
// the block count; null with count 0 means all of them) into the segment
// buffer `out` at its place (block id at id * blockBytes), never past the
// segment's length, which `outCapacity` must hold.
TesseraV2Result_t tessera_v2_recover_range(tessera_v2::Codec* handle, uint32_t index,
                                           const uint32_t* blockIds, uint32_t idCount,
                                           uint8_t* out, uint64_t outCapacity) noexcept;

}  // extern "C"
