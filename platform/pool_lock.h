// platform/pool_lock.h: the memory pool's process-local lock (fork handlers: at_fork).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/runtime.h"

namespace kvr::platform {

// A lock of one process. Taking and releasing it cost one atomic exchange each while no other
// thread wants it; a thread that finds it held spins briefly, then sleeps in the kernel until a
// release wakes it. Not re-entrant. Zero-initialised, so it can be constinit.
struct LocalLock {
  // 0 free, 1 held, 2 held and a thread may be asleep on it, 3 held by the process's only
  // thread (taken with a plain store: a taker treats it as 1).
  std::atomic<std::uint32_t> word{0};
};

// The paths off the uncontended one; seen is what the exchange of the taker found.
void local_lock_wait(LocalLock& lock, std::uint32_t seen) noexcept;
void local_lock_wake(LocalLock& lock) noexcept;

inline void local_lock_acquire(LocalLock& lock) noexcept {
  std::uint32_t seen = lock.word.exchange(1, std::memory_order_acquire);
  if (seen != 0) local_lock_wait(lock, seen);
}

inline void local_lock_release(LocalLock& lock) noexcept {
  if (lock.word.exchange(0, std::memory_order_release) == 2) local_lock_wake(lock);
}

// How a holder has the lock: taken for real, marked held with a plain store because the process
// had no other thread, or found held already by that one thread (a fork's hold, whose prepare
// handlers of other libraries may call the pool), which stays as it was.
enum class LockTaken : std::uint8_t { kAlone, kTaken, kHeldBefore };
inline constexpr std::uint32_t kHeldAlone = 3;

// The pool's path: with one thread in the process nothing can contend, so the lock word is
// marked held without an atomic exchange; a second thread can exist only after a
// pthread_create, which clears the flag before the thread runs and orders everything done
// before it. A thread started while the mark is up (from a signal handler, or by code the
// holder called) finds the lock held and waits, and the give, seeing the flag down, releases
// it as any holder does and wakes that thread. The threaded path is laid out as the straight
// one: so it costs what it cost before the check (measured), and the lone path, without its two
// atomic exchanges, is still a third of that.
inline LockTaken local_lock_take(LocalLock& lock) noexcept {
  if (__builtin_expect(process_single_threaded(), 0)) {
    if (lock.word.load(std::memory_order_relaxed) != 0) return LockTaken::kHeldBefore;
    lock.word.store(kHeldAlone, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // up before the pool's first write
    return LockTaken::kAlone;
  }
  local_lock_acquire(lock);
  return LockTaken::kTaken;
}

inline void local_lock_give(LocalLock& lock, LockTaken taken) noexcept {
  if (taken == LockTaken::kHeldBefore) return;
  if (taken == LockTaken::kAlone && process_single_threaded()) {
    std::atomic_signal_fence(std::memory_order_seq_cst);  // after the pool's last write
    lock.word.store(0, std::memory_order_relaxed);
    return;
  }
  local_lock_release(lock);
}

// In a forked child only: the lock as at start, whoever held it in the parent. A thread that a
// child handler run before this one started may already sleep on it: it is woken.
inline void local_lock_reset_in_child(LocalLock& lock) noexcept {
  if (lock.word.exchange(0, std::memory_order_release) == 2) local_lock_wake(lock);
}

}  // namespace kvr::platform
