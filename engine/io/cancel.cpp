#include "engine/io/cancel.h"

#include "engine/io/error.h"

namespace dulo {

namespace {

// A signal handler may only touch a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free);

// Constant-initialised, so a signal arriving before main cannot find it unset.
std::atomic<bool> g_cancelFlag{false};

}  // namespace

std::atomic<bool>& Cancel::flag() noexcept { return g_cancelFlag; }

void Cancel::check() {
  if (g_cancelFlag.load(std::memory_order_relaxed)) throw Cancelled();
}

}  // namespace dulo
