// platform/win32/local_lock.cpp: the pool's process-local lock (spin, then WaitOnAddress on the
// lock word).
#include <windows.h>

#include "platform/pool_lock.h"

namespace kvr::platform {

namespace {

constexpr int kSpins = 100;  // looks at a held lock before sleeping: about a short pool call

void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  static_assert(sizeof(word) == sizeof(std::uint32_t));
  WaitOnAddress(reinterpret_cast<volatile void*>(&word), &value, sizeof value, INFINITE);
}

}  // namespace

// The same word protocol as on Linux: a taker whose exchange found 2 wrote 1 over a mark that
// sleepers rely on, so it goes straight to the loop that marks 2 before it sleeps or takes.
void local_lock_wait(LocalLock& lock, std::uint32_t seen) noexcept {
  if (seen == 1) {
    for (int i = 0; i < kSpins; ++i) {
      YieldProcessor();
      std::uint32_t now = lock.word.load(std::memory_order_relaxed);
      if (now == 2) break;  // others sleep already: queue behind them
      if (now == 0 && lock.word.compare_exchange_weak(now, 1, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
        return;
      }
    }
  }
  while (lock.word.exchange(2, std::memory_order_acquire) != 0) sleep_while(lock.word, 2);
}

void local_lock_wake(LocalLock& lock) noexcept {
  WakeByAddressSingle(reinterpret_cast<void*>(&lock.word));
}

}  // namespace kvr::platform
