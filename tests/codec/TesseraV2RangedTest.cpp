// One segment on several threads: the ranged encoder and decoder, run with 1
// to N ranges on N threads, give the descriptor, the blocks and the message
// of the one-thread calls byte for byte, for every coefficient family, odd
// block sizes and a short last block, on every processor path.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "codec/common/tessera.h"

namespace {

using flat_codec::Block;
using flat_codec::Handle;

// tessera_v2_encoder_prepare takes no profile id and yields this profile's descriptor. The other
// two are reached through a stored descriptor.
constexpr uint64_t kCertified = 0x4b295bbb47f4f9c9ULL;
constexpr uint64_t kMixed = 0xe161ce5d456f9bb7ULL;
constexpr uint64_t kMixedKind2 = 0x20a4f27a870612a2ULL;

// The message length is blockCount * blockBytes - shortBy, so shortBy has to stay below blockBytes
// or the message would have fewer blocks than stated.
struct Shape {
    uint64_t profileId;
    uint32_t blockCount;
    uint32_t blockBytes;
    uint32_t shortBy;  // bytes the last block lacks
};

// Later tests pick entries by index, and the first four must stay kCertified, because prepare and
// reprepare work on that profile alone. The mixed shapes have even block sizes, as that family
// refuses odd ones. The short ends go down to 1 byte (40 x 64 - 63) and 10 bytes (3 x 5000 -
// 4990).
const Shape kShapes[] = {
    {kCertified, 300, 1000, 0},   {kCertified, 257, 333, 100},  {kCertified, 40, 64, 63},
    {kCertified, 1200, 4099, 1},  {kMixed, 300, 1024, 0},       {kMixed, 500, 650, 322},
    {kMixedKind2, 200, 2050, 7},  {kCertified, 3, 5000, 4990},
};

// These are wishes: tessera_v2_range_count lowers them for small blocks. A block of 64 bytes gets
// a single range whichever of them is asked for.
const uint32_t kRangeCounts[] = {1, 2, 3, 5, 8, 15};

// Runs `body(i)` for i < count on `count` threads at once: none starts
// before all are there.
template <typename Body>
void OnThreads(uint32_t count, Body&& body) {
    // A gate of a mutex and a condition variable rather than std::latch:
    // the latch of the library the Windows build links can miss a wake-up.
    std::mutex gate;
    std::condition_variable opened;
    // Guarded by `gate`, like the wait below.
    uint32_t arrived = 0;
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The rest is captured by reference and stays alive until the joins at the end.
        threads.emplace_back([&, i] {
            {
                // The lock is dropped at the end of this scope, before the body. Held any longer,
                // it would make the bodies run one after another and the test would no longer
                // exercise ranges side by side.
                std::unique_lock<std::mutex> lock(gate);
                // The last thread to arrive opens the gate. With a count of 1 the first one is
                // also the last and does not wait.
                if (++arrived == count) {
                    opened.notify_all();
                } else {
                    // The predicate is tested under the lock, so a notification sent before this
                    // thread waits is not lost and a spurious wake-up does not let it through
                    // early.
                    opened.wait(lock, [&] { return arrived == count; });
                }
            }
            body(i);
        });
    }
    // Joining makes what the bodies wrote visible to the caller, which then compares it without a
    // lock.
    for (std::thread& thread : threads) thread.join();
}

// The reference result: a message with the descriptor and recovery blocks that the one-thread
// encoder gives for it.
struct Classic {
    std::vector<uint8_t> message;
    uint8_t descriptor[32];
    std::vector<Block> recovery;
};

Classic MakeClassic(const Shape& shape, uint64_t seed = 0) {
    Classic c;
    // Widened before the multiplication, so the product is formed in 64 bits. For 257 x 333 - 100
    // it gives 85481 bytes.
    const uint64_t bytes = uint64_t{shape.blockCount} * shape.blockBytes - shape.shortBy;
    // The same shape and seed give the same bytes on each run. A different `seed` gives another
    // message of the same shape, which the reprepare tests rely on.
    c.message = codec_test::RandomBytes(bytes, shape.blockCount * 7 + shape.blockBytes + seed);
    uint32_t descriptorBytes = 0;
    tessera_v2::Codec* handle = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(tessera_v2_encoder_create_profile_id(shape.profileId, c.message.data(), bytes,
                                                   static_cast<int32_t>(shape.blockBytes),
                                                   c.descriptor, 32, &descriptorBytes, &handle),
              TesseraV2_Success);
    Handle encoder(handle);
    // The ids follow on from the data blocks. With 300 blocks, 300 / 4 + 3 = 78 recovery blocks
    // take the ids 300 to 377.
    c.recovery = flat_codec::EncodeRange(encoder.get(), shape.blockCount, shape.blockCount / 4 + 3,
                                         shape.blockBytes);
    return c;
}

// The ranged encoder's recovery blocks, each range on its own thread.
std::vector<Block> RangedRecovery(tessera_v2::Codec* encoder, const Shape& shape, uint32_t ranges) {
    std::vector<Block> out;
    // Same ids, in the same order and number, as in MakeClassic, so the lists can be compared
    // entry by entry. The 0xA5 fill shows up in that comparison if a range leaves part of its
    // slice unwritten.
    for (uint32_t i = 0; i < shape.blockCount / 4 + 3; ++i) {
        out.push_back({shape.blockCount + i, std::vector<uint8_t>(shape.blockBytes, 0xA5)});
    }
    // Every thread goes through all blocks and passes the start and full size of the block, not of
    // its slice; the call finds the slice from `r`. The slices don't overlap, so the threads share
    // the buffers without a lock. Nothing may be added to `out` while they run, since that could
    // move the blocks.
    OnThreads(ranges, [&](uint32_t r) {
        for (Block& block : out) {
            EXPECT_EQ(tessera_v2_encode_range(encoder, block.id, r, block.bytes.data(),
                                              shape.blockBytes),
                      TesseraV2_Success);
        }
    });
    return out;
}

void ExpectSameBlocks(const std::vector<Block>& got, const std::vector<Block>& want,
                      const std::string& what) {
    // Fatal, because the loop indexes `want` by the length of `got`.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << what;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << what << ", block " << want[i].id;
    }
}

std::string Label(const Shape& shape, uint32_t ranges, const char* path) {
    return std::to_string(shape.blockCount) + " x " + std::to_string(shape.blockBytes) + " - " +
           std::to_string(shape.shortBy) + ", family " + std::to_string(shape.profileId) + ", " +
           std::to_string(ranges) + " ranges, " + path;
}

// Runs every range of a prepared encoder, each on its own thread, and
// finishes it: with `descriptorWanted` the descriptor must equal the
// classic one, else the finish writes none.
void RunAndFinish(tessera_v2::Codec* encoder, uint32_t ranges, const Classic& classic,
                  bool descriptorWanted, const std::string& what) {
    // The ranges must all have run before the finish, which otherwise answers TesseraV2_NeedMore.
    // OnThreads returns after the last one is done.
    OnThreads(ranges, [&](uint32_t r) {
        EXPECT_EQ(tessera_v2_encoder_run_range(encoder, r), TesseraV2_Success) << what;
    });
    // A handle prepared from a stored descriptor has nothing new to report, so the finish gets no
    // buffer.
    if (!descriptorWanted) {
        ASSERT_EQ(tessera_v2_encoder_finish(encoder, nullptr, 0, nullptr), TesseraV2_Success)
            << what;
        return;
    }
    uint8_t descriptor[32] = {};
    uint32_t descriptorBytes = 0;
    ASSERT_EQ(tessera_v2_encoder_finish(encoder, descriptor, 32, &descriptorBytes),
              TesseraV2_Success)
        << what;
    // Compared as vectors so that a failure prints the bytes.
    EXPECT_EQ(std::vector<uint8_t>(descriptor, descriptor + 32),
              std::vector<uint8_t>(classic.descriptor, classic.descriptor + 32))
        << what;
}

// The first message of `encoder` prepares a handle, every later one
// prepares that handle again.
void PrepareOrReprepare(Handle& encoder, const Classic& classic, uint32_t blockBytes,
                        uint32_t ranges, const std::string& what) {
    const auto bytes = static_cast<int32_t>(blockBytes);
    // An empty handle means no message has come yet. From then on the same codec object is kept,
    // which lets the tests see what its reused memory does.
    if (encoder.get() != nullptr) {
        ASSERT_EQ(tessera_v2_encoder_reprepare(encoder.get(), classic.message.data(),
                                               classic.message.size(), bytes, ranges),
                  TesseraV2_Success)
            << what;
        // Without this return the code below would prepare a second codec and replace the one
        // under test.
        return;
    }
    tessera_v2::Codec* handle = nullptr;
    ASSERT_EQ(tessera_v2_encoder_prepare(classic.message.data(), classic.message.size(), bytes,
                                         ranges, &handle),
              TesseraV2_Success)
        << what;
    // Takes ownership once the assertion above has passed, so `encoder` stays empty after a failed
    // prepare.
    encoder.reset(handle);
}

TEST(RangedCodec, BoundsAreAlignedAndCoverTheBlock) {
    // Sizes just below, at and just above multiples of 64, where the alignment and the last range
    // are easiest to get wrong.
    for (const uint32_t bytes : {1u, 63u, 64u, 65u, 1000u, 8192u, 8193u}) {
        // 200 is more than any of these sizes can hold. Even 8193 bytes have room for just 129
        // ranges that start on a multiple of 64.
        for (const uint32_t wanted : {1u, 2u, 3u, 7u, 15u, 200u}) {
            const uint32_t count = tessera_v2_range_count(bytes, wanted);
            ASSERT_GE(count, 1u);
            ASSERT_LE(count, wanted);
            // Carries the end of one range to the start of the next, so a gap or an overlap fails
            // at once. After the loop it must have reached the end of the block.
            uint32_t expectedLo = 0;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t lo = 0, hi = 0;
                ASSERT_EQ(tessera_v2_range_bounds(bytes, count, i, &lo, &hi), TesseraV2_Success);
                EXPECT_EQ(lo, expectedLo) << bytes << " " << count << " " << i;
                EXPECT_EQ(lo % 64, 0u);
                EXPECT_LT(lo, hi);
                // The last range may stop off the 64-byte grid, because the block does.
                EXPECT_TRUE(hi % 64 == 0 || hi == bytes);
                expectedLo = hi;
            }
            EXPECT_EQ(expectedLo, bytes) << bytes << " " << count;
            uint32_t lo = 0, hi = 0;
            // An index equal to the count is already outside.
            EXPECT_EQ(tessera_v2_range_bounds(bytes, count, count, &lo, &hi), TesseraV2_InvalidInput);
        }
    }
    // 100 bytes split into 0 to 64 and 64 to 100. A third range would have to start at 128.
    EXPECT_EQ(tessera_v2_range_count(100, 5), 2u) << "no range below 64 bytes";
    // Zero says that no split exists, for an empty block as for zero wanted ranges.
    EXPECT_EQ(tessera_v2_range_count(0, 5), 0u);
    EXPECT_EQ(tessera_v2_range_count(100, 0), 0u);
    uint32_t lo = 0, hi = 0;
    // The bounds call refuses a count that the block can't hold instead of returning an empty
    // range, so callers should take the count from tessera_v2_range_count first.
    EXPECT_EQ(tessera_v2_range_bounds(100, 3, 0, &lo, &hi), TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_range_bounds(100, 2, 0, nullptr, &hi), TesseraV2_InvalidInput);
}

// Runs body(shape, classic, ranges, label) for every shape at every range
// count, on every processor path.
template <typename Body>
void ForEveryShapeAndRangeCount(Body&& body) {
    // The reference is made inside the callback, so it is encoded on the same processor path as
    // the ranged result it is compared with.
    codec_test::ForEachProcessorPath([&](const char* path) {
        for (const Shape& shape : kShapes) {
            // One reference serves all range counts of a shape, since the split must not change
            // the result.
            const Classic classic = MakeClassic(shape);
            for (const uint32_t wanted : kRangeCounts) {
                const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, wanted);
                body(shape, classic, ranges, Label(shape, ranges, path));
            }
        }
    });
}

TEST(RangedCodec, EncoderMatchesOneThread) {
    // The library is initialised before the first codec call; a failure ends the test here.
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    // The callback is a lambda, so a fatal assertion in it leaves that one combination and the
    // remaining ones still run.
    ForEveryShapeAndRangeCount([&](const Shape& shape, const Classic& classic, uint32_t ranges,
                                   const std::string& what) {
        tessera_v2::Codec* handle = nullptr;
        // The default profile goes through prepare, the others through
        // their stored descriptor.
        if (shape.profileId == kCertified) {
            ASSERT_EQ(
                tessera_v2_encoder_prepare(classic.message.data(), classic.message.size(),
                                           static_cast<int32_t>(shape.blockBytes), ranges, &handle),
                TesseraV2_Success)
                << what;
        } else {
            // No message length is passed: the descriptor carries it, along with the block size
            // and the profile.
            ASSERT_EQ(tessera_v2_encoder_prepare_profile(classic.message.data(), classic.descriptor,
                                                         32, ranges, &handle),
                      TesseraV2_Success)
                << what;
        }
        Handle encoder(handle);
        RunAndFinish(encoder.get(), ranges, classic, shape.profileId == kCertified, what);
        ExpectSameBlocks(RangedRecovery(encoder.get(), shape, ranges), classic.recovery, what);
        // The whole-block call of a ranged encoder, data blocks too.
        const uint32_t last = shape.blockCount - 1;
        // The last data block comes back at its true length. For 257 x 333 - 100, block 256 starts
        // at byte 85248 and holds 233 bytes.
        const std::vector<uint8_t> tail =
            flat_codec::EncodeBlock(encoder.get(), last, shape.blockBytes);
        EXPECT_EQ(tail,
                  std::vector<uint8_t>(classic.message.begin() + uint64_t{last} * shape.blockBytes,
                                       classic.message.end()))
            << what;
        ExpectSameBlocks(
            flat_codec::EncodeRange(encoder.get(), shape.blockCount, 2, shape.blockBytes),
            {classic.recovery[0], classic.recovery[1]}, what);
    });
}

// One handle prepared again segment after segment, growing and shrinking in
// size and range count, encodes each as a fresh handle would: nothing of an
// earlier segment's blocks shows through the reused memory.
TEST(RangedCodec, ReprepareEncodesEachMessageAsAFreshHandle) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    codec_test::ForEachProcessorPath([&](const char* path) {
        // Declared outside both loops, so one codec goes through all shapes at all three range
        // counts. The block counts run 300, 257, 40, 1200, 3, and each change of size may uncover
        // leftovers of the message before.
        Handle encoder;
        for (const uint32_t wanted : {5u, 15u, 2u}) {
            for (const Shape& shape : kShapes) {
                // Reprepare takes no profile, so a mixed shape would be encoded as kCertified and
                // not match its reference.
                if (shape.profileId != kCertified) continue;
                const Classic classic = MakeClassic(shape);
                const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, wanted);
                const std::string what = Label(shape, ranges, path);
                PrepareOrReprepare(encoder, classic, shape.blockBytes, ranges, what);
                RunAndFinish(encoder.get(), ranges, classic, true, what);
                ExpectSameBlocks(RangedRecovery(encoder.get(), shape, ranges), classic.recovery,
                                 what);
            }
        }
    });
}

// Segments of one file share their block count and size, so a handle
// prepared again for such a message keeps the structural solve it recorded.
// Messages of that shape with other bytes, a shorter last block or other
// range counts encode as a fresh handle does, and so does a message of one
// block more or less, which needs a solve of its own.
TEST(RangedCodec, ReprepareOfTheSameShapeEncodesAsAFreshHandle) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    struct Step {
        Shape shape;
        uint32_t wanted;
    };
    // The first run changes one thing at a time: a last block of 1 byte, then more ranges, then
    // 301 blocks, then back to 300. The return checks that the solve made for 301 blocks is not
    // used for 300.
    const Step runs[][5] = {
        {{{kCertified, 300, 1000, 0}, 3},
         {{kCertified, 300, 1000, 999}, 3},
         {{kCertified, 300, 1000, 0}, 15},
         {{kCertified, 301, 1000, 0}, 5},
         {{kCertified, 300, 1000, 500}, 2}},
        {{{kCertified, 1200, 4099, 1}, 8},
         {{kCertified, 1200, 4099, 4098}, 8},
         {{kCertified, 1199, 4099, 0}, 8},
         {{kCertified, 1200, 4099, 0}, 1},
         {{kCertified, 1200, 4099, 70}, 15}},
    };
    codec_test::ForEachProcessorPath([&](const char* path) {
        for (const auto& run : runs) {
            // A fresh handle for each run, so the first step prepares and the next four prepare
            // again.
            Handle encoder;
            uint64_t seed = 0;
            for (const Step& step : run) {
                // The seed rises with each step, so equal shapes still have different bytes. If
                // the bytes were the same, blocks left over from the step before would pass as
                // correct.
                const Classic classic = MakeClassic(step.shape, ++seed);
                const uint32_t ranges = tessera_v2_range_count(step.shape.blockBytes, step.wanted);
                const std::string what =
                    Label(step.shape, ranges, path) + ", message " + std::to_string(seed);
                PrepareOrReprepare(encoder, classic, step.shape.blockBytes, ranges, what);
                RunAndFinish(encoder.get(), ranges, classic, true, what);
                ExpectSameBlocks(RangedRecovery(encoder.get(), step.shape, ranges),
                                 classic.recovery, what);
            }
        }
    });
}

// A failed reprepare leaves no encoding behind (the old blocks must never
// pass for the new message's); a later one works again. A handle of another
// kind is refused and left alone.
TEST(RangedCodec, FailedReprepareLeavesNoEncoding) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const Shape shape = kShapes[0];
    const Classic classic = MakeClassic(shape);
    const auto bytes = static_cast<int32_t>(shape.blockBytes);
    tessera_v2::Codec* handle = nullptr;
    ASSERT_EQ(tessera_v2_encoder_prepare(classic.message.data(), classic.message.size(), bytes, 2,
                                         &handle),
              TesseraV2_Success);
    Handle encoder(handle);
    // Brings the handle to the finished state first. The refusals below then prove that working
    // blocks were given up, not that there were none.
    RunAndFinish(encoder.get(), 2, classic, false, "first");

    struct Bad {
        const uint8_t* message;
        int32_t blockBytes;
        uint32_t ranges;
        TesseraV2Result_t expected;
    };
    // Each row has one bad argument. A block size of 0 fails as a dimension, the others as input.
    // A block of 1000 bytes holds at most 16 ranges, so 1000 are refused.
    const Bad bads[] = {
        {classic.message.data(), 0, 2, TesseraV2_InvalidDimensions},
        {nullptr, bytes, 2, TesseraV2_InvalidInput},
        {classic.message.data(), bytes, 0, TesseraV2_InvalidInput},
        {classic.message.data(), bytes, 1000, TesseraV2_InvalidInput},
    };
    std::vector<uint8_t> block(shape.blockBytes);
    uint32_t written = 0;
    // After each failure the handle is tried through both encode calls, a range run and a finish.
    // None may work, including those that would start a new solve, because no message is prepared.
    for (const Bad& bad : bads) {
        EXPECT_EQ(tessera_v2_encoder_reprepare(encoder.get(), bad.message, classic.message.size(),
                                               bad.blockBytes, bad.ranges),
                  bad.expected);
        EXPECT_EQ(tessera_v2_encode_range(encoder.get(), shape.blockCount, 0, block.data(),
                                          shape.blockBytes),
                  TesseraV2_InvalidInput);
        EXPECT_EQ(tessera_v2_encode(encoder.get(), shape.blockCount, block.data(),
                                    shape.blockBytes, &written),
                  TesseraV2_InvalidInput);
        EXPECT_EQ(tessera_v2_encoder_run_range(encoder.get(), 0), TesseraV2_InvalidInput);
        EXPECT_EQ(tessera_v2_encoder_finish(encoder.get(), nullptr, 0, nullptr),
                  TesseraV2_InvalidInput);
    }

    // Prepared with three ranges where the first encoding had two, so the recovery does not depend
    // on the old split.
    ASSERT_EQ(tessera_v2_encoder_reprepare(encoder.get(), classic.message.data(),
                                           classic.message.size(), bytes, 3),
              TesseraV2_Success);
    RunAndFinish(encoder.get(), 3, classic, false, "after a failure");
    ExpectSameBlocks(RangedRecovery(encoder.get(), shape, 3), classic.recovery, "after a failure");

    EXPECT_EQ(tessera_v2_encoder_reprepare(nullptr, classic.message.data(),
                                           classic.message.size(), bytes, 2),
              TesseraV2_InvalidInput);
    tessera_v2::Codec* plain = nullptr;
    uint32_t descriptorBytes = 0;
    uint8_t descriptor[32];
    ASSERT_EQ(tessera_v2_encoder_create(classic.message.data(), classic.message.size(), bytes,
                                        descriptor, 32, &descriptorBytes, &plain),
              TesseraV2_Success);
    // Owns `plain` until the end of the test, so the raw pointer stays valid in the calls below.
    Handle plainEncoder(plain);
    EXPECT_EQ(tessera_v2_encoder_reprepare(plain, classic.message.data(), classic.message.size(),
                                           bytes, 2),
              TesseraV2_InvalidInput);
    // Encodes after the refusal: unlike a failed reprepare of a ranged encoder, this one must not
    // cost the handle its blocks.
    EXPECT_EQ(flat_codec::EncodeBlock(plain, shape.blockCount, shape.blockBytes),
              classic.recovery[0].bytes)
        << "the plain encoder is left alone";
}

// Must agree with the count in MakeClassic and RangedRecovery. With fewer blocks kept, the later
// ids would be refused.
uint32_t ClassicRecoveryCount(const Shape& shape) { return shape.blockCount / 4 + 3; }

// Prepares (or prepares again) an encoder for the classic message through
// the call its profile takes, and asks for the classic recovery blocks.
// The default profile goes through prepare at even range counts, through
// its stored descriptor (a bound profile, as a repair regenerates its
// recovery blocks) at odd ones; the others always through their descriptor.
bool PreparedFromDescriptor(const Shape& shape, uint32_t ranges) {
    // A range count of 1 goes through the descriptor and 2 through prepare. The 64-byte shape has
    // one range at every wish, so it takes the descriptor each time.
    return shape.profileId != kCertified || ranges % 2 == 1;
}

void PrepareKeepingRecovery(Handle& encoder, const Shape& shape, const Classic& classic,
                            uint32_t ranges, const std::string& what) {
    if (!PreparedFromDescriptor(shape, ranges)) {
        PrepareOrReprepare(encoder, classic, shape.blockBytes, ranges, what);
    } else {
        tessera_v2::Codec* handle = nullptr;
        ASSERT_EQ(tessera_v2_encoder_prepare_profile(classic.message.data(), classic.descriptor, 32,
                                                     ranges, &handle),
                  TesseraV2_Success)
            << what;
        // The descriptor call makes a new codec, so whatever the handle held before is replaced
        // rather than prepared again.
        encoder.reset(handle);
    }
    // Comes after the prepare and before the first range runs; once a range has run, the call is
    // refused.
    ASSERT_EQ(tessera_v2_encoder_keep_recovery(encoder.get(), ClassicRecoveryCount(shape)),
              TesseraV2_Success)
        << what;
}

// Ranges that make their recovery blocks themselves, slice by slice, give
// the blocks of the one-thread encoder at every range count, for every
// family (the mixed one keeps its blocks instead), on every processor path;
// only the ids asked for evaluate.
TEST(RangedCodec, EncoderKeepingRecoveryMatchesOneThread) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    ForEveryShapeAndRangeCount([&](const Shape& shape, const Classic& classic, uint32_t ranges,
                                   const std::string& label) {
        const std::string what = label + ", kept recovery";
        Handle encoder;
        PrepareKeepingRecovery(encoder, shape, classic, ranges, what);
        // The descriptor is compared where the codec was prepared without one, and not asked for
        // otherwise.
        RunAndFinish(encoder.get(), ranges, classic, !PreparedFromDescriptor(shape, ranges), what);
        ExpectSameBlocks(RangedRecovery(encoder.get(), shape, ranges), classic.recovery, what);
        ExpectSameBlocks(flat_codec::EncodeRange(encoder.get(), shape.blockCount,
                                                 ClassicRecoveryCount(shape), shape.blockBytes),
                         classic.recovery, what + ", whole blocks");
        std::vector<uint8_t> block(shape.blockBytes);
        // The first and last data block and the first id after the kept ones. For 300 blocks, ids
        // 300 to 377 are kept and 378 is refused.
        const uint32_t others[] = {0, shape.blockCount - 1,
                                   shape.blockCount + ClassicRecoveryCount(shape)};
        for (const uint32_t id : others) {
            EXPECT_EQ(tessera_v2_encode_range(encoder.get(), id, 0, block.data(), shape.blockBytes),
                      TesseraV2_InvalidInput)
                << what << ", id " << id;
        }
    });
}

// One handle, segment after segment, in other shapes and range counts and
// with and without recovery kept: each encodes as a fresh handle.
TEST(RangedCodec, ReprepareKeepingRecoveryEncodesAsAFreshHandle) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    // Repeats kShapes[0] and kShapes[3] back to back, so the handle meets an unchanged shape with
    // other bytes as well as a changed one. Entry i goes with entry i of `wanted`.
    const Shape shapes[] = {kShapes[0], kShapes[0], kShapes[1], kShapes[3],
                            kShapes[3], kShapes[2], kShapes[0]};
    const uint32_t wanted[] = {3, 15, 2, 8, 1, 5, 15};
    Handle encoder;
    uint64_t seed = 0;
    for (size_t i = 0; i < std::size(shapes); ++i) {
        const Shape& shape = shapes[i];
        const Classic classic = MakeClassic(shape, ++seed);
        const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, wanted[i]);
        const std::string what = Label(shape, ranges, "again") + ", message " + std::to_string(i);
        PrepareOrReprepare(encoder, classic, shape.blockBytes, ranges, what);
        // Every third message keeps the intermediate blocks, as without the call.
        const uint32_t count = i % 3 == 2 ? 0 : ClassicRecoveryCount(shape);
        ASSERT_EQ(tessera_v2_encoder_keep_recovery(encoder.get(), count), TesseraV2_Success);
        RunAndFinish(encoder.get(), ranges, classic, true, what);
        // Recovery blocks must match in both modes, whether they were made during the range runs
        // or are computed now.
        ExpectSameBlocks(RangedRecovery(encoder.get(), shape, ranges), classic.recovery, what);
        // A data block can be encoded only while the intermediate blocks are there, so this shows
        // that the 0 took effect after messages that had kept recovery.
        if (count == 0) {
            EXPECT_EQ(flat_codec::EncodeBlock(encoder.get(), 0, shape.blockBytes),
                      std::vector<uint8_t>(classic.message.begin(),
                                           classic.message.begin() + shape.blockBytes))
                << what;
        }
    }
}

TEST(RangedCodec, KeepingRecoveryRefusesMisuse) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const Shape shape{kCertified, 100, 256, 10};
    const Classic classic = MakeClassic(shape);
    EXPECT_EQ(tessera_v2_encoder_keep_recovery(nullptr, 5), TesseraV2_InvalidInput);
    tessera_v2::Codec* plain = nullptr;
    uint32_t descriptorBytes = 0;
    uint8_t descriptor[32];
    ASSERT_EQ(tessera_v2_encoder_create(classic.message.data(), classic.message.size(), 256,
                                        descriptor, 32, &descriptorBytes, &plain),
              TesseraV2_Success);
    Handle plainEncoder(plain);
    EXPECT_EQ(tessera_v2_encoder_keep_recovery(plain, 5), TesseraV2_InvalidInput);

    tessera_v2::Codec* handle = nullptr;
    ASSERT_EQ(
        tessera_v2_encoder_prepare(classic.message.data(), classic.message.size(), 256, 2, &handle),
        TesseraV2_Success);
    Handle encoder(handle);
    // The block count plus the number of recovery blocks must fit in 32 bits. With 100 blocks,
    // UINT32_MAX - 99 adds up to 2^32 and is refused, and one less is accepted.
    EXPECT_EQ(tessera_v2_encoder_keep_recovery(encoder.get(), UINT32_MAX - 99),
              TesseraV2_InvalidInput)
        << "ids past 2^32 - 1";
    ASSERT_EQ(tessera_v2_encoder_keep_recovery(encoder.get(), UINT32_MAX - 100), TesseraV2_Success);
    // A later call replaces the count set before, as long as no range has run. Here it brings the
    // huge number down to 28.
    ASSERT_EQ(tessera_v2_encoder_keep_recovery(encoder.get(), ClassicRecoveryCount(shape)),
              TesseraV2_Success);
    // The first range run fixes the count, since a range makes its slices of the recovery blocks
    // while it runs.
    ASSERT_EQ(tessera_v2_encoder_run_range(encoder.get(), 0), TesseraV2_Success);
    EXPECT_EQ(tessera_v2_encoder_keep_recovery(encoder.get(), 3), TesseraV2_InvalidInput)
        << "a range ran";
    ASSERT_EQ(tessera_v2_encoder_run_range(encoder.get(), 1), TesseraV2_Success);
    ASSERT_EQ(tessera_v2_encoder_finish(encoder.get(), nullptr, 0, nullptr), TesseraV2_Success);
    EXPECT_EQ(tessera_v2_encoder_keep_recovery(encoder.get(), 3), TesseraV2_InvalidInput)
        << "finished";
    // The refused calls changed nothing: the 28 blocks asked for before the first range are still
    // there.
    ExpectSameBlocks(RangedRecovery(encoder.get(), shape, 2), classic.recovery, "kept");

    // Released ranges give up the kept blocks too, until solved again.
    OnThreads(2, [&](uint32_t r) {
        EXPECT_EQ(tessera_v2_release_range(encoder.get(), r), TesseraV2_Success);
    });
    std::vector<uint8_t> block(shape.blockBytes);
    EXPECT_EQ(tessera_v2_encode_range(encoder.get(), shape.blockCount, 0, block.data(), 256),
              TesseraV2_InvalidInput);
}

// Drops every fifth data block and makes up for them with recovery blocks.
struct Received {
    std::vector<Block> blocks;
    std::vector<uint32_t> lost;
};

// Loses ids 1, 6, 11 and so on. Of 300 blocks that is 60, against 78 recovery blocks, so more than
// enough remain to solve.
Received LoseSome(const Classic& classic, const Shape& shape) {
    Received r;
    for (uint32_t id = 0; id < shape.blockCount; ++id) {
        if (id % 5 == 1) {
            r.lost.push_back(id);
            continue;
        }
        const uint64_t begin = uint64_t{id} * shape.blockBytes;
        // Stops at the end of the message, so a short last block keeps its true length. The
        // decoder refuses any other length for it.
        const uint64_t end = std::min<uint64_t>(begin + shape.blockBytes, classic.message.size());
        r.blocks.push_back(
            {id, std::vector<uint8_t>(classic.message.begin() + begin, classic.message.begin() + end)});
    }
    // Recovery blocks come after all data blocks. Later tests count on this order when they stop
    // at an index or alter the last entry.
    for (const Block& block : classic.recovery) r.blocks.push_back(block);
    return r;
}

// A ranged decoder of `ranges` ranges that holds every received block and
// passed its check.
Handle CheckedDecoder(const Classic& classic, const Received& received, uint32_t ranges) {
    tessera_v2::Codec* handle = nullptr;
    // Failures are recorded without stopping, as the function returns a handle. Callers therefore
    // test HasFailure before they use it.
    EXPECT_EQ(tessera_v2_decoder_prepare(classic.descriptor, 32, ranges, &handle),
              TesseraV2_Success);
    Handle decoder(handle);
    for (const Block& block : received.blocks) {
        // The decoder gets the address of the bytes and reads them when its ranges run, so
        // `received` must outlive the returned handle and stay in place.
        EXPECT_EQ(tessera_v2_decoder_add(decoder.get(), block.id, block.bytes.data(),
                                         static_cast<uint32_t>(block.bytes.size())),
                  TesseraV2_Success);
    }
    EXPECT_EQ(tessera_v2_decoder_check(decoder.get()), TesseraV2_Success);
    return decoder;
}

TEST(RangedCodec, DecoderMatchesOneThread) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    codec_test::ForEachProcessorPath([&](const char* path) {
        for (const Shape& shape : kShapes) {
            const Classic classic = MakeClassic(shape);
            const Received received = LoseSome(classic, shape);
            for (const uint32_t wanted : kRangeCounts) {
                const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, wanted);
                const std::string what = Label(shape, ranges, path);
                Handle decoder = CheckedDecoder(classic, received, ranges);
                ASSERT_FALSE(HasFailure()) << what;
                OnThreads(ranges, [&](uint32_t r) {
                    EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), r), TesseraV2_Success);
                });
                // Only the lost blocks are written into a buffer that holds the
                // received ones already; then all of them into a blank one.
                std::vector<uint8_t> partial = classic.message;
                // Overwrites the lost blocks, so they can match the message only if the decoder
                // wrote them.
                for (const uint32_t id : received.lost) {
                    const uint64_t begin = uint64_t{id} * shape.blockBytes;
                    const uint64_t end = std::min<uint64_t>(begin + shape.blockBytes, partial.size());
                    std::fill(partial.begin() + begin, partial.begin() + end, 0xEE);
                }
                std::vector<uint8_t> whole(classic.message.size(), 0x11);
                // Each thread recovers its slice twice, first of the listed blocks and then, with
                // a null list, of the whole message. The slices are disjoint, so both buffers are
                // shared without a lock.
                OnThreads(ranges, [&](uint32_t r) {
                    EXPECT_EQ(tessera_v2_recover_range(decoder.get(), r, received.lost.data(),
                                                       static_cast<uint32_t>(received.lost.size()),
                                                       partial.data(), partial.size()),
                              TesseraV2_Success);
                    EXPECT_EQ(tessera_v2_recover_range(decoder.get(), r, nullptr, 0, whole.data(),
                                                       whole.size()),
                              TesseraV2_Success);
                });
                // Compares the received blocks as well, which shows that blocks not listed were
                // left as they were.
                EXPECT_EQ(partial, classic.message) << what;
                EXPECT_EQ(whole, classic.message) << what;
                // Recovery blocks come from the decoder's solution directly.
                ExpectSameBlocks(RangedRecovery(decoder.get(), shape, ranges), classic.recovery,
                                 what);
            }
        }
    });
}

// Adding and checking read no block's bytes: a caller may name blocks where
// they will lie, check (the solve's structural part) while it reads them in,
// and run the ranges after. Blocks that held other bytes at the check give
// the message all the same.
TEST(RangedCodec, BlocksMayBeReadInAfterTheCheck) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    for (const Shape& shape : kShapes) {
        const Classic classic = MakeClassic(shape);
        const Received received = LoseSome(classic, shape);
        for (const uint32_t wanted : {1u, 4u}) {
            const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, wanted);
            const std::string what = Label(shape, ranges, "current");
            // Stands for memory that is still to be filled: right in length, wrong in content.
            std::vector<std::vector<uint8_t>> places;
            for (const Block& block : received.blocks)
                places.emplace_back(block.bytes.size(), 0xEE);
            tessera_v2::Codec* handle = nullptr;
            ASSERT_EQ(tessera_v2_decoder_prepare(classic.descriptor, 32, ranges, &handle),
                      TesseraV2_Success);
            Handle decoder(handle);
            for (size_t i = 0; i < places.size(); ++i) {
                ASSERT_EQ(
                    tessera_v2_decoder_add(decoder.get(), received.blocks[i].id, places[i].data(),
                                           static_cast<uint32_t>(places[i].size())),
                    TesseraV2_Success);
            }
            // Passes on the ids and lengths alone, with 0xEE in every block.
            ASSERT_EQ(tessera_v2_decoder_check(decoder.get()), TesseraV2_Success) << what;
            // The decoder holds the addresses from the add calls, so the bytes must arrive in the
            // same storage. Equal lengths let the assignment keep each vector's buffer; a place
            // that moved would leave the decoder reading old memory.
            for (size_t i = 0; i < places.size(); ++i) places[i] = received.blocks[i].bytes;
            OnThreads(ranges, [&](uint32_t r) {
                EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), r), TesseraV2_Success);
            });
            std::vector<uint8_t> whole(classic.message.size(), 0x11);
            OnThreads(ranges, [&](uint32_t r) {
                EXPECT_EQ(tessera_v2_recover_range(decoder.get(), r, nullptr, 0, whole.data(),
                                                   whole.size()),
                          TesseraV2_Success);
            });
            EXPECT_EQ(whole, classic.message) << what;
        }
    }
}

// The first range to arrive records the schedule that every other replays:
// fifteen ranges started at once on one handle, again and again, always
// give the one-thread bytes, and a decoder whose blocks were too few
// records again after more came.
TEST(RangedCodec, RangesStartedTogetherShareOneSchedule) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    // 1024 * 15 / 16 is 960, or fifteen times 64, so each of the fifteen ranges gets 64 bytes. It
    // is also even, as the mixed family needs.
    const Shape shape{kMixed, 400, 1024 * 15 / 16, 0};
    const Classic classic = MakeClassic(shape);
    const Received received = LoseSome(classic, shape);
    const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, 15);
    ASSERT_EQ(ranges, 15u);
    // Which range arrives first is a matter of timing, so the race is run several times. Each
    // round makes new handles, so there is no schedule yet when the threads start.
    for (int round = 0; round < 8; ++round) {
        tessera_v2::Codec* handle = nullptr;
        ASSERT_EQ(tessera_v2_encoder_prepare_profile(classic.message.data(), classic.descriptor, 32,
                                                     ranges, &handle),
                  TesseraV2_Success);
        Handle encoder(handle);
        OnThreads(ranges, [&](uint32_t r) {
            EXPECT_EQ(tessera_v2_encoder_run_range(encoder.get(), r), TesseraV2_Success);
        });
        ASSERT_EQ(tessera_v2_encoder_finish(encoder.get(), nullptr, 0, nullptr), TesseraV2_Success);
        ExpectSameBlocks(RangedRecovery(encoder.get(), shape, ranges), classic.recovery,
                         "encoder, round " + std::to_string(round));

        // `handle` can be reused here because `encoder` already owns the codec it pointed to.
        ASSERT_EQ(tessera_v2_decoder_prepare(classic.descriptor, 32, ranges, &handle),
                  TesseraV2_Success);
        Handle decoder(handle);
        // One block less than the segment has first: too few, every range
        // alike.
        const size_t early = shape.blockCount - 1;
        for (size_t i = 0; i < received.blocks.size(); ++i) {
            // At index 399 the blocks 0 to 398 of the list are in, one less than the 400 needed.
            // No check is made first, so the ranges themselves have to find out.
            if (i == early) {
                OnThreads(ranges, [&](uint32_t r) {
                    EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), r), TesseraV2_NeedMore);
                });
            }
            const Block& block = received.blocks[i];
            ASSERT_EQ(tessera_v2_decoder_add(decoder.get(), block.id, block.bytes.data(),
                                             static_cast<uint32_t>(block.bytes.size())),
                      TesseraV2_Success);
        }
        // The second run on this decoder. A schedule left over from the failed run would lack the
        // blocks added since.
        OnThreads(ranges, [&](uint32_t r) {
            EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), r), TesseraV2_Success);
        });
        std::vector<uint8_t> whole(classic.message.size(), 0x5A);
        OnThreads(ranges, [&](uint32_t r) {
            EXPECT_EQ(
                tessera_v2_recover_range(decoder.get(), r, nullptr, 0, whole.data(), whole.size()),
                TesseraV2_Success);
        });
        EXPECT_EQ(whole, classic.message) << "decoder, round " << round;
    }
}

TEST(RangedCodec, RecoversOnlyTheNamedBlocks) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const Shape shape{kCertified, 300, 1000, 0};
    const Classic classic = MakeClassic(shape);
    const Received received = LoseSome(classic, shape);
    Handle decoder = CheckedDecoder(classic, received, 2);
    ASSERT_FALSE(HasFailure());
    // Ranges may also run one after another on a single thread; none waits for another.
    for (uint32_t r = 0; r < 2; ++r) {
        ASSERT_EQ(tessera_v2_decoder_run_range(decoder.get(), r), TesseraV2_Success);
    }
    std::vector<uint8_t> out(classic.message.size(), 0x33);
    // Neither id was lost, since both leave 4 when divided by 5. The call writes the blocks that
    // are named, whether they were received or not.
    const uint32_t wanted[] = {4, 299};
    // Each call fills its own slice of the named blocks, so both ranges are needed before a block
    // is whole.
    for (uint32_t r = 0; r < 2; ++r) {
        ASSERT_EQ(tessera_v2_recover_range(decoder.get(), r, wanted, 2, out.data(), out.size()),
                  TesseraV2_Success);
    }
    for (uint32_t id = 0; id < shape.blockCount; ++id) {
        const bool named = id == 4 || id == 299;
        const auto begin = out.begin() + uint64_t{id} * shape.blockBytes;
        const std::vector<uint8_t> got(begin, begin + shape.blockBytes);
        if (named) {
            EXPECT_EQ(got, std::vector<uint8_t>(classic.message.begin() + (begin - out.begin()),
                                                classic.message.begin() + (begin - out.begin()) +
                                                    shape.blockBytes))
                << id;
        } else {
            // The 0x33 fill has to survive in every block that was not named.
            EXPECT_EQ(got, std::vector<uint8_t>(shape.blockBytes, 0x33)) << id << " was written";
        }
    }
    // 300 is the first recovery id, not a part of the message, and so has no place in the buffer.
    const uint32_t outside[] = {300};
    EXPECT_EQ(tessera_v2_recover_range(decoder.get(), 0, outside, 1, out.data(), out.size()),
              TesseraV2_InvalidInput);
}

TEST(RangedCodec, RefusesMisuse) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const Shape shape{kCertified, 100, 256, 10};
    const Classic classic = MakeClassic(shape);
    tessera_v2::Codec* handle = nullptr;
    EXPECT_EQ(tessera_v2_encoder_prepare(classic.message.data(), classic.message.size(), 256, 5,
                                         &handle),
              TesseraV2_InvalidInput)
        << "256 bytes hold only four ranges";
    // A refused prepare leaves no handle behind that the caller would have to free.
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(tessera_v2_encoder_prepare(classic.message.data(), classic.message.size(), 256, 2,
                                         &handle),
              TesseraV2_Success);
    Handle encoder(handle);
    uint8_t block[256];
    uint8_t descriptor[32];
    uint32_t descriptorBytes = 0;
    EXPECT_EQ(tessera_v2_encode_range(encoder.get(), 100, 0, block, 256), TesseraV2_InvalidInput)
        << "not finished";
    // With two ranges the valid indices are 0 and 1.
    EXPECT_EQ(tessera_v2_encoder_run_range(encoder.get(), 2), TesseraV2_InvalidInput);
    ASSERT_EQ(tessera_v2_encoder_run_range(encoder.get(), 0), TesseraV2_Success);
    // Each range runs once per prepared message.
    EXPECT_EQ(tessera_v2_encoder_run_range(encoder.get(), 0), TesseraV2_InvalidInput) << "twice";
    EXPECT_EQ(tessera_v2_encoder_finish(encoder.get(), descriptor, 32, &descriptorBytes),
              TesseraV2_NeedMore)
        << "a range has not run";
    ASSERT_EQ(tessera_v2_encoder_run_range(encoder.get(), 1), TesseraV2_Success);
    // A buffer one byte short fails without using up the finish, which succeeds on the next call.
    EXPECT_EQ(tessera_v2_encoder_finish(encoder.get(), descriptor, 31, &descriptorBytes),
              TesseraV2_BufferTooSmall);
    ASSERT_EQ(tessera_v2_encoder_finish(encoder.get(), descriptor, 32, &descriptorBytes),
              TesseraV2_Success);
    // The capacity is checked against the whole block, although a range writes just its slice.
    EXPECT_EQ(tessera_v2_encode_range(encoder.get(), 100, 0, block, 255), TesseraV2_BufferTooSmall);
    // Decoder calls refuse an encoder's handle, even a finished one.
    EXPECT_EQ(tessera_v2_decode(encoder.get(), 0, block, 256), TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_decoder_add(encoder.get(), 0, block, 256), TesseraV2_InvalidInput);

    ASSERT_EQ(tessera_v2_decoder_prepare(classic.descriptor, 32, 2, &handle), TesseraV2_Success);
    Handle decoder(handle);
    const uint8_t* data = classic.message.data();
    EXPECT_EQ(tessera_v2_decoder_add(decoder.get(), 0, data, 255), TesseraV2_InvalidInput)
        << "wrong length";
    EXPECT_EQ(tessera_v2_decoder_add(decoder.get(), 99, data, 256), TesseraV2_InvalidInput)
        << "the last block is 246 bytes";
    // Adds blocks 0 to 98, each 256 bytes long, and leaves out the short last one.
    for (uint32_t id = 0; id + 1 < shape.blockCount; ++id) {
        ASSERT_EQ(tessera_v2_decoder_add(decoder.get(), id, data + id * 256, 256), TesseraV2_Success);
    }
    EXPECT_EQ(tessera_v2_decoder_add(decoder.get(), 3, data + 3 * 256, 256), TesseraV2_InvalidInput)
        << "repeated";
    // 99 blocks for 100 unknowns. This is an answer rather than a failure, and the decoder goes on
    // taking blocks.
    EXPECT_EQ(tessera_v2_decoder_check(decoder.get()), TesseraV2_NeedMore);
    // Without the check, the ranges tell the same; more blocks may follow.
    EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), 0), TesseraV2_NeedMore);
    // With no block added since, running the same range again is misuse rather than another
    // NeedMore.
    EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), 0), TesseraV2_InvalidInput) << "twice";
    const Block& extra = classic.recovery[0];
    // The hundredth block. It also lets range 0 run again.
    ASSERT_EQ(tessera_v2_decoder_add(decoder.get(), extra.id, extra.bytes.data(), 256),
              TesseraV2_Success);
    ASSERT_EQ(tessera_v2_decoder_check(decoder.get()), TesseraV2_Success);
    std::vector<uint8_t> out(classic.message.size());
    ASSERT_EQ(tessera_v2_decoder_run_range(decoder.get(), 0), TesseraV2_Success) << "again";
    // Range 0 has solved its slice, yet nothing is recovered until range 1 has run too.
    EXPECT_EQ(tessera_v2_recover_range(decoder.get(), 0, nullptr, 0, out.data(), out.size()),
              TesseraV2_InvalidInput)
        << "range 1 not run";
    // Once a range has solved with a set of blocks, the set is closed, so that the other ranges
    // work from the same one.
    EXPECT_EQ(tessera_v2_decoder_add(decoder.get(), extra.id + 1, extra.bytes.data(), 256),
              TesseraV2_InvalidInput)
        << "a range has solved";
    ASSERT_EQ(tessera_v2_decoder_run_range(decoder.get(), 1), TesseraV2_Success);
    EXPECT_EQ(tessera_v2_recover_range(decoder.get(), 0, nullptr, 0, out.data(), out.size()),
              TesseraV2_Success);
    EXPECT_EQ(tessera_v2_recover(decoder.get(), out.data(), out.size(), nullptr),
              TesseraV2_InvalidInput);
}

// The plan reads no message byte: made on one thread while another thread
// writes the message in (over other bytes), it gives the blocks of a fresh
// handle, for a new shape and for one whose plan the handle keeps.
TEST(RangedCodec, PlanMayBeMadeWhileTheMessageIsReadIn) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    // The second entry makes a plan for a new shape on a used handle, the third has the shape of
    // the second and can keep its plan.
    const Shape shapes[] = {kShapes[1], kShapes[3], kShapes[3]};
    Handle encoder;
    uint64_t seed = 0;
    for (const Shape& shape : shapes) {
        const Classic classic = MakeClassic(shape, ++seed);
        const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, 5);
        const std::string what = Label(shape, ranges, "plan first");
        std::vector<uint8_t> message(classic.message.size(), 0xEE);
        const auto bytes = static_cast<int32_t>(shape.blockBytes);
        // Written out here because the codec must be given `message`, whose bytes are still 0xEE,
        // and not the finished bytes of the reference.
        if (encoder.get() == nullptr) {
            tessera_v2::Codec* handle = nullptr;
            ASSERT_EQ(
                tessera_v2_encoder_prepare(message.data(), message.size(), bytes, ranges, &handle),
                TesseraV2_Success);
            encoder.reset(handle);
        } else {
            ASSERT_EQ(tessera_v2_encoder_reprepare(encoder.get(), message.data(), message.size(),
                                                   bytes, ranges),
                      TesseraV2_Success);
        }
        OnThreads(2, [&](uint32_t i) {
            if (i == 0) {
                EXPECT_EQ(tessera_v2_encoder_plan(encoder.get()), TesseraV2_Success) << what;
            } else {
                // Copies into the storage whose address the codec was given. OnThreads joins
                // before it returns, so the copy is complete when the ranges start to read.
                std::memcpy(message.data(), classic.message.data(), message.size());
            }
        });
        RunAndFinish(encoder.get(), ranges, classic, true, what);
        ExpectSameBlocks(RangedRecovery(encoder.get(), shape, ranges), classic.recovery, what);
        // The plan belongs before the ranges; a finished encoder refuses it until prepared again.
        EXPECT_EQ(tessera_v2_encoder_plan(encoder.get()), TesseraV2_InvalidInput) << "after finish";
    }
    EXPECT_EQ(tessera_v2_encoder_plan(nullptr), TesseraV2_InvalidInput);
}

// Released ranges, freed on threads of their own, leave a handle that
// encodes and recovers nothing until its ranges are solved again; then it
// gives the same blocks as before.
TEST(RangedCodec, ReleasedRangesEvaluateNothingUntilSolvedAgain) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const Shape shape = kShapes[3];
    const Classic classic = MakeClassic(shape);
    const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, 8);
    const std::string what = Label(shape, ranges, "released");
    std::vector<uint8_t> block(shape.blockBytes);
    const auto bytes = static_cast<int32_t>(shape.blockBytes);

    tessera_v2::Codec* handle = nullptr;
    ASSERT_EQ(tessera_v2_encoder_prepare(classic.message.data(), classic.message.size(), bytes,
                                         ranges, &handle),
              TesseraV2_Success);
    Handle encoder(handle);
    RunAndFinish(encoder.get(), ranges, classic, true, what);
    OnThreads(ranges, [&](uint32_t r) {
        EXPECT_EQ(tessera_v2_release_range(encoder.get(), r), TesseraV2_Success);
    });
    // Indices run from 0 to `ranges` - 1.
    EXPECT_EQ(tessera_v2_release_range(encoder.get(), ranges), TesseraV2_InvalidInput);
    EXPECT_EQ(
        tessera_v2_encode_range(encoder.get(), shape.blockCount, 0, block.data(), shape.blockBytes),
        TesseraV2_InvalidInput);
    uint32_t written = 0;
    // Asks just that the whole-block call fails, without fixing the code it fails with.
    EXPECT_NE(tessera_v2_encode(encoder.get(), shape.blockCount, block.data(), shape.blockBytes,
                                &written),
              TesseraV2_Success);
    // An encoder has to be prepared again before its ranges can run once more. The decoder below
    // runs its released ranges again without any such call.
    ASSERT_EQ(tessera_v2_encoder_reprepare(encoder.get(), classic.message.data(),
                                           classic.message.size(), bytes, ranges),
              TesseraV2_Success);
    RunAndFinish(encoder.get(), ranges, classic, true, what);
    ExpectSameBlocks(RangedRecovery(encoder.get(), shape, ranges), classic.recovery, what);

    const Received received = LoseSome(classic, shape);
    Handle decoder = CheckedDecoder(classic, received, ranges);
    ASSERT_FALSE(HasFailure());
    std::vector<uint8_t> out(classic.message.size());
    // The second round solves from the blocks added at the start, with no further add or check, so
    // `received` must still be alive.
    for (int round = 0; round < 2; ++round) {
        OnThreads(ranges, [&](uint32_t r) {
            EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), r), TesseraV2_Success);
        });
        // Cleared so that the message recovered in the first round can't pass for the second.
        std::fill(out.begin(), out.end(), 0);
        for (uint32_t r = 0; r < ranges; ++r) {
            ASSERT_EQ(
                tessera_v2_recover_range(decoder.get(), r, nullptr, 0, out.data(), out.size()),
                TesseraV2_Success);
        }
        EXPECT_EQ(out, classic.message) << what << ", round " << round;
        OnThreads(ranges, [&](uint32_t r) {
            EXPECT_EQ(tessera_v2_release_range(decoder.get(), r), TesseraV2_Success);
        });
        EXPECT_EQ(tessera_v2_recover_range(decoder.get(), 0, nullptr, 0, out.data(), out.size()),
                  TesseraV2_InvalidInput);
    }
    EXPECT_EQ(tessera_v2_release_range(nullptr, 0), TesseraV2_InvalidInput);
}

TEST(RangedCodec, ContradictingBlocksFailInTheRange) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const Shape shape{kCertified, 200, 512, 0};
    // 160 data blocks and 53 recovery blocks are received for 200 unknowns. The 13 to spare are
    // what a wrong byte can contradict.
    const Classic classic = MakeClassic(shape);
    Received received = LoseSome(classic, shape);
    received.blocks.back().bytes[300] ^= 1;  // byte 300 lies in the second range
    // The check still passes with the altered byte, because it looks at ids and lengths and not at
    // contents.
    Handle decoder = CheckedDecoder(classic, received, 2);
    ASSERT_FALSE(HasFailure());
    // The ranges solve separate bytes, so the first one does not notice the change in the second.
    EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), 0), TesseraV2_Success);
    EXPECT_EQ(tessera_v2_decoder_run_range(decoder.get(), 1), TesseraV2_Error);
    uint8_t block[512];
    // One failed range makes the whole decoder refuse to encode, including the slice that was
    // solved.
    EXPECT_EQ(tessera_v2_encode_range(decoder.get(), 200, 0, block, 512), TesseraV2_InvalidInput);
}

}  // namespace
