// Codec library start-up and the result texts.

#include "codec/common/tessera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks the text of each result code and the rules for starting the library. Start-up state
// belongs to the whole process, so the tests depend on who called first: a wrong version is
// refused before and after a successful start and leaves the published result alone, and callers
// racing to start all receive the same success.
TEST(TesseraResultString, EveryCodeAndUnknown) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case kCases[] = {
        {0, "Tessera_Success"},
        {1, "Tessera_NeedMore"},
        {2, "Tessera_InvalidInput"},
        {3, "Tessera_BadDenseSeed"},
        {4, "Tessera_BadPeelSeed"},
        {5, "Tessera_BadInput_SmallN"},
        {6, "Tessera_BadInput_LargeN"},
        {7, "Tessera_ExtraInsufficient"},
        {8, "Tessera_Error"},
        {9, "Tessera_OOM"},
        {10, "Tessera_UnsupportedPlatform"},
        {11, "Unknown"},
        {0x80000000u, "Unknown"},
        {0xFFFFFFFFu, "Unknown"},
    };
    for (const Case& c : kCases) {
        EXPECT_STREQ(tessera_result_string(static_cast<TesseraResult_t>(c.code)), c.text)
            << c.code;
    }
}

// ctest runs each test in a process of its own, so this one normally sees the
// library unstarted; run together with others it still checks what it can.
TEST(TesseraInit, WrongVersionStartsNothing) {
    // Tessera_Error stands for not started yet. If another test has already started the library,
    // the check that depends on this is skipped.
    const bool unstarted = tessera::detail::PublishedInitResult() == Tessera_Error;
    for (int32_t version : {1, 3, 0, -1, -2}) {
        EXPECT_EQ(tessera_init_(version), Tessera_InvalidInput) << version;
    }
    if (unstarted) {
        EXPECT_EQ(tessera::detail::PublishedInitResult(), Tessera_Error);
    }
    EXPECT_EQ(tessera_init_(2), Tessera_Success);
    EXPECT_EQ(tessera::detail::PublishedInitResult(), Tessera_Success);
    EXPECT_EQ(tessera_init_(1), Tessera_InvalidInput);
    EXPECT_EQ(tessera_init_(2), Tessera_Success);
}

TEST(TesseraInit, ConcurrentCallersAllGetTheOneResult) {
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    // Slots begin as an error, so a thread that never stores its result shows up as a failure.
    std::vector<TesseraResult_t> results(kThreads, Tessera_Error);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Holds the threads until all exist; otherwise the first could finish starting the
            // library before the last is created, and nothing would overlap.
            while (!go.load()) {
                std::this_thread::yield();
            }
            results[i] = tessera_init_(2);
        });
    }
    go.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], Tessera_Success) << i;
    }
    EXPECT_EQ(tessera::detail::PublishedInitResult(), Tessera_Success);
}

}  // namespace
