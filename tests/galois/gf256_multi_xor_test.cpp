// The multi-source XOR on every processor path, with the thread's wide-XOR
// switch off and on: every source count and length gives the XOR of the
// sources (plus the old destination for add), and nothing outside the
// destination changes. The wide kernels are also run directly for every
// source count they exist for.
#include <algorithm>
#include <atomic>
#include <thread>

#include "galois/gf256_paths.h"
#include "gf256_test_util.h"

namespace {

using gf256_test::GuardedRegion;

// A destination and `count` sources of n bytes, each at its own odd start.
class XorSet {
public:
    // The sources are stored as raw pointers into separately allocated regions, which do not move
    // when regions_ grows. The constructor draws new bytes and starts from rng, so the order of
    // construction decides the data of a whole test.
    XorSet(int count, int n, std::mt19937& rng) : dst_(n, int(rng() % 16)) {
        dst_.Fill(rng);
        for (int j = 0; j < count; ++j) {
            regions_.push_back(std::make_unique<GuardedRegion>(n, int(rng() % 16)));
            regions_.back()->Fill(rng);
            srcs_.push_back(regions_.back()->data());
        }
    }
    // Lists source `from` a second time in place of source `to`.
    void Repeat(int from, int to) { srcs_[size_t(to)] = srcs_[size_t(from)]; }

    GuardedRegion& dst() { return dst_; }
    const void* const* srcs() const { return srcs_.data(); }
    int count() const { return int(srcs_.size()); }

    // The add form starts from the destination's present bytes, so it must be computed before the
    // operation runs. The set form starts from zeros and can be computed afterwards too. Sources
    // are read through srcs_, so a repeated one is counted twice.
    std::vector<uint8_t> Expected(bool set) const {
        std::vector<uint8_t> v = set ? std::vector<uint8_t>(size_t(dst_.length()), 0) : dst_.Bytes();
        for (const void* s : srcs_)
            for (int i = 0; i < dst_.length(); ++i) v[size_t(i)] ^= static_cast<const uint8_t*>(s)[i];
        return v;
    }

private:
    GuardedRegion dst_;
    std::vector<std::unique_ptr<GuardedRegion>> regions_;
    std::vector<const void*> srcs_;
};

// Turns the calling thread's switch on or off and restores it afterwards.
class ScopedWideXor {
public:
    // The call returns the previous state, which is all the destructor needs. The switch belongs
    // to the calling thread, so the object must be destroyed on the thread that made it.
    explicit ScopedWideXor(bool on) : previous_(gf256_set_thread_wide_xor(on ? 1 : 0)) {}
    ~ScopedWideXor() { gf256_set_thread_wide_xor(previous_); }

private:
    int previous_;
};

std::vector<int> XorLengths() {
    std::vector<int> lengths;
    // Even the short sweep passes the 32-byte and 64-byte marks, and the long one also passes 128.
    const int shortMax = gf256_test::Sanitized() ? 70 : 140;
    for (int n = 1; n <= shortMax; ++n) lengths.push_back(n);
    for (int n : {255, 256, 257, 511, 1000, 4133}) lengths.push_back(n);
    return lengths;
}

// The wide kernels take 3 to 16 sources. The list has counts below that range, at both of its
// ends, and above it, where one kernel call cannot take them all: 17, 32, 33 and 48.
const int kCounts[] = {1, 2, 3, 4, 5, 8, 9, 10, 15, 16, 17, 20, 32, 33, 48};

class MultiXorTest : public gf256_test::PathTest {};

// Runs add and then set on the same sources and the same starting bytes. A failed ASSERT returns
// from this helper only, so callers carry on, which matters to the test that must still release
// and join a thread.
void CheckBothOperations(XorSet& set, const char* what) {
    const auto before = set.dst().Bytes();
    const int n = set.dst().length();
    const auto expectedAdd = set.Expected(false);
    gf256_add_multi_mem(set.dst().data(), set.srcs(), set.count(), n);
    ASSERT_EQ(set.dst().Bytes(), expectedAdd) << what << " add, " << set.count() << " sources, n=" << n;
    ASSERT_TRUE(set.dst().GuardsIntact()) << what << " add, n=" << n;

    // The add has changed the destination. Putting the old random bytes back gives set something
    // to overwrite, so a set that mixed them in would be noticed.
    std::copy(before.begin(), before.end(), set.dst().data());
    gf256_addset_multi_mem(set.dst().data(), set.srcs(), set.count(), n);
    ASSERT_EQ(set.dst().Bytes(), set.Expected(true)) << what << " set, " << set.count() << " sources, n=" << n;
    ASSERT_TRUE(set.dst().GuardsIntact()) << what << " set, n=" << n;
}

TEST_P(MultiXorTest, MatchesReferenceWithSwitchOffAndOn) {
    std::mt19937 rng(21);
    for (bool wide : {false, true}) {
        // Scoped to one turn of the loop, so the thread's earlier setting is back before the next
        // turn.
        ScopedWideXor scoped(wide);
        for (int count : kCounts) {
            for (int n : XorLengths()) {
                XorSet set(count, n, rng);
                CheckBothOperations(set, wide ? "wide" : "plain");
            }
        }
    }
}

TEST_P(MultiXorTest, RepeatedSourcesCancel) {
    std::mt19937 rng(22);
    for (bool wide : {false, true}) {
        ScopedWideXor scoped(wide);
        for (int count : {3, 9, 16, 17}) {
            for (int n : {31, 32, 64, 127, 300}) {
                XorSet set(count, n, rng);
                // The last source becomes a second copy of the first, and the two cancel: with
                // three sources a, b, a the XOR is b. With 17 sources the copies are at indices 0
                // and 16, too far apart for one 16-source kernel.
                set.Repeat(0, count - 1);
                CheckBothOperations(set, "repeat");
            }
        }
    }
}

TEST_P(MultiXorTest, EmptyCallsLeaveTheDestination) {
    // The switch is on so that the wide route, too, has to deal with empty calls.
    ScopedWideXor scoped(true);
    GuardedRegion d(64, 0), s(64, 0);
    std::mt19937 rng(23);
    d.Fill(rng), s.Fill(rng);
    const auto before = d.Bytes();
    const void* srcs[3] = {s.data(), s.data(), s.data()};
    for (int n : {0, -1, -64}) {
        gf256_add_multi_mem(d.data(), srcs, 3, n);
        gf256_addset_multi_mem(d.data(), srcs, 3, n);
        // The count is positive here, so the length alone must stop the call before the null
        // source list is read.
        gf256_add_multi_mem(nullptr, nullptr, 5, n);
        gf256_addset_multi_mem(nullptr, nullptr, 5, n);
    }
    for (int count : {0, -2}) {
        gf256_add_multi_mem(d.data(), srcs, count, 64);
        // With no sources, set leaves the destination as it was. It does not clear it, although
        // the XOR of nothing would be zero.
        gf256_addset_multi_mem(d.data(), srcs, count, 64);
        gf256_addset_multi_mem(nullptr, nullptr, count, 64);
    }
    EXPECT_EQ(d.Bytes(), before);
}

GF256_INSTANTIATE_PATHS(MultiXorTest);

#if defined(__x86_64__)
// Each wide kernel directly, at every length it could be given, against the
// reference; the dispatch never hands them less than 32 or 64 bytes, but
// they must also be right there.
struct KernelFamily {
    const char* name;
    bool set;
    bool avx512;
    // Both ends are included. They bound the counts with which the kernel tables are indexed.
    int minCount, maxCount;
};
const KernelFamily kFamilies[] = {
    {"avx2 add", false, false, 3, 16},
    {"avx2 set", true, false, 3, 16},
    {"avx512 add", false, true, 3, 16},
    {"avx512 set", true, true, 3, 16},
};

// The tables are indexed by the source count itself, not by its distance from minCount, so count
// must stay within the family's range.
gf256_detail::MultiXorKernel KernelOf(const KernelFamily& f, int count) {
    if (!f.avx512) return f.set ? gf256_detail::kAddsetMultiAvx2Kernels[count] : gf256_detail::kAddMultiAvx2Kernels[count];
    return f.set ? gf256_detail::kAddsetMultiAvx512Kernels[count] : gf256_detail::kAddMultiAvx512Kernels[count];
}

void CheckKernelFamily(const KernelFamily& f) {
    std::mt19937 rng(24);
    std::vector<int> lengths;
    // Starts at 0, where a kernel must write nothing at all. The full sweep goes beyond 256 bytes,
    // four 64-byte vectors.
    for (int n = 0; n <= (gf256_test::Sanitized() ? 140 : 300); ++n) lengths.push_back(n);
    // 1031 = 16 * 64 + 7, a long run followed by a short tail.
    lengths.push_back(1031);
    for (int count = f.minCount; count <= f.maxCount; ++count) {
        for (int n : lengths) {
            XorSet set(count, n, rng);
            const auto expected = set.Expected(f.set);
            // Calling through the table bypasses the public function, so neither the thread's
            // switch nor a length threshold can divert the call to other code.
            KernelOf(f, count)(set.dst().data(), set.srcs(), n);
            ASSERT_EQ(set.dst().Bytes(), expected) << f.name << " " << count << " sources, n=" << n;
            ASSERT_TRUE(set.dst().GuardsIntact()) << f.name << " n=" << n;
        }
    }
}

TEST(WideXorKernels, Avx2EveryCountAndLength) {
    // Running these instructions on a processor without them would end the process with an
    // illegal-instruction signal, so the test is skipped, not failed.
    if (!gf256_testing::DetectedPaths().avx2) GTEST_SKIP() << "this processor lacks AVX2";
    for (const KernelFamily& f : kFamilies)
        if (!f.avx512) CheckKernelFamily(f);
}

TEST(WideXorKernels, Avx512EveryCountAndLength) {
    if (!gf256_testing::DetectedPaths().avx512) GTEST_SKIP() << "this processor lacks AVX-512";
    for (const KernelFamily& f : kFamilies)
        if (f.avx512) CheckKernelFamily(f);
}
#endif

// --- The thread-wide switch -------------------------------------------------------

TEST(WideXorSwitch, ReturnsPreviousValueAndCountsOnce) {
    // Later counts are compared with this starting value, so the test does not depend on the
    // counter being zero.
    const int base = gf256_detail::WideXorThreadCount.load();
    ASSERT_EQ(gf256_set_thread_wide_xor(0), 0) << "a test left the switch on";
    EXPECT_EQ(gf256_set_thread_wide_xor(1), 0);
    EXPECT_EQ(gf256_detail::WideXorThreadCount.load(), base + 1);
    EXPECT_EQ(gf256_set_thread_wide_xor(1), 1);
    // The counter follows changes of a thread's flag, not calls. If a second on were counted, a
    // single off could not bring it back to base.
    EXPECT_EQ(gf256_detail::WideXorThreadCount.load(), base + 1) << "second on counted again";
    EXPECT_EQ(gf256_set_thread_wide_xor(0), 1);
    EXPECT_EQ(gf256_detail::WideXorThreadCount.load(), base);
    EXPECT_EQ(gf256_set_thread_wide_xor(0), 0);
    EXPECT_EQ(gf256_detail::WideXorThreadCount.load(), base) << "second off counted again";
    EXPECT_EQ(gf256_set_thread_wide_xor(5), 0) << "5 counts as on";
    // The previous state comes back as 1 although 5 was passed, so the flag is reduced to 0 or 1.
    // Negative values also mean on.
    EXPECT_EQ(gf256_set_thread_wide_xor(-1), 1);
    EXPECT_EQ(gf256_set_thread_wide_xor(0), 1);
    EXPECT_EQ(gf256_detail::WideXorThreadCount.load(), base);
}

TEST(WideXorSwitch, CountFollowsFlagsAcrossThreads) {
    const int base = gf256_detail::WideXorThreadCount.load();
    constexpr int kThreads = 8;
    std::atomic<int> arrived{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(unsigned(100 + t));
            // The values are 0, 1 and 2, where 2 also means on. Eight threads switching at once
            // would expose a lost update of the shared counter.
            for (int i = 0; i < 2000; ++i) gf256_set_thread_wide_xor(int(rng() % 3));
            gf256_set_thread_wide_xor(t % 2);  // odd threads end with the switch on
            // Reported only after the final setting, so once the main thread has seen eight
            // arrivals no flag changes until release.
            arrived.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
            gf256_set_thread_wide_xor(0);
        });
    }
    while (arrived.load() < kThreads) std::this_thread::yield();
    // Threads 1, 3, 5 and 7 hold the switch on, so the count is base + 4. This is an EXPECT
    // because an early return would skip the release and the joins, and destroying a joinable
    // std::thread terminates the program.
    EXPECT_EQ(gf256_detail::WideXorThreadCount.load(), base + kThreads / 2);
    release.store(true);
    for (auto& th : threads) th.join();
    EXPECT_EQ(gf256_detail::WideXorThreadCount.load(), base);
}

// A switch that is on in other threads only changes nothing here: the bytes
// come out the same either way, and this thread's own flag stays off.
TEST(WideXorSwitch, AnotherThreadsSwitchIsItsOwn) {
    ASSERT_EQ(gf256_init_(2), 0);
    // A two-way handshake: on tells this thread that the other's switch is set, and done keeps it
    // set until the checks are over.
    std::atomic<bool> on{false}, done{false};
    std::thread other([&] {
        gf256_set_thread_wide_xor(1);
        on.store(true);
        while (!done.load()) std::this_thread::yield();
        gf256_set_thread_wide_xor(0);
    });
    while (!on.load()) std::this_thread::yield();
    // The shared counter is above zero at this point, so the answer must come from the calling
    // thread's own flag as well.
    EXPECT_FALSE(gf256_detail::ThreadAllowsWideXor());
    std::mt19937 rng(25);
    // Nine sources are within the range of the wide kernels, so the count alone would not rule
    // them out.
    XorSet set(9, 200, rng);
    CheckBothOperations(set, "other thread on");
    done.store(true);
    other.join();
}

}  // namespace
