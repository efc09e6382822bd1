// platform/thread.h: thread slots, the kernel thread id, the re-entrant lock, sleep, thread exit.
#pragma once

#include <cstdint>

namespace kvr::platform {

// Thread-local slots: a limited supply of numbered slots, each holding one value per thread.
using TlsSlot = std::uint32_t;
inline constexpr TlsSlot kNoSlot = 0xFFFFFFFFu;

// Takes a fresh slot; kNoSlot when the supply is exhausted. Every thread reads null from it.
TlsSlot tls_alloc() noexcept;
// Stores the calling thread's value in a taken slot; false for kNoSlot or a slot not taken.
bool tls_set(TlsSlot slot, void* value) noexcept;
// The calling thread's value; null if it stored none, or for kNoSlot or a slot not taken.
void* tls_get(TlsSlot slot) noexcept;
// Gives a slot back; false for kNoSlot or a slot not taken. Values stored in it are dropped.
bool tls_free(TlsSlot slot) noexcept;

// The kernel's id of the calling thread (cheap after the first call, right in a forked child).
// The kernel hands an ended thread's id to a later thread.
std::uint32_t current_thread_id() noexcept;

// Fork handlers, run around every fork() as pthread_atfork runs them (any may be null): prepare
// in the forking thread before the fork, the ones added later first; parent and child after it, in
// the order added, child on the child's only thread, where current_thread_id() already gives the
// child's id. A child handler may touch only what is safe after a fork. Where the platform has no
// fork, nothing is ever run and the call returns true.
using ForkHandler = void (*)() noexcept;
bool at_fork(ForkHandler prepare, ForkHandler parent, ForkHandler child) noexcept;

// A process-local lock that its holder may take again. Made once, never destroyed. A lock taken
// before a fork (in a prepare handler) is released by the same thread in the parent and the child.
struct RecursiveLock;
RecursiveLock* relock_create() noexcept;
void relock_enter(RecursiveLock* lock) noexcept;
void relock_leave(RecursiveLock* lock) noexcept;

// Suspends the calling thread for at least ms milliseconds, also across signals.
void sleep_ms(std::uint32_t ms) noexcept;

// Thread exit. The process has one hook; once armed on a thread it runs on that thread as the
// thread ends (pthread_exit or return from its start routine), after the thread's thread_local
// objects are destroyed. Arming it again from within the hook, or from another ending step of the
// thread, runs it once more. The main thread's exit through exit() runs no hook.
using ThreadExitHook = void (*)() noexcept;
// Sets the hook; false if the platform cannot provide one (arming then does nothing).
bool thread_exit_hook_install(ThreadExitHook hook) noexcept;
// Arms the hook on the calling thread; cheap when it is armed already.
void thread_exit_hook_arm() noexcept;

}  // namespace kvr::platform
