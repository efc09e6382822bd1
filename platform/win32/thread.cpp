// platform/win32/thread.cpp: Windows thread slots, thread ids, the critical-section lock, Sleep
// and the thread-exit hook (a fiber-local-storage callback, and a winpthreads key for the threads
// that winpthreads starts).
#include <pthread.h>
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/thread.h"

namespace kvr::platform {

struct RecursiveLock {
  CRITICAL_SECTION section;
};

namespace {

// TlsSetValue and TlsGetValue accept any index below the system's limit, taken or not; the
// slots this process took are remembered so that a slot never taken is refused as on Linux.
constexpr std::uint32_t kSlotLimit = 64 + 1024;  // TLS_MINIMUM_AVAILABLE plus the expansion slots
std::atomic<std::uint32_t> g_taken[kSlotLimit / 32];

bool is_taken(TlsSlot slot) noexcept {
  if (slot >= kSlotLimit) return false;
  return (g_taken[slot / 32].load(std::memory_order_acquire) & (1u << (slot % 32))) != 0;
}

void mark(TlsSlot slot, bool taken) noexcept {
  const std::uint32_t bit = 1u << (slot % 32);
  if (taken) {
    g_taken[slot / 32].fetch_or(bit, std::memory_order_release);
  } else {
    g_taken[slot / 32].fetch_and(~bit, std::memory_order_release);
  }
}

std::atomic<ThreadExitHook> g_exit_hook{nullptr};
std::atomic<DWORD> g_exit_index{FLS_OUT_OF_INDEXES};

// Any non-null value makes the system call the callback as the thread ends.
void* const kArmed = reinterpret_cast<void*>(static_cast<std::uintptr_t>(1));
constexpr int kExitRounds = 4;  // as many passes as glibc gives key destructors

// A thread that winpthreads started (std::thread) frees its thread_local variables (the
// compiler keeps them in winpthreads keys) before the system runs fiber-local callbacks, so the
// hook would find them reset there. A winpthreads key made at load, before the first
// thread_local is used, has its destructor run before theirs; other threads end through the
// fiber-local callback alone. Whichever comes first disarms the other.
void WINAPI run_exit_hook(void*) noexcept;
void run_exit_hook_from_key(void*) noexcept;

pthread_key_t make_early_key() noexcept {
  pthread_key_t key{};
  if (pthread_key_create(&key, run_exit_hook_from_key) != 0) return static_cast<pthread_key_t>(-1);
  return key;
}
const pthread_key_t g_early_key = make_early_key();

bool early_key_made() noexcept {
  return g_early_key != static_cast<pthread_key_t>(-1);
}

void disarm(DWORD index) noexcept {
  FlsSetValue(index, nullptr);
  if (early_key_made()) pthread_setspecific(g_early_key, nullptr);
}

// The system runs fiber-local callbacks for the thread that ends the process too, after the
// static objects are gone; the hook is for threads that end while the process lives on, so it is
// left out then (as the main thread's exit() runs no hook on Linux).
using ShutdownQuery = BOOLEAN(WINAPI*)();
std::atomic<ShutdownQuery> g_shutdown_query{nullptr};

bool process_ending() noexcept {
  const ShutdownQuery query = g_shutdown_query.load(std::memory_order_acquire);
  return query != nullptr && query() != 0;
}

// Runs once per ending thread that armed it; a hook that arms itself again gets another pass
// here, as it would on Linux.
void run_hook_rounds() noexcept {
  const DWORD index = g_exit_index.load(std::memory_order_acquire);
  if (process_ending()) {
    disarm(index);
    return;
  }
  for (int round = 0; round < kExitRounds; ++round) {
    disarm(index);
    if (ThreadExitHook hook = g_exit_hook.load(std::memory_order_acquire)) hook();
    if (FlsGetValue(index) == nullptr) break;
  }
}

void WINAPI run_exit_hook(void*) noexcept {
  run_hook_rounds();
}

void run_exit_hook_from_key(void*) noexcept {
  run_hook_rounds();
}

bool make_exit_index() noexcept {
  static const bool made = [] {
    // Looked up now, not while the process ends under the loader's lock.
    g_shutdown_query.store(reinterpret_cast<ShutdownQuery>(reinterpret_cast<void*>(GetProcAddress(
                               GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress"))),
                           std::memory_order_release);
    const DWORD index = FlsAlloc(run_exit_hook);
    g_exit_index.store(index, std::memory_order_release);
    return index != FLS_OUT_OF_INDEXES;
  }();
  return made;
}

}  // namespace

TlsSlot tls_alloc() noexcept {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return kNoSlot;
  if (index >= kSlotLimit) {  // beyond what the system documents: refuse rather than guess
    TlsFree(index);
    return kNoSlot;
  }
  mark(index, true);
  return static_cast<TlsSlot>(index);
}

bool tls_set(TlsSlot slot, void* value) noexcept {
  if (!is_taken(slot)) return false;
  return TlsSetValue(slot, value) != 0;
}

void* tls_get(TlsSlot slot) noexcept {
  if (!is_taken(slot)) return nullptr;
  // TlsGetValue clears the thread's last error on success; callers may be holding one.
  const DWORD error = GetLastError();
  void* value = TlsGetValue(slot);
  SetLastError(error);
  return value;
}

bool tls_free(TlsSlot slot) noexcept {
  if (!is_taken(slot)) return false;
  mark(slot, false);
  return TlsFree(slot) != 0;
}

std::uint32_t current_thread_id() noexcept {
  return static_cast<std::uint32_t>(GetCurrentThreadId());
}

// Windows has no fork: no handler ever needs to run.
bool at_fork(ForkHandler, ForkHandler, ForkHandler) noexcept {
  return true;
}

RecursiveLock* relock_create() noexcept {
  auto* lock = new (std::nothrow) RecursiveLock;
  if (lock == nullptr) {
    // Out of memory this early: every such caller shares one lock that is never destroyed.
    static RecursiveLock spare;
    static const bool made = (InitializeCriticalSection(&spare.section), true);
    (void)made;
    return &spare;
  }
  InitializeCriticalSection(&lock->section);
  return lock;
}

void relock_enter(RecursiveLock* lock) noexcept {
  EnterCriticalSection(&lock->section);
}

void relock_leave(RecursiveLock* lock) noexcept {
  LeaveCriticalSection(&lock->section);
}

void sleep_ms(std::uint32_t ms) noexcept {
  Sleep(ms);
}

bool thread_exit_hook_install(ThreadExitHook hook) noexcept {
  if (!make_exit_index()) return false;
  g_exit_hook.store(hook, std::memory_order_release);
  return true;
}

void thread_exit_hook_arm() noexcept {
  const DWORD index = g_exit_index.load(std::memory_order_acquire);
  if (index == FLS_OUT_OF_INDEXES) return;
  if (FlsGetValue(index) != nullptr) return;
  FlsSetValue(index, kArmed);
  if (early_key_made()) pthread_setspecific(g_early_key, kArmed);
}

}  // namespace kvr::platform
