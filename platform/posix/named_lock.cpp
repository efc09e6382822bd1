// platform/posix/named_lock.cpp: a robust process-shared mutex in a POSIX shared-memory object.
#include "platform/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

namespace kvr::platform {

namespace {

constexpr std::uint32_t kReady = 0x4B564D31;  // "KVM1": the creator finished setting up
constexpr int kSpinRounds = 30;               // looks at a busy lock before sleeping in the kernel
constexpr int kMaxBackoff = 128;              // pauses between two looks, doubling from 1
constexpr int kOpenWaitRounds = 100;          // 1 ms each: a creator that never finishes

// The shared object's contents. The creator initialises the mutex, then publishes kReady.
struct SharedLock {
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
};

}  // namespace

struct NamedLock {
  pthread_mutex_t local;            // the fallback
  std::atomic<SharedLock*> shared;  // null when the fallback serves
  SharedLock* object;               // the mapped object, kept for holders of its mutex
};

namespace {

void pause_briefly() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void sleep_one_ms() noexcept {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

bool init_mutex(pthread_mutex_t* m) noexcept {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

SharedLock* map_object(int fd) noexcept {
  void* p = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedLock*>(p);
}

// Makes the object: only the process whose O_EXCL open succeeded initialises it.
SharedLock* create_object(int fd) noexcept {
  if (ftruncate(fd, sizeof(SharedLock)) != 0) return nullptr;
  SharedLock* s = map_object(fd);
  if (s == nullptr) return nullptr;
  if (!init_mutex(&s->mutex)) {
    munmap(s, sizeof(SharedLock));
    return nullptr;
  }
  s->ready.store(kReady, std::memory_order_release);
  return s;
}

// Opens an object another process made: it must be ours, private, and finish its set-up.
SharedLock* join_object(int fd) noexcept {
  for (int round = 0; round < kOpenWaitRounds; ++round) {
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return nullptr;
    if (static_cast<std::size_t>(st.st_size) >= sizeof(SharedLock)) {
      SharedLock* s = map_object(fd);
      if (s == nullptr) return nullptr;
      for (; round < kOpenWaitRounds; ++round) {
        if (s->ready.load(std::memory_order_acquire) == kReady) return s;
        sleep_one_ms();
      }
      munmap(s, sizeof(SharedLock));
      return nullptr;
    }
    sleep_one_ms();
  }
  return nullptr;
}

SharedLock* open_shared(const char* name) noexcept {
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  SharedLock* s = nullptr;
  if (fd >= 0) {
    fchmod(fd, 0600);  // the umask may have taken bits away, never added any; keep it exact
    s = create_object(fd);
  } else if (errno == EEXIST) {
    fd = shm_open(name, O_RDWR, 0600);
    if (fd >= 0) s = join_object(fd);
  }
  if (fd >= 0) close(fd);
  return s;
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

}  // namespace

bool named_lock_name(const char* base, char* out, std::size_t size) noexcept {
  int n = std::snprintf(out, size, "/%s.%u.%u", base, static_cast<unsigned>(geteuid()),
                        static_cast<unsigned>(sizeof(void*) * 8));
  return n > 0 && static_cast<std::size_t>(n) < size;
}

NamedLock* named_lock_open(const char* base) noexcept {
  // Lives until the process ends, like the lock it stands for.
  auto* lock = new (std::nothrow) NamedLock;
  if (lock == nullptr) {
    static NamedLock reserve;
    lock = &reserve;
  }
  pthread_mutex_init(&lock->local, nullptr);
  char name[128];
  SharedLock* s = named_lock_name(base, name, sizeof name) ? open_shared(name) : nullptr;
  lock->object = s;
  lock->shared.store(s, std::memory_order_relaxed);
  return lock;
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

LockHeld named_lock_acquire(NamedLock* lock) noexcept {
  SharedLock* s = lock->shared.load(std::memory_order_relaxed);
  pthread_mutex_t* m = s != nullptr ? &s->mutex : &lock->local;
  const LockHeld held = s != nullptr ? LockHeld::kShared : LockHeld::kLocal;
  int rc = pthread_mutex_trylock(m);
  if (took(rc, m)) return held;
  // Waiters back off exponentially, so that they do not all rush at the line on every release.
  for (int round = 0, pauses = 1; rc == EBUSY && round < kSpinRounds; ++round) {
    for (int i = 0; i < pauses; ++i) pause_briefly();
    if (pauses < kMaxBackoff) pauses *= 2;
    if (!looks_free(m)) continue;
    rc = pthread_mutex_trylock(m);
    if (took(rc, m)) return held;
  }
  for (;;) {
    rc = pthread_mutex_lock(m);
    if (took(rc, m)) return held;
    if (rc != EINTR && rc != EAGAIN) break;
  }
  // Unrecoverable (a taker died before repairing it) or damaged: this process serialises on its
  // own lock from now on. An unrecoverable mutex has no holder, so no thread of ours is inside
  // it; only an object that another process of this user overwrote could leave one there, and
  // that thread still releases the shared mutex it took, never the local lock.
  lock->shared.store(nullptr, std::memory_order_relaxed);
  pthread_mutex_lock(&lock->local);
  return LockHeld::kLocal;
}

void named_lock_release(NamedLock* lock, LockHeld held) noexcept {
  if (held == LockHeld::kShared) {
    pthread_mutex_unlock(&lock->object->mutex);
  } else {
    pthread_mutex_unlock(&lock->local);
  }
}

bool named_lock_is_shared(const NamedLock* lock) noexcept {
  return lock->shared.load(std::memory_order_relaxed) != nullptr;
}

}  // namespace kvr::platform
