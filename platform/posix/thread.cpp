// platform/posix/thread.cpp: pthread keys as thread slots, gettid, fork handlers, the re-entrant
// lock, sleep and the thread-exit hook (a key destructor).
#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>

namespace kvr::platform {

// A plain mutex with an owner and a depth rather than a recursive pthread mutex: glibc's
// recursive mutex checks its owner's kernel id on release, which a forked child's thread no longer
// has, so a lock taken before a fork could never be released in the child.
struct RecursiveLock {
  std::mutex mutex;
  std::atomic<const void*> owner{nullptr};  // the holder's token, or null
  std::uint32_t depth = 0;                  // touched only by the holder
};

namespace {

// 0 until the thread asks; reset in a forked child, whose thread has an id of its own.
thread_local std::uint32_t t_thread_id = 0;

void forget_thread_id_in_child() noexcept {
  t_thread_id = 0;
}

// Registered before any handler of at_fork, so that those see the child's id: at load, or by the
// first at_fork or current_thread_id if that comes first. A flag rather than a guarded static,
// which a thread inside it at a fork would leave taken in the child.
std::atomic<bool> g_watching_forks{false};

void watch_forks() noexcept {
  if (g_watching_forks.load(std::memory_order_acquire)) return;
  if (!g_watching_forks.exchange(true, std::memory_order_acq_rel)) {
    pthread_atfork(nullptr, nullptr, forget_thread_id_in_child);
  }
}

[[maybe_unused]] const bool g_watching_from_load = (watch_forks(), true);

// A thread's token as a lock holder: its address is the thread's alone while the thread lives,
// and a forked child's thread keeps its parent thread's.
thread_local char t_lock_token = 0;

std::atomic<ThreadExitHook> g_exit_hook{nullptr};
pthread_key_t g_exit_key;
std::atomic<bool> g_exit_key_made{false};

// Runs as the thread ends; the platform has already cleared this key's value, so arming the
// hook again from inside makes the platform run it once more.
void run_exit_hook(void*) noexcept {
  if (ThreadExitHook hook = g_exit_hook.load(std::memory_order_acquire)) hook();
}

bool make_exit_key() noexcept {
  static const bool made = [] {
    const bool ok = pthread_key_create(&g_exit_key, run_exit_hook) == 0;
    g_exit_key_made.store(ok, std::memory_order_release);
    return ok;
  }();
  return made;
}

// Any non-null value makes the platform call the destructor.
void* const kArmed = reinterpret_cast<void*>(static_cast<std::uintptr_t>(1));

}  // namespace

TlsSlot tls_alloc() noexcept {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return kNoSlot;
  if (static_cast<TlsSlot>(key) == kNoSlot) {  // never on glibc; keep the "none" value free
    pthread_key_delete(key);
    return kNoSlot;
  }
  return static_cast<TlsSlot>(key);
}

bool tls_set(TlsSlot slot, void* value) noexcept {
  if (slot == kNoSlot) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

void* tls_get(TlsSlot slot) noexcept {
  if (slot == kNoSlot) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

bool tls_free(TlsSlot slot) noexcept {
  if (slot == kNoSlot) return false;
  return pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0;
}

std::uint32_t current_thread_id() noexcept {
  if (t_thread_id == 0) {
    watch_forks();
    t_thread_id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  }
  return t_thread_id;
}

bool at_fork(ForkHandler prepare, ForkHandler parent, ForkHandler child) noexcept {
  watch_forks();
  return pthread_atfork(prepare, parent, child) == 0;
}

RecursiveLock* relock_create() noexcept {
  if (auto* lock = new (std::nothrow) RecursiveLock) return lock;
  // Out of memory this early: every such caller shares one lock that is never destroyed.
  alignas(RecursiveLock) static unsigned char spare[sizeof(RecursiveLock)];
  static RecursiveLock* const shared = new (spare) RecursiveLock;
  return shared;
}

void relock_enter(RecursiveLock* lock) noexcept {
  // Only this thread ever stores its own token, so a relaxed read that sees it is exact.
  if (lock->owner.load(std::memory_order_relaxed) == &t_lock_token) {
    ++lock->depth;
    return;
  }
  lock->mutex.lock();
  lock->owner.store(&t_lock_token, std::memory_order_relaxed);
  lock->depth = 1;
}

void relock_leave(RecursiveLock* lock) noexcept {
  if (--lock->depth != 0) return;
  lock->owner.store(nullptr, std::memory_order_relaxed);
  lock->mutex.unlock();
}

void sleep_ms(std::uint32_t ms) noexcept {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool thread_exit_hook_install(ThreadExitHook hook) noexcept {
  if (!make_exit_key()) return false;
  g_exit_hook.store(hook, std::memory_order_release);
  return true;
}

void thread_exit_hook_arm() noexcept {
  if (!g_exit_key_made.load(std::memory_order_acquire)) return;
  if (pthread_getspecific(g_exit_key) == nullptr) pthread_setspecific(g_exit_key, kArmed);
}

}  // namespace kvr::platform
