// Shared set-up of the precode solver tests: a solvable system of either
// coefficient family, messages encoded into intermediate blocks, and
// packets (id plus bytes) evaluated from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec_test_support.h"
#include "galois/gf256.h"

namespace solve_test {

using tessera_v2::PacketRowConfig;
using tessera_v2::PacketRowRuntime;
using tessera_v2::PrecodeParams;
using tessera_v2::PrecodeSystem;
using tessera_v2::SolvePacket;

using Bytes = std::vector<uint8_t>;

inline uint32_t ExtraCount(const PrecodeParams& p) {
    return p.denseCount + p.binaryCount + p.heavyCount;
}

// A system whose source ids 0..N-1 are solvable, found by the attempt
// search from the standard params of the family.
struct SolvableSystem {
    PrecodeSystem system;
    PacketRowConfig config;
    PacketRowRuntime runtime;
    uint32_t attempt = 0;

    uint32_t N() const { return system.params.blockCount; }
    uint32_t E() const { return ExtraCount(system.params); }
    uint32_t L() const { return N() + E(); }
};

inline SolvableSystem MakeSolvableSystem(uint32_t blockCount, uint32_t family, uint64_t seed,
                                         uint32_t rowKind = 3) {
    SolvableSystem s;
    const PrecodeParams params = family == 1 ? tessera_v2::MakeMixedParams(blockCount, seed)
                                             : tessera_v2::MakeCertifiedParams(blockCount, seed);
    const PacketRowConfig config{static_cast<uint32_t>(seed * 0x9E3779B1u), rowKind};
    EXPECT_EQ(
        tessera_v2::SelectSystematicConfiguration(params, config, s.system, s.config, &s.attempt),
        Tessera_Success)
        << "N = " << blockCount;
    EXPECT_TRUE(s.runtime.Initialize(s.N(), s.E(), s.config.packetRowKind));
    return s;
}

// Packets pointing into `store`, one block of bb bytes per id.
struct PacketSet {
    std::vector<uint32_t> ids;
    Bytes store;
    uint32_t blockBytes = 0;

    std::vector<SolvePacket> Packets() const {
        std::vector<SolvePacket> packets;
        for (size_t i = 0; i < ids.size(); ++i) {
            packets.push_back({ids[i], store.data() + i * blockBytes});
        }
        return packets;
    }
    uint8_t* Block(size_t i) { return store.data() + i * blockBytes; }
};

// Source packets 0..N-1 with random bytes.
inline PacketSet RandomSourcePackets(const SolvableSystem& s, uint32_t blockBytes, uint64_t seed) {
    PacketSet set;
    set.blockBytes = blockBytes;
    for (uint32_t i = 0; i < s.N(); ++i) set.ids.push_back(i);
    set.store = codec_test::RandomBytes(static_cast<size_t>(s.N()) * blockBytes, seed);
    return set;
}

// Intermediate blocks of a random message (systematic solve of the source
// packets); fails the test when the solve does not succeed.
inline Bytes EncodeRandomMessage(const SolvableSystem& s, uint32_t blockBytes, uint64_t seed) {
    const PacketSet source = RandomSourcePackets(s, blockBytes, seed);
    Bytes blocks;
    const auto packets = source.Packets();
    EXPECT_EQ(tessera_v2::SolvePrecodeSystemForValidatedSystemWithRuntime(
                  s.system, s.config, s.runtime, packets, blockBytes, blocks, nullptr, nullptr),
              Tessera_Success);
    return blocks;
}

// The packets of `ids`, evaluated from the intermediate blocks.
inline PacketSet EvaluatePackets(const SolvableSystem& s, const Bytes& blocks, uint32_t blockBytes,
                                 const std::vector<uint32_t>& ids) {
    PacketSet set;
    set.blockBytes = blockBytes;
    set.ids = ids;
    set.store.resize(ids.size() * blockBytes);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(tessera_v2::EvaluatePacketBlockForValidatedSystemWithRuntime(
            s.system, s.config, s.runtime, blocks.data(), blockBytes, ids[i], set.Block(i)));
    }
    return set;
}

}  // namespace solve_test
