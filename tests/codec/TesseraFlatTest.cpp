// The first-generation flat interface: argument checks in order, reuse
// handles, allocation budgets and both wire profiles.

#include "codec/common/tessera.h"
#include "codec/firstgen/TesseraCodec.h"
#include "codec/firstgen/TesseraFirstGenerationSeeds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using tessera::Codec;

// Exercises the flat codec interface end to end: filling wire profiles, creating encoders and
// decoders, passing blocks between them and freeing the handles. The fixture starts the library
// before its tests, while the start-up test needs a process where that has not happened. Ownership
// is the common thread: a create call consumes the codec passed as reuse handle even when it
// fails, unless the place for the new handle is null. Messages come from a generator seeded with
// their length, so equal lengths give equal bytes on every run.
std::vector<uint8_t> Message(size_t bytes) {
    std::mt19937 rng(static_cast<uint32_t>(bytes));
    std::vector<uint8_t> m(bytes);
    for (auto& b : m) b = static_cast<uint8_t>(rng());
    return m;
}

class TesseraFlat : public ::testing::Test {
protected:
    // Starting the library again for each test is harmless, because a repeated call with the right
    // version succeeds. ASSERT stops the test here, since no create call can work on an unstarted
    // library.
    void SetUp() override { ASSERT_EQ(tessera_init_(2), Tessera_Success); }
    const std::vector<uint8_t> message = Message(1000);
    static constexpr uint32_t kBlock = 64;  // 16 blocks, the last one 40 bytes
};

TEST(TesseraFlatBeforeStartUp, CreatorsRefuseAndConsumeTheReuseHandle) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // the child does not inherit a library that an earlier test in this process has started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, in which tessera_init_ has not run.
    EXPECT_EXIT(
        {
            const uint8_t data[100] = {};
            void* handle = reinterpret_cast<void*>(1);
            bool ok = tessera_encoder_create_ex(nullptr, data, 100, 10, &handle) == Tessera_Error &&
                      handle == nullptr;
            ok = ok && tessera_decoder_create(nullptr, 100, 10) == nullptr;
            // The reuse handle is destroyed (a leak checker would see it otherwise).
            ok = ok && tessera_decoder_create_ex(new Codec(), 100, 10, &handle) == Tessera_Error;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TesseraFlat, WireProfiles) {
    TesseraWireProfile_t p;
    // The fill pattern makes the zero checks below meaningful: a failing init has to clear all
    // three fields, not just leave them alone.
    std::memset(&p, 0xAB, sizeof(p));
    EXPECT_EQ(tessera_wire_profile_init(12345, &p), Tessera_InvalidInput);
    EXPECT_EQ(p.size, 0u);
    EXPECT_EQ(p.version, 0u);
    EXPECT_EQ(p.profileId, 0u);
    EXPECT_EQ(tessera_wire_profile_init(TESSERA_PROFILE_BASE_SEEDS, nullptr), Tessera_InvalidInput);
    // The same struct is filled twice without clearing, so each call must overwrite what the
    // previous one left.
    for (uint64_t id : {TESSERA_PROFILE_FIXED_UP_SEEDS, TESSERA_PROFILE_BASE_SEEDS}) {
        ASSERT_EQ(tessera_wire_profile_init(id, &p), Tessera_Success);
        EXPECT_EQ(p.size, 16u);
        EXPECT_EQ(p.version, 1u);
        EXPECT_EQ(p.profileId, id);
    }
    static_assert(sizeof(TesseraWireProfile_t) == 16);
}

TEST_F(TesseraFlat, EncoderArgumentChecks) {
    // Each bad profile below is a copy of this one with a single field changed, so a refusal can
    // only come from that field.
    TesseraWireProfile_t good;
    ASSERT_EQ(tessera_wire_profile_init(TESSERA_PROFILE_FIXED_UP_SEEDS, &good), Tessera_Success);
    TesseraWireProfile_t badVersion = good;
    badVersion.version = 2;
    TesseraWireProfile_t badSize = good;
    badSize.size = 15;
    TesseraWireProfile_t badId = good;
    badId.profileId ^= 1;
    struct Case {
        const char* name;
        const void* message;
        uint64_t bytes;
        uint32_t block;
        const TesseraWireProfile_t* profile;
        uint32_t copy;
        TesseraResult_t expected;
    };
    // Sizes are chosen at the edges. 64 bytes in blocks of 64 make one block, which is too few,
    // and 64001 bytes in blocks of 1 make 64001 blocks, which is too many. That last row claims
    // far more bytes than the message holds, so the count must be refused before any message byte
    // is read. 0x80000000 is the smallest value that turns negative as a signed 32-bit number.
    const Case kCases[] = {
        {"good", message.data(), 1000, kBlock, &good, 0, Tessera_Success},
        {"copy", message.data(), 1000, kBlock, &good, 1, Tessera_Success},
        {"copy 2", message.data(), 1000, kBlock, &good, 2, Tessera_InvalidInput},
        {"null profile", message.data(), 1000, kBlock, nullptr, 0, Tessera_InvalidInput},
        {"version 2", message.data(), 1000, kBlock, &badVersion, 0, Tessera_InvalidInput},
        {"size 15", message.data(), 1000, kBlock, &badSize, 0, Tessera_InvalidInput},
        {"unknown id", message.data(), 1000, kBlock, &badId, 0, Tessera_InvalidInput},
        {"null message", nullptr, 1000, kBlock, &good, 0, Tessera_InvalidInput},
        {"no bytes", message.data(), 0, kBlock, &good, 0, Tessera_InvalidInput},
        {"no block", message.data(), 1000, 0, &good, 0, Tessera_InvalidInput},
        {"negative block", message.data(), 1000, 0x80000000u, &good, 0, Tessera_InvalidInput},
        {"one block", message.data(), 64, kBlock, &good, 0, Tessera_BadInput_SmallN},
        {"too many", message.data(), 64001, 1, &good, 0, Tessera_BadInput_LargeN},
    };
    for (const Case& c : kCases) {
        for (bool reuse : {false, true}) {
            // A reuse handle is consumed on failure; a leak shows under the
            // sanitizer build.
            void* old = reuse ? new Codec() : nullptr;
            // A non-null start value shows whether a failing call really writes null; starting
            // from null would hide a call that never touches the handle.
            void* handle = reinterpret_cast<void*>(1);
            EXPECT_EQ(tessera_encoder_create_profile_ex(old, c.message, c.bytes, c.block, c.profile,
                                                        c.copy, &handle),
                      c.expected)
                << c.name;
            // Null and failure must go together in both directions: no handle on an error, and no
            // missing handle on success.
            EXPECT_EQ(handle == nullptr, c.expected != Tessera_Success) << c.name;
            // On success this also releases the reused codec, which lives on behind the new
            // handle. On failure the handle is null and old must not be freed here, as the call
            // has already destroyed it.
            tessera_free(handle);
        }
    }
    // A null handle out is refused before anything else: the reuse handle
    // stays the caller's.
    Codec* kept = new Codec();
    // The same codec goes through two refused calls, one for each creator with a handle out. If
    // either consumed it, the state check and the free below would touch a destroyed object.
    EXPECT_EQ(tessera_encoder_create_profile_ex(kept, message.data(), 1000, kBlock, &good, 0,
                                                nullptr),
              Tessera_InvalidInput);
    EXPECT_EQ(tessera_encoder_create_ex(kept, message.data(), 1000, kBlock, nullptr),
              Tessera_InvalidInput);
    EXPECT_EQ(kept->GetState(), Codec::State::New);
    tessera_free(kept);
    // Creators that return the handle directly have no result code, so null is the only sign of
    // failure.
    EXPECT_EQ(tessera_encoder_create(nullptr, nullptr, 1000, kBlock), nullptr);
    EXPECT_EQ(tessera_encoder_create_owned(nullptr, message.data(), 0, kBlock), nullptr);
}

TEST_F(TesseraFlat, AllocationBudgets) {
    struct Case {
        int64_t budget;
        bool decoder;
        TesseraResult_t expected;
    };
    // An encoder that borrows needs the workspace and the solver allocation;
    // a decoder its input, then its workspace.
    const Case kCases[] = {
        {0, false, Tessera_OOM}, {1, false, Tessera_OOM}, {2, false, Tessera_Success},
        {0, true, Tessera_OOM},  {1, true, Tessera_OOM},  {2, true, Tessera_Success},
    };
    for (const Case& c : kCases) {
        // The codec is made first and passed as the reuse handle because the budget has to be set
        // on an existing object. The object itself is therefore not counted, only what the create
        // call allocates: a budget of 1 lets the first allocation through and fails the second.
        auto* codec = new Codec();
        codec->TestingSetAllocationBudget(c.budget);
        void* handle = nullptr;
        const TesseraResult_t r =
            c.decoder ? tessera_decoder_create_ex(codec, 1000, kBlock, &handle)
                      : tessera_encoder_create_ex(codec, message.data(), 1000, kBlock, &handle);
        EXPECT_EQ(r, c.expected) << c.budget << (c.decoder ? " decoder" : " encoder");
        // After a failure codec is dangling and handle is null, so only handle may be freed.
        tessera_free(handle);
    }
    // A reused handle whose buffers fit needs no allocation at all.
    void* handle = tessera_encoder_create_owned(nullptr, message.data(), 1000, kBlock);
    ASSERT_NE(handle, nullptr);
    // With a budget of 0 any allocation would end in Tessera_OOM. The new message of 900 bytes
    // makes 15 blocks against 16 before, so the buffers at hand are large enough.
    static_cast<Codec*>(handle)->TestingSetAllocationBudget(0);
    void* again = nullptr;
    ASSERT_EQ(tessera_encoder_create_owned_ex(handle, message.data(), 900, kBlock, &again),
              Tessera_Success);
    // Both names refer to one object, which is why only one of them is freed.
    EXPECT_EQ(again, handle);
    tessera_free(again);
}

TEST_F(TesseraFlat, EncodeDecodeRecoverAndBecomeEncoder) {
    void* encoder = tessera_encoder_create(nullptr, message.data(), 1000, kBlock);
    ASSERT_NE(encoder, nullptr);
    std::vector<uint8_t> block(kBlock);
    uint32_t written = 7;
    // Block 15 is the short last one with 40 bytes, so a capacity of 39 is one too small. The
    // start value 7 shows that the refusal resets the written count to 0.
    EXPECT_EQ(tessera_encode(encoder, 15, block.data(), 39, &written), Tessera_InvalidInput);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(tessera_encode(encoder, 15, block.data(), 40, &written), Tessera_Success);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(tessera_encode(encoder, 15, block.data(), 40, nullptr), Tessera_InvalidInput);
    EXPECT_EQ(tessera_encode(nullptr, 15, block.data(), 40, &written), Tessera_InvalidInput);
    EXPECT_EQ(tessera_encode(encoder, 15, nullptr, 40, &written), Tessera_InvalidInput);
    // Handles are checked for their role too: an encoder does not accept blocks.
    EXPECT_EQ(tessera_decode(encoder, 20, block.data(), kBlock), Tessera_InvalidInput);

    TesseraWireProfile_t profile;
    ASSERT_EQ(tessera_wire_profile_init(TESSERA_PROFILE_FIXED_UP_SEEDS, &profile), Tessera_Success);
    void* decoder = nullptr;
    ASSERT_EQ(tessera_decoder_create_profile_ex(nullptr, 1000, kBlock, &profile, &decoder),
              Tessera_Success);
    // These refused calls must leave the decoder usable, since the same handle goes on to decode
    // the whole message below.
    EXPECT_EQ(tessera_decode(decoder, 20, nullptr, kBlock), Tessera_InvalidInput);
    EXPECT_EQ(tessera_decode(decoder, 20, block.data(), 0), Tessera_InvalidInput);
    EXPECT_EQ(tessera_decode(nullptr, 20, block.data(), kBlock), Tessera_InvalidInput);
    std::vector<uint8_t> out(1000);
    // Recovering before any block has arrived reports that more are needed, which is not an input
    // error.
    EXPECT_EQ(tessera_recover(decoder, out.data(), 1000), Tessera_NeedMore);
    // Ids 0 to 15 are the original blocks, so starting at 16 feeds the decoder recovery blocks
    // only and nothing can be copied straight through.
    uint32_t id = 16;
    TesseraResult_t r = Tessera_NeedMore;
    // The loop ends at the first result other than NeedMore, so a decoding error also leaves it
    // and is caught by the assertion after it.
    while (r == Tessera_NeedMore) {
        ASSERT_EQ(tessera_encode(encoder, id, block.data(), kBlock, &written), Tessera_Success);
        r = tessera_decode(decoder, id++, block.data(), written);
    }
    ASSERT_EQ(r, Tessera_Success);
    // The size must match the message exactly; a larger buffer is refused just like a smaller one.
    EXPECT_EQ(tessera_recover(decoder, out.data(), 999), Tessera_InvalidInput);
    EXPECT_EQ(tessera_recover(decoder, out.data(), 1001), Tessera_InvalidInput);
    EXPECT_EQ(tessera_recover(decoder, nullptr, 1000), Tessera_InvalidInput);
    ASSERT_EQ(tessera_recover(decoder, out.data(), 1000), Tessera_Success);
    EXPECT_EQ(out, message);
    // 65536 does not fit in 16 bits and would become block 0 if it were cut down, so the range
    // must be checked on the full value.
    EXPECT_EQ(tessera_recover_block(decoder, 65536, block.data(), &written), Tessera_InvalidInput);
    // 16 is the first id past the originals, and only originals can be recovered singly.
    EXPECT_EQ(tessera_recover_block(decoder, 16, block.data(), &written), Tessera_InvalidInput);
    EXPECT_EQ(tessera_recover_block_ex(decoder, 15, block.data(), 39, &written),
              Tessera_InvalidInput);
    // This form takes no capacity, so the buffer must have room for the block; the _ex form above
    // refuses a capacity of 39 for these 40 bytes.
    ASSERT_EQ(tessera_recover_block(decoder, 15, block.data(), &written), Tessera_Success);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(0, std::memcmp(block.data(), message.data() + 960, 40));

    EXPECT_EQ(tessera_decoder_becomes_encoder(nullptr), Tessera_InvalidInput);
    ASSERT_EQ(tessera_decoder_becomes_encoder(decoder), Tessera_Success);
    std::vector<uint8_t> theirs(kBlock);
    // The converted decoder must match the original encoder byte for byte: on the first block, the
    // short last one, the first recovery id and two ids further out.
    for (uint32_t k : {0u, 15u, 16u, 100u, 5000u}) {
        uint32_t a = 0, b = 0;
        ASSERT_EQ(tessera_encode(decoder, k, block.data(), kBlock, &a), Tessera_Success);
        ASSERT_EQ(tessera_encode(encoder, k, theirs.data(), kBlock, &b), Tessera_Success);
        ASSERT_EQ(a, b);
        EXPECT_EQ(0, std::memcmp(block.data(), theirs.data(), a)) << k;
    }
    EXPECT_EQ(tessera_encoder_detach_input(nullptr), Tessera_InvalidInput);
    ASSERT_EQ(tessera_encoder_detach_input(encoder), Tessera_Success);
    ASSERT_EQ(tessera_encode(encoder, 3, block.data(), kBlock, &written), Tessera_Success);
    // Original block 3 covers bytes 192 to 255 of the message, and it must still come out
    // unchanged after the detach.
    EXPECT_EQ(0, std::memcmp(block.data(), message.data() + 3 * kBlock, kBlock));
    tessera_free(decoder);
    tessera_free(encoder);
    tessera_free(nullptr);
}

// Encodes m in blocks of 8 bytes with one wire profile, loses a third of the
// original blocks, decodes from the rest and recovery blocks, and compares.
void RoundTripWithProfile(const std::vector<uint8_t>& m, uint64_t profileId) {
    constexpr uint32_t kBytes = 8;
    // Rounds up to whole blocks: 18981 bytes give 18988 / 8, which is 2373 blocks with 5 bytes in
    // the last.
    const auto n = static_cast<uint32_t>((m.size() + kBytes - 1) / kBytes);
    TesseraWireProfile_t profile;
    ASSERT_EQ(tessera_wire_profile_init(profileId, &profile), Tessera_Success);
    void* encoder = nullptr;
    ASSERT_EQ(tessera_encoder_create_profile_ex(nullptr, m.data(), m.size(), kBytes, &profile, 1,
                                                &encoder),
              Tessera_Success);
    void* decoder = nullptr;
    ASSERT_EQ(tessera_decoder_create_profile_ex(nullptr, m.size(), kBytes, &profile, &decoder),
              Tessera_Success);
    std::vector<uint8_t> block(kBytes);
    uint32_t written = 0;
    TesseraResult_t r = Tessera_NeedMore;
    // The limit turns a decoder that never completes into a failed assertion instead of an endless
    // loop. For 2373 blocks it allows 3659 tries.
    for (uint32_t k = 0; r == Tessera_NeedMore && k < n + n / 2 + 100; ++k) {
        // No id is sent twice, because n + k differs for each k and lies above all originals. With
        // n = 17 the ids run 17, 1, 2, 20, 4, 5 and so on, and from k = 17 on they are all
        // recovery ids, beginning with 34.
        const uint32_t pid = k % 3 == 0 || k >= n ? n + k : k;  // lose a third of the originals
        ASSERT_EQ(tessera_encode(encoder, pid, block.data(), kBytes, &written), Tessera_Success);
        // Passes the written length rather than kBytes, since the last original is shorter than a
        // full block.
        r = tessera_decode(decoder, pid, block.data(), written);
    }
    ASSERT_EQ(r, Tessera_Success);
    std::vector<uint8_t> out(m.size());
    ASSERT_EQ(tessera_recover(decoder, out.data(), out.size()), Tessera_Success);
    EXPECT_EQ(out, m);
    tessera_free(encoder);
    tessera_free(decoder);
}

TEST_F(TesseraFlat, BothProfilesRoundTrip) {
    // 2373 blocks: a count with a peel seed fixup, so the two profiles really
    // differ.
    const std::vector<uint8_t> m = Message(2373 * 8 - 3);
    for (uint64_t id : {TESSERA_PROFILE_FIXED_UP_SEEDS, TESSERA_PROFILE_BASE_SEEDS}) {
        // Names the profile in any failure reported from the helper. An ASSERT there only returns
        // from the helper, so the loop still goes on to the other profile.
        SCOPED_TRACE(id);
        RoundTripWithProfile(m, id);
    }
}

// Block counts whose shared table seeds give the first generation no
// solvable code: they encode with the generation's own replacement seed, and
// a decoder picks the same one.
TEST_F(TesseraFlat, CountsWithAReplacedPeelSeedRoundTrip) {
    // 7168 needs another seed with both choices, and they differ.
    std::vector<uint32_t> counts = {17, 18, 133, 185, 187, 211, 221, 224, 255, 259, 276, 7168};
    // And a spread of the table's larger counts.
    constexpr size_t kTable = tessera::kFirstGenerationPeelSeedFixupsCount;
    // Takes entries at each quarter of the table and leaves out index 0: a table of 40 would give
    // indexes 10, 20 and 30.
    for (size_t i = kTable / 4; i < kTable; i += kTable / 4) {
        counts.push_back(tessera::kFirstGenerationPeelSeedFixups[i].blockCount);
    }
    for (uint32_t n : counts) {
        SCOPED_TRACE(n);
        // Three bytes short of n full blocks still rounds up to n blocks, with 5 bytes in the
        // last: 17 blocks come from 133 bytes.
        const std::vector<uint8_t> m = Message(n * 8ull - 3);
        // The creator without a profile argument has to find a solvable code for these counts as
        // well.
        void* plain = tessera_encoder_create(nullptr, m.data(), m.size(), 8);
        EXPECT_NE(plain, nullptr);
        tessera_free(plain);
        for (uint64_t id : {TESSERA_PROFILE_FIXED_UP_SEEDS, TESSERA_PROFILE_BASE_SEEDS}) {
            SCOPED_TRACE(id);
            RoundTripWithProfile(m, id);
        }
    }
}

}  // namespace
