// gf256_muladd_multi_mem on every processor path: each destination equals
// its own byte-by-byte multiply-add, whatever the group sizes, lengths,
// coefficients and starts; zero coefficients leave their destination alone.
#include <algorithm>

#include "gf256_test_util.h"

namespace {

using gf256_test::GuardedRegion;
using gf256_test::RefMul;

class MulAddMultiTest : public gf256_test::PathTest {};

struct MultiCase {
    int count;
    // Must not be empty, since the index is taken modulo its size. With {2, 0, 0x1D} and four
    // destinations the fourth would get 2 again.
    std::vector<uint8_t> coefficients;  // cycled over the destinations
};

// Checks one call against the reference for every destination.
void CheckMulAddMulti(const MultiCase& c, int n, std::mt19937& rng) {
    // The regions are held by pointer so that they stay where they are when this vector grows;
    // dsts keeps raw pointers into them.
    std::vector<std::unique_ptr<GuardedRegion>> regions;
    std::vector<void*> dsts;
    std::vector<uint8_t> coefficients;
    std::vector<std::vector<uint8_t>> before;
    // Source and destinations draw their starts separately, so their alignments usually differ
    // within one call.
    GuardedRegion src(n, int(rng() % 16));
    src.Fill(rng);
    for (int j = 0; j < c.count; ++j) {
        regions.push_back(std::make_unique<GuardedRegion>(n, int(rng() % 16)));
        regions.back()->Fill(rng);
        dsts.push_back(regions.back()->data());
        coefficients.push_back(c.coefficients[size_t(j) % c.coefficients.size()]);
        // The old bytes must be saved before the call, because multiply-add folds the product into
        // them and the reference needs both.
        before.push_back(regions.back()->Bytes());
    }
    gf256_muladd_multi_mem(dsts.data(), coefficients.data(), c.count, src.data(), n);
    for (int j = 0; j < c.count; ++j) {
        std::vector<uint8_t> expected = before[size_t(j)];
        for (int i = 0; i < n; ++i) expected[size_t(i)] ^= RefMul(coefficients[size_t(j)], src[i]);
        // A failed ASSERT leaves only this function, so the caller's sweep goes on with the next
        // length. The message names the count, length, destination and coefficient needed to find
        // the case again.
        ASSERT_EQ(regions[size_t(j)]->Bytes(), expected)
            << "count " << c.count << " n=" << n << " destination " << j << " c=" << int(coefficients[size_t(j)]);
        ASSERT_TRUE(regions[size_t(j)]->GuardsIntact()) << "destination " << j << " n=" << n;
    }
}

TEST_P(MulAddMultiTest, MatchesReferencePerDestination) {
    // The fixed seed repeats the same data and starts on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    const MultiCase kCases[] = {
        {1, {0x6C}},
        {2, {1, 0xFF}},
        {3, {2, 0, 0x1D}},
        {4, {0, 1, 2, 0x6C}},  // the self-test's set
        {5, {0x80, 3, 0, 0, 0x55}},
        {7, {0, 0, 0, 9}},          // a group with one nonzero coefficient
        {8, {0}},                   // nothing to do at all
        {16, {7, 1, 0, 200, 33}},   // one full portable group
        {17, {5, 0, 1, 0xA2}},      // sixteen plus one
        {33, {0xC1, 2, 0, 1, 77}},  // three portable groups
    };
    std::vector<int> lengths;
    // Sanitizer builds run slower and get a shorter sweep, which still passes 64 bytes.
    const int shortMax = gf256_test::Sanitized() ? 70 : 140;
    for (int n = 1; n <= shortMax; ++n) lengths.push_back(n);
    for (int n : {255, 256, 1000, 4097}) lengths.push_back(n);
    for (const MultiCase& c : kCases)
        for (int n : lengths) CheckMulAddMulti(c, n, rng);
}

// Compares the grouped call with seventeen calls of gf256_muladd_mem, so the two library routines
// must agree without help from RefMul.
TEST_P(MulAddMultiTest, SeventeenDestinationsEqualSingleCalls) {
    std::mt19937 rng(12);
    for (int n : {7, 16, 33, 60, 100}) {
        std::vector<std::unique_ptr<GuardedRegion>> multi, single;
        std::vector<void*> dsts;
        std::vector<uint8_t> coefficients;
        GuardedRegion src(n, 3);
        src.Fill(rng);
        for (int j = 0; j < 17; ++j) {
            multi.push_back(std::make_unique<GuardedRegion>(n, j % 5));
            multi.back()->Fill(rng);
            // The copies start at offset 0 while the originals start at j % 5, so the results must
            // not depend on alignment either.
            single.push_back(std::make_unique<GuardedRegion>(n, 0));
            const auto bytes = multi.back()->Bytes();
            std::copy(bytes.begin(), bytes.end(), single.back()->data());
            dsts.push_back(multi.back()->data());
            // The cast wraps modulo 256: j = 7 gives 259 + 1 = 260, stored as 4. Only j = 0 yields
            // a zero coefficient.
            coefficients.push_back(uint8_t(j * 37 + (j % 3 == 0 ? 0 : 1)));
        }
        // Both forms read the same unchanged source and start from equal destination bytes, so any
        // difference comes from the grouping.
        gf256_muladd_multi_mem(dsts.data(), coefficients.data(), 17, src.data(), n);
        for (int j = 0; j < 17; ++j) {
            gf256_muladd_mem(single[size_t(j)]->data(), coefficients[size_t(j)], src.data(), n);
            ASSERT_EQ(multi[size_t(j)]->Bytes(), single[size_t(j)]->Bytes()) << "n=" << n << " destination " << j;
        }
    }
}

TEST_P(MulAddMultiTest, ZeroCoefficientsAndEmptyCallsTouchNothing) {
    uint8_t coefficient = 5;
    // The null pointers would fault if they were followed, so a count or length of zero or less
    // has to end the call first. The nonzero coefficient keeps the zero-coefficient shortcut from
    // hiding a missing length test.
    gf256_muladd_multi_mem(nullptr, &coefficient, 0, nullptr, 100);
    gf256_muladd_multi_mem(nullptr, nullptr, -3, nullptr, 100);
    gf256_muladd_multi_mem(nullptr, &coefficient, 1, nullptr, 0);
    gf256_muladd_multi_mem(nullptr, &coefficient, 1, nullptr, -8);

    // A null destination with coefficient 0 would fault if it were touched.
    GuardedRegion d(127, 1), src(127, 2);
    std::mt19937 rng(13);
    d.Fill(rng), src.Fill(rng);
    const auto before = d.Bytes();
    // The real destination sits between the two null ones, so skipping must keep pointers and
    // coefficients paired: the 2 has to reach d.
    void* dsts[3] = {nullptr, d.data(), nullptr};
    const uint8_t coefficients[3] = {0, 2, 0};
    gf256_muladd_multi_mem(dsts, coefficients, 3, src.data(), 127);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(d[i], before[size_t(i)] ^ RefMul(2, src[i]));
}

GF256_INSTANTIATE_PATHS(MulAddMultiTest);

}  // namespace
