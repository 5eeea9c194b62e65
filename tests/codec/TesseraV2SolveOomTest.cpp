// Memory exhaustion inside the solver, the resumed solve and the attempt
// search: every allocation of a call is made to fail in turn. Each failure
// must come back as Tessera_OOM, with the caller's outputs as they were and
// the thread's switches restored, and the call must succeed once no
// allocation fails.
//
// This file replaces the global allocation functions of the codec test
// program with ones that can fail on request, on the requesting thread only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "codec/TesseraV2Solve.h"
#include "codec/TesseraV2SolveXor.h"
#include "solve_fixture.h"

namespace {

// Allocations left before one fails; negative: none fails.
thread_local long allocationsBeforeFailure = -1;

void* Allocate(std::size_t bytes) {
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AllocateAligned(std::size_t bytes, std::align_val_t alignment) {
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
    const std::size_t align = static_cast<std::size_t>(alignment);
    void* p = std::aligned_alloc(align, (bytes + align - 1) / align * align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return Allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
    return operator new(bytes, tag);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
    return AllocateAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
    return AllocateAligned(bytes, alignment);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(bytes, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
    return operator new(bytes, alignment, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace solve_test;
using tessera_v2::PrecodeSolveResumeState;
using tessera_v2::PrecodeSolveStats;

// Runs call() with the n-th allocation failing, for n = 0, 1, ... until a
// run makes fewer than n + 1 allocations; failed(result) checks each failed
// run. Returns the number of failing runs.
template <typename Call, typename Failed>
int FailEachAllocation(Call call, Failed failed) {
    for (long n = 0;; ++n) {
        allocationsBeforeFailure = n;
        const TesseraResult_t result = call();
        const bool reached = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        if (!reached) {
            EXPECT_NE(result, Tessera_OOM) << "no allocation failed, yet OOM";
            return static_cast<int>(n);
        }
        EXPECT_EQ(result, Tessera_OOM) << "allocation " << n;
        failed(n);
        if (::testing::Test::HasFailure()) return static_cast<int>(n);
    }
}

struct ThreadSwitches {
    bool projection = tessera_v2::TargetWideProjectionXorEnabled();
    int wideXor = Current();
    static int Current() {
        const int value = gf256_set_thread_wide_xor(0);
        gf256_set_thread_wide_xor(value);
        return value;
    }
    bool operator==(const ThreadSwitches& o) const {
        return projection == o.projection && wideXor == o.wideXor;
    }
};

struct Case {
    uint32_t family;
    uint32_t blockCount;
    uint32_t blockBytes;
};
// Both families, small and large blocks (the mixed family's wide
// switches, the certified family's small heavy system).
const Case kCases[] = {{0, 60, 16}, {0, 60, 2048}, {1, 60, 16}, {1, 60, 1024}};

TEST(PrecodeSolverOom, EveryFailingAllocationOfASolve) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "family " << c.family << " bb " << c.blockBytes);
        const SolvableSystem s = MakeSolvableSystem(c.blockCount, c.family, 17);
        const Bytes encoded = EncodeRandomMessage(s, c.blockBytes, 2);
        // A short set (rank deficit, resume state saved) and a full one.
        std::vector<uint32_t> shortIds, fullIds;
        for (uint32_t i = 0; i < s.N(); ++i) shortIds.push_back(i < 3 ? 0 : i);
        for (uint32_t i = 0; i < s.N() + 5; ++i) fullIds.push_back(i);
        for (const auto* ids : {&shortIds, &fullIds}) {
            const PacketSet set = EvaluatePackets(s, encoded, c.blockBytes, *ids);
            const std::vector<SolvePacket> packets = set.Packets();
            Bytes output = {4, 4};
            PrecodeSolveStats stats;
            stats.attempt = 3;
            PrecodeSolveResumeState resume;
            const ThreadSwitches before;
            const int failures = FailEachAllocation(
                [&] {
                    return tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
                        s.system, s.config, s.runtime, packets, c.blockBytes, output, &stats,
                        &resume);
                },
                [&](long n) {
                    EXPECT_EQ(output, (Bytes{4, 4})) << n;
                    EXPECT_EQ(stats.attempt, 3u) << n;
                    EXPECT_EQ(resume.valid, 0) << n;
                    EXPECT_TRUE(ThreadSwitches() == before) << n;
                });
            EXPECT_GT(failures, 5);
            EXPECT_TRUE(ThreadSwitches() == before);
        }
    }
}

TEST(PrecodeSolverOom, ResumedSolveKeepsItsState) {
    const uint32_t bb = 32;
    const SolvableSystem s = MakeSolvableSystem(60, 0, 23);
    const Bytes encoded = EncodeRandomMessage(s, bb, 2);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < s.N(); ++i) ids.push_back(i < 2 ? 0 : i);
    for (uint32_t i = 0; i < 20; ++i) ids.push_back(s.N() + i);
    const PacketSet set = EvaluatePackets(s, encoded, bb, ids);
    const std::vector<SolvePacket> packets = set.Packets();
    PrecodeSolveResumeState state;
    Bytes output;
    ASSERT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config, std::span(packets).first(s.N()),
                                             bb, output, nullptr, &state),
              Tessera_NeedMore);
    const Bytes blocksBefore = state.blocks;
    const uint32_t rankBefore = state.rank;
    // The check of a repeated packet allocates its work rows.
    PrecodeSolveStats stats;
    const int failures = FailEachAllocation(
        [&] {
            return tessera_v2::ResumePrecodeSystem(s.system, s.config, packets[5].id,
                                                   packets[5].data, bb, state, output, &stats,
                                                   false);
        },
        [&](long) {
            EXPECT_EQ(state.valid, 1);
            EXPECT_EQ(state.rank, rankBefore);
            EXPECT_EQ(state.blocks, blocksBefore);
            EXPECT_EQ(stats.packetCount, state.stats.packetCount);
        });
    EXPECT_GT(failures, 0);
}

TEST(PrecodeSolverOom, AttemptSearch) {
    for (const uint32_t family : {0u, 1u}) {
        const tessera_v2::PrecodeParams params =
            family == 1 ? tessera_v2::MakeMixedParams(7, 3) : tessera_v2::MakeCertifiedParams(7, 3);
        PrecodeSystem system;
        system.params.blockCount = 99;
        PacketRowConfig chosen{5, 1};
        uint32_t attempt = 1000;
        const int failures = FailEachAllocation(
            [&] {
                return tessera_v2::SelectSystematicConfiguration(params, {11, 3}, system, chosen,
                                                                 &attempt);
            },
            [&](long n) {
                EXPECT_EQ(system.params.blockCount, 99u) << n;
                EXPECT_EQ(chosen.packetPeelSeed, 5u) << n;
                EXPECT_EQ(attempt, 1000u) << n;
            });
        EXPECT_GT(failures, 10);
        EXPECT_EQ(system.params.blockCount, 7u);
    }
}

}  // namespace
