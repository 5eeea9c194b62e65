// The answers a code gives from its structure alone: the loss-set walk
// against a brute-force rank count, the generator rows against real
// recovery blocks, the decodable verdict against real decoders, and the
// choice of a code that survives a number of losses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/handle/TesseraV2CodeCheck.h"
#include "codec/message/TesseraV2Profile.h"
#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "galois/gf256.h"

namespace {

using flat_codec::Block;
using flat_codec::Handle;

// Looks up the product in a 256 by 256 table, with b choosing the row. The table is global state,
// and the tests that reach this function call tessera_init_ first.
uint8_t Mul(uint8_t a, uint8_t b) { return GF256Ctx.MulTable[b * 256u + a]; }

// Rank over GF(256) of the given rows of `width` bytes.
uint32_t RankOf(std::vector<std::vector<uint8_t>> rows, uint32_t width) {
    // Counts the pivots found so far and is also the index of the row the next pivot is swapped
    // into. The rows were taken by value, so the elimination does not disturb the caller's matrix.
    uint32_t rank = 0;
    for (uint32_t c = 0; c < width && rank < rows.size(); ++c) {
        size_t p = rank;
        while (p < rows.size() && rows[p][c] == 0) ++p;
        // No remaining row has a value in this column, so it adds nothing to the rank, and the
        // next column is tried for the same pivot row.
        if (p == rows.size()) continue;
        std::swap(rows[p], rows[rank]);
        // The pivot is non-zero by the search above, so it has an inverse. Scaling the row by it
        // makes the pivot 1, and the factor for each other row is then simply that row's own entry
        // in this column.
        const uint8_t inverse = GF256Ctx.InvTable[rows[rank][c]];
        for (auto& v : rows[rank]) v = Mul(v, inverse);
        for (size_t r = 0; r < rows.size(); ++r) {
            // Has to be a copy: the inner loop overwrites rows[r][c] when j reaches c, and the
            // later columns still need the old factor.
            const uint8_t f = rows[r][c];
            // The pivot row must be skipped. Its own factor is 1, and adding the row to itself
            // would turn it into zeros.
            if (r == rank || f == 0) continue;
            // Addition and subtraction are both XOR in GF(256). At j == c the result is f ^ (1 *
            // f) = 0, which clears the column.
            for (uint32_t j = 0; j < width; ++j) rows[r][j] ^= Mul(rows[rank][j], f);
        }
        ++rank;
    }
    return rank;
}

// Every loss set of at most `losses` of the N + R blocks, counted directly:
// the rows left (unit rows for source blocks) must have rank N.
bool BruteForceSurvives(const std::vector<uint8_t>& recovery, uint32_t n, uint32_t r,
                        uint32_t losses) {
    const uint32_t total = n + r;
    // Each value is one loss set, with bit b set when block b is lost. The loop doubles with every
    // block, so it suits small codes only; the 14 blocks of the largest case here give 16384 sets.
    // The total must stay below 32 for the shift.
    for (uint32_t lost = 0; lost < (1u << total); ++lost) {
        if (static_cast<uint32_t>(__builtin_popcount(lost)) > losses) continue;
        std::vector<std::vector<uint8_t>> rows;
        for (uint32_t b = 0; b < total; ++b) {
            if (lost >> b & 1) continue;
            std::vector<uint8_t> row(n, 0);
            if (b < n) {
                row[b] = 1;
            } else {
                // The recovery matrix is stored row by row with n bytes each: for n = 3, block 4
                // is recovery row 1 and starts at byte 3.
                std::copy_n(recovery.begin() + (b - n) * n, n, row.begin());
            }
            rows.push_back(row);
        }
        // One fatal loss set settles the answer. If more than r blocks are lost, fewer than n rows
        // are left and the rank falls short by itself.
        if (RankOf(rows, n) < n) return false;
    }
    return true;
}

// Compares two independent answers for every N and R from 1 to 7: the library's walk and the
// direct count above. The matrices are random but come from a fixed seed, so a failing case can be
// repeated from its trace.
TEST(CodeCheck, LossSetWalkAgreesWithCountingRanks) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    std::mt19937 random(17);
    uint32_t survived = 0;
    uint32_t failed = 0;
    for (uint32_t n = 1; n <= 7; ++n) {
        for (uint32_t r = 1; r <= 7; ++r) {
            for (uint32_t trial = 0; trial < 40; ++trial) {
                // Sparse and repetitive rows make losses fatal often enough.
                std::vector<uint8_t> rows(size_t{r} * n);
                // Runs from 0 to 3, the number of quarters of the entries that become zero on
                // average: trial 0 has no zeros, trial 3 mostly zeros. The other entries are
                // limited to 1, 2 and 3, which makes dependent rows likely.
                const uint32_t zeroChance = trial % 4;
                for (auto& v : rows) {
                    v = random() % 4 < zeroChance ? 0 : static_cast<uint8_t>(1 + random() % 3);
                }
                // Stops at r, as the walk refuses a larger number of losses. With 0 losses the
                // answer is always yes, because all unit rows are left.
                for (uint32_t losses = 0; losses <= r; ++losses) {
                    SCOPED_TRACE(::testing::Message() << "N " << n << " R " << r << " trial "
                                                      << trial << " losses " << losses);
                    const bool expected = BruteForceSurvives(rows, n, r, losses);
                    ASSERT_EQ(tessera_v2::SurvivesEveryLossSet(rows.data(), n, r, losses),
                              expected);
                    (expected ? survived : failed) += 1;
                }
            }
        }
    }
    // Both answers must have been asked for.
    EXPECT_GT(survived, 100u);
    // Without enough fatal cases, a walk that always answered true would pass the comparison.
    EXPECT_GT(failed, 100u);
}

// False stands for a refusal here and not just for a verdict. With all-one rows, a single lost
// source block is recoverable from the sum of all blocks, so the 17-block and 17-recovery calls
// would be true if they were walked. Four losses with three recovery blocks is more than can be
// asked for.
TEST(CodeCheck, LossSetWalkRefusesWhatItCannotWalk) {
    const std::vector<uint8_t> rows(17 * 17, 1);
    EXPECT_FALSE(tessera_v2::SurvivesEveryLossSet(rows.data(), 17, 3, 1));
    EXPECT_FALSE(tessera_v2::SurvivesEveryLossSet(rows.data(), 3, 17, 1));
    EXPECT_FALSE(tessera_v2::SurvivesEveryLossSet(rows.data(), 3, 3, 4));
    // The same matrix within the limits is accepted, so the values in the rows are not what the
    // calls above refuse.
    EXPECT_TRUE(tessera_v2::SurvivesEveryLossSet(rows.data(), 3, 3, 0));
}

// Goes from the 32 descriptor bytes to the decoder's code without any handle or message data:
// parse, expand, build. It uses EXPECT because the fatal ASSERT forms cannot be used in a function
// that returns a value.
tessera_v2::DecoderCode CodeOfDescriptor(const uint8_t* descriptor) {
    TesseraV2Profile_t host{};
    EXPECT_EQ(tessera_v2::ParseDescriptor(descriptor, 32, host), TesseraV2_Success);
    const tessera_v2::SeedProfile profile = tessera_v2::ExpandProfile(host);
    tessera_v2::DecoderCode code;
    EXPECT_EQ(
        tessera_v2::BuildDecoderCode(host.messageBytes, host.blockBytes, &profile, nullptr, code),
        Tessera_Success);
    return code;
}

// Recovery block i is the sum of the source blocks scaled by row i, byte for
// byte, the short last block counting as zero-padded.
TEST(CodeCheck, GeneratorRowsAreTheCoefficientsOfEveryRecoveryBlock) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    struct Case {
        uint64_t messageBytes;
        uint32_t blockBytes;
    };
    // Mixes full and short last blocks: 307 bytes in blocks of 154 leave 153 for the last one, 7
    // in blocks of 4 leave 3. The case of 16 blocks is the largest before the 17 that
    // GeneratorRows refuses.
    const Case kCases[] = {{308, 154},       {307, 154},      {7, 4},
                           {5 * 64 - 3, 64}, {16 * 100, 100}, {9 * 4096, 4096}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.messageBytes);
        const std::vector<uint8_t> message = codec_test::RandomBytes(c.messageBytes, c.blockBytes);
        flat_codec::Encoded encoded = flat_codec::EncodeMessage(message, c.blockBytes);
        ASSERT_EQ(encoded.result, TesseraV2_Success);
        const uint32_t n = flat_codec::BlockCountOf(c.messageBytes, c.blockBytes);
        constexpr uint32_t kRecovery = 6;
        std::vector<uint8_t> rows;
        ASSERT_EQ(
            tessera_v2::GeneratorRows(CodeOfDescriptor(encoded.descriptor), n, kRecovery, rows),
            Tessera_Success);
        // Brings the message to whole blocks, so the sum below can index every block alike; 7
        // bytes become 8, the last one zero.
        std::vector<uint8_t> padded(message);
        padded.resize(size_t{n} * c.blockBytes, 0);
        for (uint32_t i = 0; i < kRecovery; ++i) {
            // Recovery ids follow the source ids directly, so row i belongs to id n + i.
            const std::vector<uint8_t> block =
                flat_codec::EncodeBlock(encoded.encoder.get(), n + i, c.blockBytes);
            std::vector<uint8_t> expected(c.blockBytes, 0);
            for (uint32_t j = 0; j < n; ++j) {
                for (uint32_t b = 0; b < c.blockBytes; ++b) {
                    // Adds one scaled source byte. The coefficient for recovery block 1 and source
                    // block 0 of a 2-block code is rows[2].
                    expected[b] ^=
                        Mul(rows[size_t{i} * n + j], padded[size_t{j} * c.blockBytes + b]);
                }
            }
            // Compares whole blocks, so it also requires a recovery block to be full length when
            // the last source block is short.
            ASSERT_EQ(block, expected) << "recovery block " << i;
        }
    }
}

TEST(CodeCheck, GeneratorRowsRefuseWhatTheyCannotGive) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    std::vector<uint8_t> rows;
    // 17 source blocks: above the limit.
    flat_codec::Encoded large = flat_codec::EncodeMessage(std::vector<uint8_t>(17 * 8, 1), 8);
    // The encoder itself accepts 17 blocks; the limit belongs to GeneratorRows alone.
    ASSERT_EQ(large.result, TesseraV2_Success);
    EXPECT_EQ(tessera_v2::GeneratorRows(CodeOfDescriptor(large.descriptor), 17, 3, rows),
              Tessera_InvalidInput);
    // The mixed family has no GF(256) rows.
    const std::vector<uint8_t> message(4 * 8, 1);
    uint8_t descriptor[32];
    uint32_t written = 0;
    tessera_v2::Codec* handle = nullptr;
    ASSERT_EQ(
        tessera_v2_encoder_create_profile_id(tessera_v2::kProfileMixed, message.data(),
                                             message.size(), 8, descriptor, 32, &written, &handle),
        TesseraV2_Success);
    // Only the descriptor is needed from here on, and it is a separate copy in the local array.
    tessera_v2_free(handle);
    EXPECT_EQ(tessera_v2::GeneratorRows(CodeOfDescriptor(descriptor), 4, 3, rows),
              Tessera_InvalidInput);
    // Neither refusal may leave partial rows behind in the caller's vector.
    EXPECT_TRUE(rows.empty());
}

// Picks blocks in the order of the ids and repeats one that is listed twice. An id is used as an
// index, so `all` has to start at id 0 without gaps and contain every id asked for.
std::vector<Block> Blocks(const std::vector<Block>& all, const std::vector<uint32_t>& ids) {
    std::vector<Block> out;
    for (const uint32_t id : ids) out.push_back(all[id]);
    return out;
}

// The verdict from the ids alone is what a decoder fed those blocks in that
// order ends with, for source-only, mixed and recovery-heavy sets, short
// sets, repeated ids, and both coefficient families.
TEST(CodeCheck, DecodableVerdictIsTheDecodersOwn) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    struct Case {
        uint64_t profileId;
        uint32_t blockCount;
        uint32_t blockBytes;
        uint32_t patterns;
    };
    // Columns are profile, block count, block size and number of random patterns. The mixed case
    // uses an even block size, which that profile requires.
    const Case kCases[] = {
        {tessera_v2::kProfileCertified, 2, 154, 40},  {tessera_v2::kProfileCertified, 3, 9, 60},
        {tessera_v2::kProfileCertified, 10, 64, 200}, {tessera_v2::kProfileCertified, 40, 32, 120},
        {tessera_v2::kProfileCertified, 600, 4, 30},  {tessera_v2::kProfileMixed, 12, 16, 80},
    };
    std::mt19937 random(4);
    uint32_t yes = 0;
    uint32_t no = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "N " << c.blockCount << " B " << c.blockBytes);
        // One byte less than full, so the last block is short in every case: 3 blocks of 9 give a
        // message of 26 bytes.
        const uint64_t length = uint64_t{c.blockCount} * c.blockBytes - 1;
        const std::vector<uint8_t> message = codec_test::RandomBytes(length, c.blockCount);
        uint8_t descriptor[32];
        uint32_t written = 0;
        tessera_v2::Codec* raw = nullptr;
        ASSERT_EQ(tessera_v2_encoder_create_profile_id(c.profileId, message.data(), length,
                                                       static_cast<int32_t>(c.blockBytes),
                                                       descriptor, 32, &written, &raw),
                  TesseraV2_Success);
        Handle encoder(raw);
        // Enough recovery blocks to make random picks mix both kinds: 3 for 2 source blocks, 5 for
        // 10, 153 for 600.
        const uint32_t recovery = c.blockCount / 4 + 3;
        const std::vector<Block> all =
            flat_codec::EncodeRange(encoder.get(), 0, c.blockCount + recovery, c.blockBytes);
        for (uint32_t p = 0; p < c.patterns; ++p) {
            // Shuffling all ids and keeping the front gives a random set in a random order without
            // repeats.
            std::vector<uint32_t> ids(all.size());
            std::iota(ids.begin(), ids.end(), 0u);
            std::shuffle(ids.begin(), ids.end(), random);
            // N - 1 to N + 1 blocks, now and then one of them twice.
            ids.resize(c.blockCount - 1 + p % 3);
            // Checks that repeats are not counted. For p = 0 the list has N entries but just N - 1
            // distinct blocks, so neither the decoder nor the verdict may call it complete.
            if (p % 5 == 0) ids.push_back(ids.front());
            Handle decoder = flat_codec::MakeDecoder(descriptor);
            const flat_codec::FeedOutcome outcome =
                flat_codec::FeedUntilDecoded(decoder.get(), Blocks(all, ids));
            // Anything but NeedMore before the end would mean that the decoder refused a block,
            // and then its outcome could not be compared with the verdict.
            ASSERT_TRUE(outcome.onlyNeedMoreBefore) << outcome.firstOther;
            // Receives ids only and no block contents, so the answer has to come from the
            // structure of the code.
            const TesseraV2Result_t verdict = tessera_v2_blocks_decodable(
                descriptor, 32, ids.data(), static_cast<uint32_t>(ids.size()));
            ASSERT_EQ(verdict, outcome.decoded ? TesseraV2_Success : TesseraV2_NeedMore)
                << "pattern " << p;
            (outcome.decoded ? yes : no) += 1;
        }
    }
    EXPECT_GT(yes, 100u);
    // Every third pattern has at most N - 1 distinct blocks and can never decode, which alone
    // gives more than 100 negatives.
    EXPECT_GT(no, 100u);
}

// A decoder holds N + 1024 distinct blocks; one more that would have done
// is refused (ExtraInsufficient), and so the verdict counts only those.
TEST(CodeCheck, DecodableHoldsNoMoreBlocksThanTheDecoder) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    constexpr uint32_t kBlockBytes = 154;
    const std::vector<uint8_t> message = codec_test::RandomBytes(2 * kBlockBytes, 1);
    flat_codec::Encoded encoded = flat_codec::EncodeMessage(message, kBlockBytes);
    ASSERT_EQ(encoded.result, TesseraV2_Success);
    // Block 0 and then recovery blocks that carry nothing of block 1, then
    // one that does: the 1027th distinct block.
    std::vector<uint32_t> ids = {0};
    uint32_t good = 0;
    // Ids 0 and 1 are the source blocks, so the search starts at the first recovery block. It runs
    // until both the 1026 ids and a good one are found, and the upper bound ends it if the code
    // offers too few of either.
    for (uint32_t id = 2; id < 100000 && (ids.size() < 1026 || good == 0); ++id) {
        // With block 0 known, a recovery block rebuilds the message exactly when it contributes
        // something of block 1, so asking about this pair sorts the ids.
        const uint32_t pair[] = {0, id};
        const bool rebuilds =
            tessera_v2_blocks_decodable(encoded.descriptor, 32, pair, 2) == TesseraV2_Success;
        // A block that rebuilds is never put in the list, since it would complete the decoder
        // early. The first one found is kept aside.
        if (!rebuilds && ids.size() < 1026) ids.push_back(id);
        if (rebuilds && good == 0) good = id;
    }
    // Block 0 plus 1025 useless recovery blocks: exactly N + 1024 for N = 2, so the decoder is
    // full before the good block arrives.
    ASSERT_EQ(ids.size(), 1026u);
    ASSERT_NE(good, 0u);
    // Has to come last; placed any earlier, it would be held and the message would decode.
    ids.push_back(good);
    std::vector<Block> fed;
    for (const uint32_t id : ids) {
        fed.push_back({id, flat_codec::EncodeBlock(encoded.encoder.get(), id, kBlockBytes)});
    }
    Handle decoder = flat_codec::MakeDecoder(encoded.descriptor);
    const flat_codec::FeedOutcome outcome = flat_codec::FeedUntilDecoded(decoder.get(), fed);
    EXPECT_FALSE(outcome.decoded);
    EXPECT_EQ(outcome.firstOther, TesseraV2_ExtraInsufficient);
    EXPECT_EQ(tessera_v2_blocks_decodable(encoded.descriptor, 32, ids.data(),
                                          static_cast<uint32_t>(ids.size())),
              TesseraV2_NeedMore);
    // Without the last of the ones that carry nothing, the good one is held.
    ids.erase(ids.end() - 2);
    // The list now has 1026 ids, so the good block is the last one that still fits.
    EXPECT_EQ(tessera_v2_blocks_decodable(encoded.descriptor, 32, ids.data(),
                                          static_cast<uint32_t>(ids.size())),
              TesseraV2_Success);
}

// The message is 40 bytes in blocks of 8, so ids 0 to 4 are all the source blocks: five suffice
// and four do not. A null id list is valid as an empty list, with the answer NeedMore, but not
// together with a count of 5.
TEST(CodeCheck, DecodableRefusesBadArguments) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    flat_codec::Encoded encoded = flat_codec::EncodeMessage(std::vector<uint8_t>(40, 3), 8);
    ASSERT_EQ(encoded.result, TesseraV2_Success);
    const uint32_t ids[] = {0, 1, 2, 3, 4};
    EXPECT_EQ(tessera_v2_blocks_decodable(encoded.descriptor, 32, ids, 5), TesseraV2_Success);
    EXPECT_EQ(tessera_v2_blocks_decodable(encoded.descriptor, 32, ids, 4), TesseraV2_NeedMore);
    EXPECT_EQ(tessera_v2_blocks_decodable(encoded.descriptor, 32, nullptr, 0), TesseraV2_NeedMore);
    EXPECT_EQ(tessera_v2_blocks_decodable(encoded.descriptor, 32, nullptr, 5),
              TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_blocks_decodable(nullptr, 32, ids, 5), TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_blocks_decodable(encoded.descriptor, 31, ids, 5), TesseraV2_InvalidSize);
    uint8_t wrong[32];
    std::copy_n(encoded.descriptor, 32, wrong);
    wrong[0] ^= 1;
    // The length passed is correct here, so the flipped first byte is the only possible reason.
    EXPECT_EQ(tessera_v2_blocks_decodable(wrong, 32, ids, 5), TesseraV2_InvalidMagic);
}

// The arguments are message bytes, block bytes, recovery blocks and losses. As in the create
// calls, a missing length pointer is InvalidInput, and a missing buffer counts as too small.
TEST(CodeCheck, LossDescriptorRefusesBadArguments) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    uint8_t descriptor[32];
    uint32_t written = 0;
    EXPECT_EQ(tessera_v2_descriptor_for_losses(40, 8, 3, 1, descriptor, 32, nullptr),
              TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_descriptor_for_losses(40, 8, 3, 1, descriptor, 31, &written),
              TesseraV2_BufferTooSmall);
    // The needed size is reported along with the refusal, so a caller can size its buffer from it.
    EXPECT_EQ(written, 32u);
    EXPECT_EQ(tessera_v2_descriptor_for_losses(40, 8, 3, 1, nullptr, 32, &written),
              TesseraV2_BufferTooSmall);
    // One block is too few and, in the next call, 17 are too many; both are dimension errors. A
    // recovery count of 17, or more losses than recovery blocks, is InvalidInput instead.
    EXPECT_EQ(tessera_v2_descriptor_for_losses(8, 8, 3, 1, descriptor, 32, &written),
              TesseraV2_InvalidDimensions);
    EXPECT_EQ(tessera_v2_descriptor_for_losses(17 * 8, 8, 3, 1, descriptor, 32, &written),
              TesseraV2_InvalidDimensions);
    EXPECT_EQ(tessera_v2_descriptor_for_losses(40, 8, 17, 1, descriptor, 32, &written),
              TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_descriptor_for_losses(40, 8, 3, 4, descriptor, 32, &written),
              TesseraV2_InvalidInput);
}

// Where the encoder's own code survives the losses, its descriptor comes
// back unchanged; where it does not (2 blocks of 154 bytes, whose own code
// cannot rebuild block 1 from any recovery block, and of 4 bytes, whose own
// third recovery block is zero for every message), a later attempt that
// does, and real decoders agree for every loss set.
TEST(CodeCheck, LossDescriptorKeepsTheEncodersCodeWhereverItSurvives) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    struct Case {
        uint64_t messageBytes;
        uint32_t blockBytes;
        uint32_t recovery;
        uint32_t losses;
        bool encodersOwn;
    };
    // The two rows for 7 bytes differ in the losses alone: the encoder's own code survives one
    // loss but not three, so the descriptor changes only in the first of them. Three losses out of
    // 2 + 3 blocks mean that any two blocks must be enough.
    const Case kCases[] = {
        {308, 154, 3, 3, false}, {307, 154, 3, 3, false},   {7, 4, 3, 3, false},
        {7, 4, 3, 1, true},      {10 * 64, 64, 3, 1, true}, {5 * 32, 32, 4, 2, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.messageBytes << " bytes, blocks of " << c.blockBytes
                                          << ", " << c.losses << " losses");
        const std::vector<uint8_t> message = codec_test::RandomBytes(c.messageBytes, 9);
        flat_codec::Encoded own = flat_codec::EncodeMessage(message, c.blockBytes);
        ASSERT_EQ(own.result, TesseraV2_Success);
        uint8_t chosen[32];
        uint32_t written = 0;
        ASSERT_EQ(tessera_v2_descriptor_for_losses(c.messageBytes, c.blockBytes, c.recovery,
                                                   c.losses, chosen, 32, &written),
                  TesseraV2_Success);
        EXPECT_EQ(std::equal(chosen, chosen + 32, own.descriptor), c.encodersOwn);
        if (!c.encodersOwn) {
            // A replacement code has to show a higher value in this byte than the encoder's own.
            EXPECT_GT(chosen[28], own.descriptor[28]);
        }

        tessera_v2::Codec* raw = nullptr;
        // Built from the chosen descriptor, since blocks from `own` would follow a different code
        // than the decoders below whenever the two differ.
        ASSERT_EQ(tessera_v2_encoder_create_profile(message.data(), chosen, 32, &raw),
                  TesseraV2_Success);
        Handle encoder(raw);
        const uint32_t n = flat_codec::BlockCountOf(c.messageBytes, c.blockBytes);
        const uint32_t total = n + c.recovery;
        const std::vector<Block> all =
            flat_codec::EncodeRange(encoder.get(), 0, total, c.blockBytes);
        // Visits every loss set up to the limit, including the empty one: 26 sets for 5 blocks
        // with 3 losses, 14 for 13 blocks with 1.
        for (uint32_t lost = 0; lost < (1u << total); ++lost) {
            if (static_cast<uint32_t>(__builtin_popcount(lost)) > c.losses) continue;
            std::vector<uint32_t> ids;
            for (uint32_t b = 0; b < total; ++b) {
                if ((lost >> b & 1) == 0) ids.push_back(b);
            }
            // A new decoder for each set, so that no block from an earlier set can help.
            Handle decoder = flat_codec::MakeDecoder(chosen);
            ASSERT_TRUE(flat_codec::FeedUntilDecoded(decoder.get(), Blocks(all, ids)).decoded)
                << "lost set " << lost;
            // Checks the contents as well: a decoder that reports success with wrong bytes would
            // pass the assertion above.
            ASSERT_EQ(flat_codec::Recover(decoder.get(), message.size()), message);
        }
    }
}

}  // namespace
