// platform/named_lock.h: the pool's lock, shared by name between the processes of one user.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::platform {

struct NamedLock;

// Opens the lock named "/<base>.<user id>.<pointer bits>" in shared memory (mode 0600), creating
// it when no process has yet. A process that died holding it leaves it to the next taker. When
// the object cannot be made, mapped or trusted, a process-local lock serves instead. Never null;
// the lock lives until the process ends.
NamedLock* named_lock_open(const char* base) noexcept;
// Which of a lock's two mutexes an acquire took. A process may move from the shared mutex to
// its local one while a thread holds the shared one; that thread must still release the mutex
// it took, so the holder keeps this and hands it back to release.
enum class LockHeld : std::uint8_t { kShared, kLocal };
// Spins briefly, then sleeps until the lock is free; the uncontended path makes no system call.
LockHeld named_lock_acquire(NamedLock* lock) noexcept;
void named_lock_release(NamedLock* lock, LockHeld held) noexcept;
// True when the lock is the process-shared one, false when the process-local fallback serves.
bool named_lock_is_shared(const NamedLock* lock) noexcept;
// Writes the object name that named_lock_open(base) uses; false when it does not fit.
bool named_lock_name(const char* base, char* out, std::size_t size) noexcept;

}  // namespace kvr::platform
