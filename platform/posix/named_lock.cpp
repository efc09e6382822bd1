// platform/posix/named_lock.cpp: a robust process-shared mutex in a POSIX shared-memory object,
// made whole under a name of its own and linked into place, with a process-local fallback.
#include "platform/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/pool_lock.h"

namespace kvr::platform {

namespace {

// Where the system keeps shared-memory objects: a name there is a file, which lets a whole
// object be linked to its public name in one step.
constexpr char kShmDir[] = "/dev/shm";
constexpr std::uint32_t kMagic = 0x4B564D32;  // "KVM2"
constexpr int kSpinRounds = 30;               // looks at a busy lock before sleeping in the kernel
constexpr int kMaxBackoff = 128;              // pauses between two looks, doubling from 1

// The shared object's contents, all set before the object gets its public name.
struct SharedLock {
  std::uint32_t magic;
  std::uint32_t layout;  // sizeof(SharedLock): another word size or version is not ours
  pthread_mutex_t mutex;
};

}  // namespace

struct NamedLock {
  LocalLock local;                  // the fallback
  std::atomic<SharedLock*> shared;  // null when the fallback serves
  SharedLock* object;               // the mapped object, kept for holders of its mutex
};

namespace {

void pause_briefly() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool init_attr(pthread_mutexattr_t* attr) noexcept {
  if (pthread_mutexattr_init(attr) != 0) return false;
  if (pthread_mutexattr_setpshared(attr, PTHREAD_PROCESS_SHARED) == 0 &&
      pthread_mutexattr_setrobust(attr, PTHREAD_MUTEX_ROBUST) == 0) {
    return true;
  }
  pthread_mutexattr_destroy(attr);
  return false;
}

bool init_mutex(pthread_mutex_t* m) noexcept {
  pthread_mutexattr_t attr;
  if (!init_attr(&attr)) return false;
  bool ok = pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// True when m is of the kind this process makes (robust, process-shared): a mutex of another
// kind, or bytes that are no mutex, are never waited on.
bool mutex_of_our_kind(const pthread_mutex_t* m) noexcept {
#if defined(__GLIBC__)
  static const int want = [] {
    pthread_mutex_t ref;
    return init_mutex(&ref) ? ref.__data.__kind : -1;
  }();
  return want != -1 && __atomic_load_n(&m->__data.__kind, __ATOMIC_RELAXED) == want;
#else
  (void)m;
  return true;
#endif
}

SharedLock* map_object(int fd) noexcept {
  void* p = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedLock*>(p);
}

bool path_of(const char* name, char* out, std::size_t size) noexcept {
  int n = std::snprintf(out, size, "%s%s", kShmDir, name);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

enum class Made { kOk, kTaken, kFailed };  // kTaken: another process linked its object first

// Makes a whole object under a name of this process's own and links it to path. Every failure
// before the link leaves the public name alone; the private name goes in every case.
Made create_object(const char* path, SharedLock** out) noexcept {
  static std::atomic<unsigned> serial{0};
  char temp[200];
  int n = std::snprintf(temp, sizeof temp, "%s.new.%d.%u", path, static_cast<int>(getpid()),
                        serial.fetch_add(1, std::memory_order_relaxed));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof temp) return Made::kFailed;
  int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Made::kFailed;
  Made made = Made::kFailed;
  SharedLock* s = nullptr;
  // The umask may have taken bits away, never added any; keep the mode exact. Reserving the
  // space first means no page of the mapping is ever without backing (a full file system
  // refuses here, instead of a fault at the first touch).
  if (fchmod(fd, 0600) == 0 && posix_fallocate(fd, 0, sizeof(SharedLock)) == 0 &&
      (s = map_object(fd)) != nullptr && init_mutex(&s->mutex)) {
    s->layout = sizeof(SharedLock);
    s->magic = kMagic;
    if (link(temp, path) == 0) {
      made = Made::kOk;
    } else if (errno == EEXIST) {
      made = Made::kTaken;
    }
  }
  unlink(temp);
  close(fd);
  if (made != Made::kOk && s != nullptr) munmap(s, sizeof(SharedLock));
  *out = made == Made::kOk ? s : nullptr;
  return made;
}

// Opens an object another process made: it must be ours, private, of this layout, backed, and
// hold a mutex of our kind. Everything is checked through reads before anything is mapped.
SharedLock* join_object(int fd) noexcept {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (st.st_uid != geteuid() || (st.st_mode & 0777) != 0600) return nullptr;
  if (st.st_size != static_cast<off_t>(sizeof(SharedLock))) return nullptr;
  SharedLock seen;
  if (pread(fd, &seen, sizeof seen, 0) != static_cast<ssize_t>(sizeof seen)) return nullptr;
  if (seen.magic != kMagic || seen.layout != sizeof(SharedLock)) return nullptr;
  if (!mutex_of_our_kind(&seen.mutex)) return nullptr;
  // Reserving what is already reserved changes nothing; a hole (an object made by something
  // else) gets its space now or the object is refused.
  if (posix_fallocate(fd, 0, sizeof(SharedLock)) != 0) return nullptr;
  return map_object(fd);
}

SharedLock* open_shared(const char* name) noexcept {
  char path[160];
  if (!path_of(name, path, sizeof path)) return nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      SharedLock* s = join_object(fd);
      close(fd);
      return s;
    }
    if (errno != ENOENT) return nullptr;
    SharedLock* s = nullptr;
    if (create_object(path, &s) != Made::kTaken) return s;
    // Another process linked its object first: join that one.
  }
  return nullptr;
}

// A holder that died leaves the mutex inconsistent: mark it usable again and carry on.
bool took(int rc, pthread_mutex_t* m) noexcept {
  if (rc == 0) return true;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    return true;
  }
  return false;
}

// True when m looks free. Spinning on a read keeps the mutex's cache line shared among the
// waiters; only a waiter that sees it free tries the atomic exchange.
bool looks_free(pthread_mutex_t* m) noexcept {
#if defined(__GLIBC__)
  return __atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) == 0;
#else
  (void)m;
  return true;
#endif
}

}  // namespace

bool named_lock_name(const char* base, char* out, std::size_t size) noexcept {
  int n = std::snprintf(out, size, "/%s.%u.%u", base, static_cast<unsigned>(geteuid()),
                        static_cast<unsigned>(sizeof(void*) * 8));
  return n > 0 && static_cast<std::size_t>(n) < size;
}

std::size_t named_lock_object_size() noexcept {
  return sizeof(SharedLock);
}

NamedLock* named_lock_open(const char* base) noexcept {
  // Lives until the process ends, like the lock it stands for.
  auto* lock = new (std::nothrow) NamedLock{};
  if (lock == nullptr) {
    static NamedLock reserve{};
    lock = &reserve;
  }
  char name[128];
  // A name with a '/' of its own would reach outside the shared-memory folder.
  bool plain = std::strchr(base, '/') == nullptr;
  SharedLock* s = plain && named_lock_name(base, name, sizeof name) ? open_shared(name) : nullptr;
  lock->object = s;
  lock->shared.store(s, std::memory_order_relaxed);
  return lock;
}

LockHeld named_lock_acquire(NamedLock* lock) noexcept {
  SharedLock* s = lock->shared.load(std::memory_order_relaxed);
  if (s == nullptr) {
    local_lock_acquire(lock->local);
    return LockHeld::kLocal;
  }
  pthread_mutex_t* m = &s->mutex;
  int rc = pthread_mutex_trylock(m);
  if (took(rc, m)) return LockHeld::kShared;
  // Waiters back off exponentially, so that they do not all rush at the line on every release.
  for (int round = 0, pauses = 1; rc == EBUSY && round < kSpinRounds; ++round) {
    for (int i = 0; i < pauses; ++i) pause_briefly();
    if (pauses < kMaxBackoff) pauses *= 2;
    if (!looks_free(m)) continue;
    rc = pthread_mutex_trylock(m);
    if (took(rc, m)) return LockHeld::kShared;
  }
  for (;;) {
    rc = pthread_mutex_lock(m);
    if (took(rc, m)) return LockHeld::kShared;
    if (rc != EINTR && rc != EAGAIN) break;
  }
  // Unrecoverable (a taker died before repairing it) or damaged: this process serialises on its
  // own lock from now on. An unrecoverable mutex has no holder, so no thread of ours is inside
  // it; only an object that another process of this user overwrote could leave one there, and
  // that thread still releases the shared mutex it took, never the local lock.
  lock->shared.store(nullptr, std::memory_order_relaxed);
  local_lock_acquire(lock->local);
  return LockHeld::kLocal;
}

void named_lock_release(NamedLock* lock, LockHeld held) noexcept {
  if (held == LockHeld::kShared) {
    pthread_mutex_unlock(&lock->object->mutex);
  } else {
    local_lock_release(lock->local);
  }
}

void named_lock_release_in_child(NamedLock* lock, LockHeld held) noexcept {
  if (held == LockHeld::kLocal) local_lock_reset_in_child(lock->local);
}

bool named_lock_is_shared(const NamedLock* lock) noexcept {
  return lock->shared.load(std::memory_order_relaxed) != nullptr;
}

}  // namespace kvr::platform
