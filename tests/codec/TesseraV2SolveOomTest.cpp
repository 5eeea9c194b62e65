// Memory exhaustion inside the solver, the resumed solve, the attempt
// search and the direct encoder's initialisation: every allocation of a call is made to fail in
// turn. Each failure must come back as Tessera_OOM, with the caller's outputs as they were and the
// thread's switches restored, and the call must succeed once no allocation fails.
//
// This file replaces the global allocation functions of the codec test
// program with ones that can fail on request, on the requesting thread only,
// and that count the bytes held for allocation_meter.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "allocation_meter.h"

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/direct/TesseraV2Direct.h"
#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec/solve/TesseraV2Solve.h"
#include "solve_fixture.h"

namespace {

// Allocations left before one fails; negative: none fails.
thread_local long allocationsBeforeFailure = -1;

// The bytes all threads hold through these functions, and the most they held
// since the meter was last started.
std::atomic<uint64_t> heldBytes{0};
std::atomic<uint64_t> mostHeldBytes{0};

void Count(void* p) {
#if defined(__GLIBC__)
    const uint64_t held = heldBytes += malloc_usable_size(p);
    uint64_t most = mostHeldBytes.load();
    while (held > most && !mostHeldBytes.compare_exchange_weak(most, held)) {
    }
#else
    (void)p;
#endif
}

void Release(void* p) noexcept {
#if defined(__GLIBC__)
    if (p != nullptr) heldBytes -= malloc_usable_size(p);
#endif
    std::free(p);
}

void* Allocate(std::size_t bytes) {
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    Count(p);
    return p;
}

void* AllocateAligned(std::size_t bytes, std::align_val_t alignment) {
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
    const std::size_t align = static_cast<std::size_t>(alignment);
    void* p = std::aligned_alloc(align, (bytes + align - 1) / align * align);
    if (p == nullptr) throw std::bad_alloc();
    Count(p);
    return p;
}

}  // namespace

namespace allocation_meter {

bool Available() {
#if defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

void Start() { mostHeldBytes = heldBytes.load(); }

uint64_t Held() { return heldBytes.load(); }

uint64_t MostHeld() { return mostHeldBytes.load(); }

}  // namespace allocation_meter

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
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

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

// N ids whose first two are the same source block (the first solve ends
// short of rank and saves its state), then `extra` recovery ids.
std::vector<uint32_t> TwoShortThenRecovery(uint32_t blockCount, uint32_t extra) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < blockCount; ++i) ids.push_back(i < 2 ? 0 : i);
    for (uint32_t i = 0; i < extra; ++i) ids.push_back(blockCount + i);
    return ids;
}

TEST(PrecodeSolverOom, ResumedSolveKeepsItsState) {
    const uint32_t bb = 32;
    const SolvableSystem s = MakeSolvableSystem(60, 0, 23);
    const Bytes encoded = EncodeRandomMessage(s, bb, 2);
    const PacketSet set = EvaluatePackets(s, encoded, bb, TwoShortThenRecovery(s.N(), 20));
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

TEST(PrecodeSolverOom, FinalPassWithoutMemoryStillCompletesTheSolve) {
    // The final pass of a resumed solve takes working memory only for its
    // shortcut. Each of those allocations fails in turn: the completing
    // packet must still succeed with the same blocks and statistics, as a
    // pass without that memory never allocates.
    const uint32_t bb = 64;
    const SolvableSystem s = MakeSolvableSystem(200, 0, 29);
    const Bytes encoded = EncodeRandomMessage(s, bb, 4);
    const PacketSet set = EvaluatePackets(s, encoded, bb, TwoShortThenRecovery(s.N(), 30));
    const std::vector<SolvePacket> packets = set.Packets();

    // A state one packet short of completion; returns that packet's index.
    auto oneShort = [&](PrecodeSolveResumeState& state) {
        Bytes unused;
        EXPECT_EQ(tessera_v2::SolvePrecodeSystem(s.system, s.config,
                                                 std::span(packets).first(s.N()), bb, unused,
                                                 nullptr, &state),
                  Tessera_NeedMore);
        size_t next = s.N();
        while (next < packets.size() && state.rank + 1 < state.inactiveCount) {
            EXPECT_EQ(tessera_v2::ResumePrecodeSystem(s.system, s.config, packets[next].id,
                                                      packets[next].data, bb, state, unused,
                                                      nullptr, true),
                      Tessera_NeedMore);
            ++next;
        }
        return next;
    };
    std::optional<uint64_t> blockXors;
    long failures = 0;
    for (long n = 0;; ++n) {
        PrecodeSolveResumeState state;
        const size_t last = oneShort(state);
        ASSERT_LT(last, packets.size());
        Bytes output;
        PrecodeSolveStats stats;
        allocationsBeforeFailure = n;
        const TesseraResult_t result = tessera_v2::ResumePrecodeSystem(
            s.system, s.config, packets[last].id, packets[last].data, bb, state, output, &stats,
            true);
        const bool reached = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        ASSERT_EQ(result, Tessera_Success) << n;
        EXPECT_EQ(output, encoded) << n;
        if (!blockXors) blockXors = stats.blockXorCount;
        EXPECT_EQ(stats.blockXorCount, *blockXors) << n;
        if (!reached) break;
        ++failures;
    }
    EXPECT_GT(failures, 3);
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

TEST(DirectEncoderOom, EveryFailingAllocationLeavesTheEncoderAsItWas) {
    for (const uint32_t family : {0u, 1u}) {
        SCOPED_TRACE(family);
        tessera_v2::PrecodeParams params = family == 1 ? tessera_v2::MakeMixedParams(600, 5)
                                                       : tessera_v2::MakeCertifiedParams(600, 5);
        params.seedVariant = 1;
        tessera_v2::PrecodeSystem system;
        ASSERT_TRUE(tessera_v2::BuildPrecodeSystem(params, system));
        const Bytes source(600 * 32, 0x3C);
        const Bytes earlier(600 * 32, 0xC3);
        tessera_v2::PrecodeEncoder encoder;
        ASSERT_EQ(encoder.InitializeResult(system, {}, 1, 2, earlier.data(), 32), Tessera_Success);
        const uint8_t* parity = encoder.ParityBlocks();
        const ThreadSwitches before;
        const int failures = FailEachAllocation(
            [&] { return encoder.InitializeResult(system, {}, 9, 4, source.data(), 32); },
            [&](long n) {
                EXPECT_EQ(encoder.ParityBlocks(), parity) << n;
                EXPECT_EQ(encoder.RecoveryRowSeed(), 1u) << n;
                EXPECT_TRUE(ThreadSwitches() == before) << n;
            });
        // The validation, the parity area, the phases' work areas, the copy
        // of the system.
        EXPECT_GT(failures, 5);
        EXPECT_EQ(encoder.RecoveryRowSeed(), 9u);
    }
}

}  // namespace
