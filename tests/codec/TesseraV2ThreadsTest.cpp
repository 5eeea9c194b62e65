// Distinct handles on several threads at once give the bytes one thread
// gives: the codec shares nothing but read-only tables.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "galois/gf256.h"
#include "codec/common/tessera.h"

namespace {

using flat_codec::Block;
using flat_codec::Handle;

struct Job {
    uint64_t profileId;
    uint32_t blockCount;
    uint32_t blockBytes;
};

// Encodes the job's message, makes its recovery blocks and rebuilds the
// message from the recovery blocks and the odd source blocks. Returns the
// descriptor, the recovery blocks and the rebuilt message, joined.
std::vector<uint8_t> RunJob(const Job& job) {
    const uint64_t bytes = uint64_t{job.blockCount} * job.blockBytes - 1;
    const std::vector<uint8_t> message = codec_test::RandomBytes(bytes, job.blockCount);
    uint8_t descriptor[32];
    uint32_t descriptorBytes = 0;
    tessera_v2::Codec* handle = nullptr;
    if (tessera_v2_encoder_create_profile_id(job.profileId, message.data(), bytes,
                                             static_cast<int32_t>(job.blockBytes), descriptor, 32,
                                             &descriptorBytes, &handle) != TesseraV2_Success) {
        return {};
    }
    Handle encoder(handle);
    const uint32_t n = job.blockCount;
    const std::vector<Block> recovery =
        flat_codec::EncodeRange(encoder.get(), n, n / 2 + 4, job.blockBytes);

    std::vector<uint8_t> out(descriptor, descriptor + 32);
    for (const Block& block : recovery) out.insert(out.end(), block.bytes.begin(), block.bytes.end());

    std::vector<Block> fed;
    for (uint32_t id = 1; id < n; id += 2) {
        fed.push_back({id, flat_codec::EncodeBlock(encoder.get(), id, job.blockBytes)});
    }
    fed.insert(fed.end(), recovery.begin(), recovery.end());
    Handle decoder = flat_codec::MakeDecoder(descriptor);
    if (decoder == nullptr || !flat_codec::FeedUntilDecoded(decoder.get(), fed).decoded) return {};
    // Recovery may switch the thread's wide XOR on for itself; it must leave
    // the thread's setting as it found it.
    const int before = gf256_set_thread_wide_xor(0);
    const std::vector<uint8_t> rebuilt = flat_codec::Recover(decoder.get(), bytes);
    const int after = gf256_set_thread_wide_xor(before);
    if (rebuilt != message || after != 0) return {};
    out.insert(out.end(), rebuilt.begin(), rebuilt.end());
    return out;
}

TEST(CodecThreads, DistinctHandlesMatchOneThread) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const std::vector<Job> jobs = {
        {0x4b295bbb47f4f9c9ULL, 3000, 64}, {0xe161ce5d456f9bb7ULL, 2000, 96},
        {0x20a4f27a870612a2ULL, 1500, 128}, {0x4b295bbb47f4f9c9ULL, 800, 1024},
        {0x4b295bbb47f4f9c9ULL, 3000, 64}, {0xe161ce5d456f9bb7ULL, 10000, 1280},
    };
    std::vector<std::vector<uint8_t>> alone;
    for (const Job& job : jobs) {
        alone.push_back(RunJob(job));
        ASSERT_FALSE(alone.back().empty());
    }
    std::vector<std::vector<uint8_t>> together(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back([&, i] { together[i] = RunJob(jobs[i]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(together[i], alone[i]) << i;
}

}  // namespace
