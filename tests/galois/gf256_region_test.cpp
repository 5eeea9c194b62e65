// The single-source region operations on every processor path: each result
// equals a byte-by-byte computation from the field's definition, at every
// length across the stage boundaries, from unaligned starts, and nothing
// outside the destination changes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "gf256_test_util.h"

namespace {

using gf256_test::GuardedRegion;
using gf256_test::RefMul;

// Unaligned starts of destination, first and second source.
struct Offsets {
    // y is used only by the operations with two sources.
    int dst, x, y;
};
// In the last three sets the destination and the first source differ modulo 16 (1 and 3, 7 and 0,
// 13 and 15), so aligning one of them does not align the other.
const Offsets kOffsets[] = {{0, 0, 0}, {1, 3, 5}, {7, 0, 9}, {13, 31, 2}};

// 0 and 1 come first because they have shortcuts of their own. The others go through real
// multiplication, up to the largest byte.
const uint8_t kCoefficients[] = {0, 1, 2, 3, 0x1D, 0x6C, 0x80, 0xA2, 0xFF};

class RegionTest : public gf256_test::PathTest {};

// Add folds one source into the destination, Add2 folds in two, and AddSet replaces the
// destination with the XOR of two.
enum class XorKind { Add, Add2, AddSet };

struct XorCase {
    const char* name;
    XorKind kind;
};
const XorCase kXorCases[] = {{"add", XorKind::Add}, {"add2", XorKind::Add2}, {"addset", XorKind::AddSet}};

TEST_P(RegionTest, XorOperationsMatchReference) {
    std::mt19937 rng(1);
    for (const XorCase& c : kXorCases) {
        for (int n : gf256_test::SweepLengths()) {
            for (const Offsets& o : kOffsets) {
                GuardedRegion d(n, o.dst), x(n, o.x), y(n, o.y);
                d.Fill(rng), x.Fill(rng), y.Fill(rng);
                // Copies are taken before the call, because Add and Add2 need the old destination
                // and the source is later compared with its copy.
                const auto before = d.Bytes(), xs = x.Bytes(), ys = y.Bytes();
                switch (c.kind) {
                    case XorKind::Add: gf256_add_mem(d.data(), x.data(), n); break;
                    case XorKind::Add2: gf256_add2_mem(d.data(), x.data(), y.data(), n); break;
                    case XorKind::AddSet: gf256_addset_mem(d.data(), x.data(), y.data(), n); break;
                }
                std::vector<uint8_t> expected(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) {
                    switch (c.kind) {
                        case XorKind::Add: expected[i] = before[i] ^ xs[i]; break;
                        case XorKind::Add2: expected[i] = before[i] ^ xs[i] ^ ys[i]; break;
                        case XorKind::AddSet: expected[i] = xs[i] ^ ys[i]; break;
                    }
                }
                ASSERT_EQ(d.Bytes(), expected) << c.name << " n=" << n << " dst offset " << o.dst;
                ASSERT_TRUE(d.GuardsIntact()) << c.name << " n=" << n;
                ASSERT_EQ(x.Bytes(), xs) << c.name << " changed its source";
            }
        }
    }
}

TEST_P(RegionTest, MultipliesMatchReference) {
    std::mt19937 rng(2);
    std::vector<uint8_t> coefficients(std::begin(kCoefficients), std::end(kCoefficients));
    // The range is 2 to 255, so the extra coefficient never repeats the special cases 0 and 1. The
    // seed is fixed, so it is the same value on each run.
    coefficients.push_back(uint8_t(2 + rng() % 254));
    for (uint8_t c : coefficients) {
        for (int n : gf256_test::SweepLengths()) {
            for (const Offsets& o : kOffsets) {
                GuardedRegion d(n, o.dst), s(n, o.x);
                d.Fill(rng), s.Fill(rng);
                const auto before = d.Bytes(), src = s.Bytes();
                gf256_mul_mem(d.data(), s.data(), c, n);
                std::vector<uint8_t> product(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) product[i] = RefMul(c, src[i]);
                ASSERT_EQ(d.Bytes(), product) << "mul c=" << int(c) << " n=" << n;
                ASSERT_TRUE(d.GuardsIntact()) << "mul c=" << int(c) << " n=" << n;

                // The multiply has overwritten the destination, so its old bytes are put back for
                // the multiply-add. The test for n > 0 avoids memcpy with the possibly null data
                // pointer of an empty vector.
                if (n > 0) std::memcpy(d.data(), before.data(), before.size());
                gf256_muladd_mem(d.data(), c, s.data(), n);
                // Turns the product already checked into the multiply-add result, old byte XOR
                // product, without calling RefMul again.
                for (int i = 0; i < n; ++i) product[i] ^= before[i];
                ASSERT_EQ(d.Bytes(), product) << "muladd c=" << int(c) << " n=" << n;
                ASSERT_TRUE(d.GuardsIntact()) << "muladd c=" << int(c) << " n=" << n;
                ASSERT_EQ(s.Bytes(), src);
            }
        }
    }
}

// Every coefficient against every byte value, at lengths that end in each
// stage of the paths.
TEST_P(RegionTest, EveryCoefficientAndByteValue) {
    // After 256 full bytes the tails differ: none, 15, 31 = 16 + 15, 44 = 32 + 12 and 63 = 32 + 16
    // + 15.
    for (int n : {256, 256 + 15, 256 + 31, 256 + 44, 256 + 63}) {
        GuardedRegion s(n, 1);
        // The sequence begins 3, 170, 81 (337 - 256) and repeats only after 256 steps, so the
        // first 256 positions hold each byte value once.
        for (int i = 0; i < n; ++i) s[i] = uint8_t(i * 167 + 3);  // 167 is odd: all 256 values
        // c is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
        for (int c = 0; c < 256; ++c) {
            GuardedRegion d(n, 3);
            gf256_mul_mem(d.data(), s.data(), uint8_t(c), n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], RefMul(uint8_t(c), s[i])) << "c=" << c << " i=" << i;
            // The destination already holds c * s, so adding the same product again must cancel to
            // zero.
            gf256_muladd_mem(d.data(), uint8_t(c), s.data(), n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], 0) << "muladd c=" << c << " i=" << i;
            ASSERT_TRUE(d.GuardsIntact());
        }
    }
}

// Destination and source may be the very same region, which requires each stage to read its bytes
// before it writes over them. Partly overlapping regions are not tried here.
TEST_P(RegionTest, SameRegionAsSource) {
    std::mt19937 rng(3);
    for (int n : {1, 15, 31, 32, 60, 127, 128, 129, 1000}) {
        GuardedRegion p(n, 5), y(n, 2);
        p.Fill(rng), y.Fill(rng);
        const auto orig = p.Bytes(), ys = y.Bytes();

        gf256_add_mem(p.data(), p.data(), n);
        EXPECT_EQ(p.Bytes(), std::vector<uint8_t>(size_t(n), 0)) << "add n=" << n;

        std::memcpy(p.data(), orig.data(), orig.size());
        // The destination counts twice, as old value and as first source, and cancels: p ^ p ^ y =
        // y.
        gf256_add2_mem(p.data(), p.data(), y.data(), n);
        EXPECT_EQ(p.Bytes(), ys) << "add2 n=" << n;

        std::memcpy(p.data(), orig.data(), orig.size());
        gf256_addset_mem(p.data(), p.data(), y.data(), n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(p[i], orig[i] ^ ys[i]) << "addset n=" << n;

        for (uint8_t c : {uint8_t(1), uint8_t(2), uint8_t(0x6C), uint8_t(0xFF)}) {
            std::memcpy(p.data(), orig.data(), orig.size());
            gf256_mul_mem(p.data(), p.data(), c, n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(p[i], RefMul(c, orig[i])) << "mul in place c=" << int(c);

            // p + c*p = (1 XOR c) * p
            std::memcpy(p.data(), orig.data(), orig.size());
            gf256_muladd_mem(p.data(), c, p.data(), n);
            // For c = 1 the factor is 0 and the region must become zero; for c = 0x6C it is 0x6D.
            for (int i = 0; i < n; ++i) ASSERT_EQ(p[i], RefMul(uint8_t(1 ^ c), orig[i])) << "muladd in place";
        }
        EXPECT_TRUE(p.GuardsIntact());
    }
}

TEST_P(RegionTest, AddsetIgnoresOldDestination) {
    std::mt19937 rng(4);
    for (int n : {7, 33, 127, 300}) {
        // The two destinations differ only in their old contents, so equal results show that those
        // contents do not enter.
        GuardedRegion garbage(n, 0), zeroed(n, 0), x(n, 1), y(n, 2);
        garbage.Fill(rng), x.Fill(rng), y.Fill(rng);
        std::memset(zeroed.data(), 0, size_t(n));
        gf256_addset_mem(garbage.data(), x.data(), y.data(), n);
        gf256_addset_mem(zeroed.data(), x.data(), y.data(), n);
        EXPECT_EQ(garbage.Bytes(), zeroed.Bytes());
    }
}

TEST_P(RegionTest, MemswapExchangesExactlyTheRegion) {
    std::mt19937 rng(5);
    // The lengths include single bytes, exact multiples of 4, 8 and 16, and mixed ones such as 37
    // = 2 * 16 + 5.
    for (int n : {1, 3, 4, 8, 15, 16, 37, 100, 255}) {
        GuardedRegion a(n, 1), b(n, 6);
        a.Fill(rng), b.Fill(rng);
        const auto as = a.Bytes(), bs = b.Bytes();
        gf256_memswap(a.data(), b.data(), n);
        EXPECT_EQ(a.Bytes(), bs) << "n=" << n;
        EXPECT_EQ(b.Bytes(), as) << "n=" << n;
        EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << "n=" << n;
    }
}

TEST_P(RegionTest, NonPositiveLengthsTouchNothing) {
    // The last value is the smallest int, written as a subtraction because 2147483648 does not fit
    // an int. It catches length arithmetic that would wrap to a positive number.
    for (int n : {0, -1, -5, -2147483647 - 1}) {
        gf256_add_mem(nullptr, nullptr, n);
        gf256_add2_mem(nullptr, nullptr, nullptr, n);
        gf256_addset_mem(nullptr, nullptr, nullptr, n);
        // The shortcuts for 0 and 1 and the general route must each stop on the length before
        // following a null pointer.
        for (uint8_t c : {uint8_t(0), uint8_t(1), uint8_t(7)}) {
            gf256_mul_mem(nullptr, nullptr, c, n);
            gf256_muladd_mem(nullptr, c, nullptr, n);
        }
        gf256_memswap(nullptr, nullptr, n);
    }
}

// Pages without access rights show what the special coefficients never touch:
// mul by 0 never reads the source, mul by 1 over the same region and muladd
// by 0 write nothing.
class ProtectedPage {
public:
    // The page is mapped writable first so that it can be filled; only then are its rights reduced
    // to prot. A whole page is used because mprotect works on pages. If mmap fails, ok() reports
    // it and the rest is skipped.
    explicit ProtectedPage(int prot) : size_(size_t(sysconf(_SC_PAGESIZE))) {
        p_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p_ != MAP_FAILED) {
            std::memset(p_, 0x37, size_);
            mprotect(p_, size_, prot);
        }
    }
    ~ProtectedPage() {
        // A failed mmap returns MAP_FAILED, not null, so that is the value to test before
        // unmapping.
        if (p_ != MAP_FAILED) munmap(p_, size_);
    }
    bool ok() const { return p_ != MAP_FAILED; }
    uint8_t* data() const { return static_cast<uint8_t*>(p_); }
    int size() const { return int(size_); }

private:
    size_t size_;
    void* p_;
};

// The real check is that the process survives: one forbidden read or write ends it with a fault.
TEST_P(RegionTest, SpecialCoefficientsTouchOnlyWhatTheyMust) {
    ProtectedPage unreadable(PROT_NONE), readOnly(PROT_READ);
    ASSERT_TRUE(unreadable.ok() && readOnly.ok());
    GuardedRegion d(300, 1);
    std::mt19937 rng(6);
    d.Fill(rng);
    // The zeros must be written without a look at the source, which has no access rights at all.
    gf256_mul_mem(d.data(), unreadable.data(), 0, 300);
    EXPECT_EQ(d.Bytes(), std::vector<uint8_t>(300, 0));
    EXPECT_TRUE(d.GuardsIntact());

    // Source and destination are the same and the factor is 1, so the bytes are already right.
    // Even storing equal values would fault on this page.
    gf256_mul_mem(readOnly.data(), readOnly.data(), 1, readOnly.size());
    // The source is readable here; only a write to the destination could fault.
    gf256_muladd_mem(readOnly.data(), 0, d.data(), 300);
    EXPECT_EQ(readOnly.data()[0], 0x37);
}

GF256_INSTANTIATE_PATHS(RegionTest);

}  // namespace
