// platform/named_lock.h: a lock shared by name between the processes of one user, for builds
// that serialise the pool across processes (KVR_SHARED_POOL_LOCK).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::platform {

struct NamedLock;

// Opens the lock named "/<base>.<user id>.<pointer bits>" in shared memory (mode 0600), making
// it when no process has yet. A new object is made whole (space reserved, mutex set up) under a
// name of its own and only then linked to the lock's name, so no process ever sees one half
// made. A process that died holding it leaves it to the next taker. When the object cannot be
// made, reserved, mapped or trusted (not ours, not private, not of this layout, not backed),
// a process-local lock serves instead, and nothing of the object is touched. Never null; the
// lock lives until the process ends.
NamedLock* named_lock_open(const char* base) noexcept;
// Which of a lock's two locks an acquire took. A process may move from the shared mutex to
// its local lock while a thread holds the shared one; that thread must still release the one
// it took, so the holder keeps this and hands it back to release.
enum class LockHeld : std::uint8_t { kShared, kLocal };
// Spins briefly, then sleeps until the lock is free; the uncontended path makes no system call.
LockHeld named_lock_acquire(NamedLock* lock) noexcept;
void named_lock_release(NamedLock* lock, LockHeld held) noexcept;
// In a forked child, for an acquire that the parent made just before the fork: a local hold is
// undone; the shared mutex is left alone, for the parent releases it.
void named_lock_release_in_child(NamedLock* lock, LockHeld held) noexcept;
// True when the lock is the process-shared one, false when the process-local fallback serves.
bool named_lock_is_shared(const NamedLock* lock) noexcept;
// Writes the object name that named_lock_open(base) uses; false when it does not fit.
bool named_lock_name(const char* base, char* out, std::size_t size) noexcept;
// The size in bytes of a complete shared object.
std::size_t named_lock_object_size() noexcept;

}  // namespace kvr::platform
