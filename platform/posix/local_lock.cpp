// platform/posix/local_lock.cpp: the pool's process-local lock (spin, then a private futex).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pool_lock.h"

namespace kvr::platform {

namespace {

constexpr int kSpins = 100;  // looks at a held lock before sleeping: about a short pool call

void pause_briefly() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
}

}  // namespace

// A taker whose exchange found 2 wrote 1 over the mark that sleepers rely on: it puts the mark
// back first (and owns the lock if that finds it free). From then on the mark is in place, or a
// woken sleeper is on its way to set it again, so taking a free lock with 1 loses no sleeper.
// Waiters spin while the holder is inside a short pool call; only a long wait sleeps.
void local_lock_wait(LocalLock& lock, std::uint32_t seen) noexcept {
  if (seen == 2 && lock.word.exchange(2, std::memory_order_acquire) == 0) return;
  for (int i = 0; i < kSpins; ++i) {
    pause_briefly();
    std::uint32_t now = lock.word.load(std::memory_order_relaxed);
    if (now == 0 && lock.word.compare_exchange_weak(now, 1, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
      return;
    }
  }
  while (lock.word.exchange(2, std::memory_order_acquire) != 0) futex_wait(lock.word, 2);
}

void local_lock_wake(LocalLock& lock) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&lock.word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

}  // namespace kvr::platform
