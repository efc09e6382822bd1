// platform/win32/named_lock.cpp: the pool's lock as a Windows named mutex, which every process of
// the session opens by the same name; a process-local lock serves when it cannot be made.
#include <windows.h>

#include <cstdio>
#include <new>

#include "platform/named_lock.h"

namespace kvr::platform {

struct NamedLock {
  CRITICAL_SECTION local;  // the fallback
  HANDLE shared;           // null when the fallback serves; never closed
};

bool named_lock_name(const char* base, char* out, std::size_t size) noexcept {
  // The name as it stands: every process of the session, whatever its word size, shares it.
  const int n = std::snprintf(out, size, "%s", base);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

NamedLock* named_lock_open(const char* base) noexcept {
  // Lives until the process ends, like the lock it stands for.
  auto* lock = new (std::nothrow) NamedLock;
  if (lock == nullptr) {
    static NamedLock reserve;
    lock = &reserve;
  }
  InitializeCriticalSection(&lock->local);
  char name[MAX_PATH];
  lock->shared =
      named_lock_name(base, name, sizeof name) ? CreateMutexA(nullptr, FALSE, name) : nullptr;
  return lock;
}

LockHeld named_lock_acquire(NamedLock* lock) noexcept {
  if (lock->shared != nullptr) {
    // WAIT_ABANDONED: the holder ended without releasing it, and this thread owns it now.
    const DWORD rc = WaitForSingleObject(lock->shared, INFINITE);
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) return LockHeld::kShared;
  }
  EnterCriticalSection(&lock->local);
  return LockHeld::kLocal;
}

void named_lock_release(NamedLock* lock, LockHeld held) noexcept {
  if (held == LockHeld::kShared) {
    ReleaseMutex(lock->shared);
  } else {
    LeaveCriticalSection(&lock->local);
  }
}

// Processes are not forked here.
void named_lock_release_in_child(NamedLock*, LockHeld) noexcept {}

// The system keeps the mutex; the process holds only a handle.
std::size_t named_lock_object_size() noexcept {
  return 0;
}

bool named_lock_is_shared(const NamedLock* lock) noexcept {
  return lock->shared != nullptr;
}

}  // namespace kvr::platform
