/*
 * Runs the GF(256) setup once per process and keeps its outcome for two kinds of reader.
 * tessera_init_ passes through the once-guard and then reads InitResult. PublishedInitResult skips
 * the guard and reads a second atomic, so it can be asked before or during the start-up without
 * waiting. The result names are a stateless lookup.
 */
#include "codec/common/tessera.h"

#include <atomic>

#include "galois/gf256.h"

namespace tessera::detail {

namespace {

// Both read Tessera_Error until the start-up has run.
std::atomic<uint32_t> InitResult{Tessera_Error};
std::atomic<uint32_t> PublishedInitResultValue{Tessera_Error};

void RunStartUpOnce() noexcept {
    // A function-local static is a once-guard that cannot fail: the first
    // caller runs the body, concurrent callers wait until it has finished.
    static const bool started = [] {
        const TesseraResult_t result =
            gf256_init_(2) == 0 ? Tessera_Success : Tessera_UnsupportedPlatform;
        InitResult.store(result, std::memory_order_relaxed);
        // Pairs with the acquire load in PublishedInitResult: a thread that reads Tessera_Success
        // there also sees everything the setup wrote.
        PublishedInitResultValue.store(result, std::memory_order_release);
        return true;
    }();
    (void)started;
}

}  // namespace

TesseraResult_t PublishedInitResult() noexcept {
    return static_cast<TesseraResult_t>(
        PublishedInitResultValue.load(std::memory_order_acquire));
}

}  // namespace tessera::detail

extern "C" TesseraResult_t tessera_init_(int32_t expectedVersion) noexcept {
    if (expectedVersion != 2) {
        return Tessera_InvalidInput;
    }
    tessera::detail::RunStartUpOnce();
    // Relaxed is enough here, because the guarded initialisation happens before RunStartUpOnce
    // returns in every caller.
    return static_cast<TesseraResult_t>(
        tessera::detail::InitResult.load(std::memory_order_relaxed));
}

extern "C" const char* tessera_result_string(TesseraResult_t result) noexcept {
    switch (result) {
        case Tessera_Success: return "Tessera_Success";
        case Tessera_NeedMore: return "Tessera_NeedMore";
        case Tessera_InvalidInput: return "Tessera_InvalidInput";
        case Tessera_BadDenseSeed: return "Tessera_BadDenseSeed";
        case Tessera_BadPeelSeed: return "Tessera_BadPeelSeed";
        case Tessera_BadInput_SmallN: return "Tessera_BadInput_SmallN";
        case Tessera_BadInput_LargeN: return "Tessera_BadInput_LargeN";
        case Tessera_ExtraInsufficient: return "Tessera_ExtraInsufficient";
        case Tessera_Error: return "Tessera_Error";
        case Tessera_OOM: return "Tessera_OOM";
        case Tessera_UnsupportedPlatform: return "Tessera_UnsupportedPlatform";
    }
    // Reached only by values outside the enumeration, such as an integer cast to the result type.
    return "Unknown";
}
