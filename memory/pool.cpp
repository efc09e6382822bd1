// memory/pool.cpp: pooled mode: blocks carved out of large chunks with best fit, split on the
// way out, merged with free neighbours on the way back, chunks returned once wholly free.
#include <cstring>

#include "memory/free_list.h"
#include "platform/thread.h"
#include "testing/hooks.h"

namespace kvr::memory {

namespace {

constexpr char kLockName[] = "KavroMemoryMutex";

// Serialises the making of the shared build's named lock; a fork waits for it too. A LocalLock,
// not a std::mutex: that one has no constant initialiser over winpthreads (the Windows build).
constinit platform::LocalLock g_making;
constinit std::atomic<bool> g_fork_hooks{false};
platform::LockHeld g_fork_held = platform::LockHeld::kLocal;  // written under the pool lock

// A fork while another thread is inside the pool would hand the child a held lock and a pool
// half changed: the forking thread holds the lock across the fork, and both sides release it.
void hold_for_fork() noexcept {
  MemoryState& s = state();
  if constexpr (kSharedPoolLock) {
    platform::local_lock_acquire(g_making);
    if (platform::NamedLock* lock = s.lock.load(std::memory_order_acquire)) {
      g_fork_held = platform::named_lock_acquire(lock);
    }
  } else {
    platform::local_lock_acquire(s.poolLock);
  }
}

void release_in_parent() noexcept {
  MemoryState& s = state();
  if constexpr (kSharedPoolLock) {
    if (platform::NamedLock* lock = s.lock.load(std::memory_order_acquire)) {
      platform::named_lock_release(lock, g_fork_held);
    }
    platform::local_lock_release(g_making);
  } else {
    platform::local_lock_release(s.poolLock);
  }
}

// The child has one thread, the one that forked, and the pool as it was between two calls.
void release_in_child() noexcept {
  MemoryState& s = state();
  if constexpr (kSharedPoolLock) {
    if (platform::NamedLock* lock = s.lock.load(std::memory_order_acquire)) {
      platform::named_lock_release_in_child(lock, g_fork_held);
    }
    platform::local_lock_reset_in_child(g_making);
  } else {
    platform::local_lock_reset_in_child(s.poolLock);
  }
}

// The first pooled operation of the process makes the lock (the default build's exists from the
// start and needs only the fork hooks).
void make_lock(MemoryState& s) noexcept {
  if (!g_fork_hooks.exchange(true, std::memory_order_acq_rel)) {
    platform::at_fork(hold_for_fork, release_in_parent, release_in_child);
  }
  if constexpr (kSharedPoolLock) {
    platform::local_lock_acquire(g_making);
    if (s.lock.load(std::memory_order_relaxed) == nullptr) {
      s.lock.store(platform::named_lock_open(kLockName), std::memory_order_release);
    }
    platform::local_lock_release(g_making);
  }
  s.lockCreated.store(1, std::memory_order_release);
}

// Holds the pool lock for one pooled operation. The process's own lock is not taken while the
// process has one thread (nothing else could contend); the shared build's lock always is, since
// other processes contend for it. Nothing between the take and the give starts a thread: the
// pool calls only the heap and the system's page calls, and never a caller's code.
class PoolGuard {
 public:
  explicit PoolGuard(MemoryState& s) noexcept : s_(s) {
    if (s.lockCreated.load(std::memory_order_acquire) == 0) make_lock(s);
    if constexpr (kSharedPoolLock) {
      held_ = platform::named_lock_acquire(s.lock.load(std::memory_order_acquire));
    } else {
      taken_ = platform::local_lock_take(s.poolLock);
    }
  }
  ~PoolGuard() {
    if constexpr (kSharedPoolLock) {
      platform::named_lock_release(s_.lock.load(std::memory_order_relaxed), held_);
    } else {
      platform::local_lock_give(s_.poolLock, taken_);
    }
  }
  PoolGuard(const PoolGuard&) = delete;
  PoolGuard& operator=(const PoolGuard&) = delete;

 private:
  MemoryState& s_;
  platform::LockHeld held_ = platform::LockHeld::kLocal;
  platform::LockTaken taken_ = platform::LockTaken::kTaken;
};

void raise_system(MemoryState& s, Bytes add) noexcept {
  Bytes now = s.systemBytes.load(std::memory_order_relaxed) + add;
  s.systemBytes.store(now, std::memory_order_relaxed);
  if (now > s.systemPeak.load(std::memory_order_relaxed)) {
    s.systemPeak.store(now, std::memory_order_relaxed);
  }
  if (now > s.systemLocalPeak.load(std::memory_order_relaxed)) {
    s.systemLocalPeak.store(now, std::memory_order_relaxed);
  }
}

void lower_system(MemoryState& s, Bytes sub) noexcept {
  s.systemBytes.store(s.systemBytes.load(std::memory_order_relaxed) - sub,
                      std::memory_order_relaxed);
}

std::size_t bytes_of(const Chunk* k) noexcept {
  return chunk_bytes(k->recordedSize + 8);
}

// A chunk whose one block, of length l, is in use; null when the system refuses.
Block* acquire_chunk(MemoryState& s, std::uint32_t l) noexcept {
  auto* k = static_cast<Chunk*>(chunk_obtain(chunk_bytes(l)));
  if (k == nullptr) return nullptr;
  k->newerChunk = nullptr;
  k->olderChunk = s.chunkList;
  if (s.chunkList != nullptr) s.chunkList->newerChunk = k;
  s.chunkList = k;
  k->recordedSize = l - 8;
  raise_system(s, l - 8);
  Block* b = first_block(k);
  b->length = l | kInUse;
  b->previousLength = 0;
  b->chunk = k;
  return b;
}

void release_chunk(MemoryState& s, Chunk* k) noexcept {
  lower_system(s, k->recordedSize);
  if (k->newerChunk != nullptr) {
    k->newerChunk->olderChunk = k->olderChunk;
  } else {
    s.chunkList = k->olderChunk;
  }
  if (k->olderChunk != nullptr) k->olderChunk->newerChunk = k->newerChunk;
  free_remove(s, first_block(k));
  chunk_give_back(k, bytes_of(k));
}

// Grows b, the one block of its chunk, to length l by resizing the chunk through the system (the
// heap's resize below 2 MiB, the pages' above); null when it cannot (the caller then allocates,
// copies and releases). The figures move exactly as for that allocation of a fresh chunk followed
// by the release of the old one, peaks included, and the chunk moves to the head of the list, where
// the fresh one would stand, so that nothing depends on whether the system could resize it.
Block* grow_alone(MemoryState& s, Block* b, std::uint32_t l) noexcept {
  Chunk* k = b->chunk;
  const std::uint32_t old_length = length_of(b);
  if (old_length != k->recordedSize + 8) return nullptr;
  auto* moved = static_cast<Chunk*>(chunk_resize(k, bytes_of(k), chunk_bytes(l)));
  if (moved == nullptr) return nullptr;
  // The old address is gone if it moved: its neighbours are relinked from the copied header.
  k = moved;
  if (k->newerChunk != nullptr) {
    k->newerChunk->olderChunk = k->olderChunk;
  } else {
    s.chunkList = k->olderChunk;
  }
  if (k->olderChunk != nullptr) k->olderChunk->newerChunk = k->newerChunk;
  k->newerChunk = nullptr;
  k->olderChunk = s.chunkList;
  if (s.chunkList != nullptr) s.chunkList->newerChunk = k;
  s.chunkList = k;
  b = first_block(k);
  b->chunk = k;

  raise_system(s, l - 8);
  account_in_locked(s, l);
  account_out_locked(s, old_length);
  lower_system(s, k->recordedSize);
  k->recordedSize = l - 8;
  b->length = l | kInUse;
  return b;
}

// Hands the caller all of b unless the rest would still hold a smallest payload.
void split(MemoryState& s, Block* b, std::uint32_t need) noexcept {
  std::uint32_t len = length_of(b);
  if (need + kBlockHeader + kMinPayload > len) return;
  auto* r = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + kBlockHeader + need);
  r->length = len - need - kBlockHeader;
  r->previousLength = need;
  r->chunk = b->chunk;
  b->length = need | (b->length & kInUse);
  free_push(s, r);
  if (Block* after = next_block(r)) after->previousLength = length_of(r);
}

// b is free and on the list; joins it with free neighbours and returns the joined block.
Block* merge(MemoryState& s, Block* b) noexcept {
  Block* a = prev_block(b);
  if (a != nullptr && !in_use(a)) {
    // a keeps its place in the list; b, just pushed, leaves it.
    free_remove(s, b);
    a->length += length_of(b) + kBlockHeader;
    if (Block* after = next_block(a)) after->previousLength = length_of(a);
    free_resized(s, a);
    b = a;
  }
  Block* d = next_block(b);
  if (d != nullptr && !in_use(d)) {
    free_remove(s, d);
    b->length += length_of(d) + kBlockHeader;
    if (Block* after = next_block(b)) after->previousLength = length_of(b);
    free_resized(s, b);
  }
  return b;
}

// The first-block length of a new chunk: the block size held to the grain, or the request.
std::uint32_t chunk_length(const MemoryState& s, std::uint32_t need) noexcept {
  auto size = static_cast<std::uint32_t>(s.blockSize.load(std::memory_order_relaxed));
  size = (size + kGrain - 1) / kGrain * kGrain;
  return need > size ? need : size;
}

}  // namespace

void* pool_allocate(MemoryState& s, std::uint32_t n) noexcept {
  if (n > max_request()) return nullptr;
  std::uint32_t need = need_for(n);
  PoolGuard guard(s);
  Block* b = best_fit(s, need);
  if (b != nullptr) {
    free_remove(s, b);
  } else {
    b = acquire_chunk(s, chunk_length(s, need));
    if (b == nullptr) return nullptr;
  }
  split(s, b, need);
  account_in_locked(s, length_of(b));
  return payload(b);
}

void pool_deallocate(MemoryState& s, void* p) noexcept {
  if (p == nullptr) return;
  Block* b = block_of(p);
  // The caller's block and its length are its own; the neighbours are cold more often than not,
  // so start loading them before the lock is taken (the one before once the lock is held).
  __builtin_prefetch(reinterpret_cast<char*>(b) + kBlockHeader + length_of(b));
  PoolGuard guard(s);
  if (b->previousLength != 0) __builtin_prefetch(prev_block(b));
  account_out_locked(s, length_of(b));
  free_push(s, b);
  Block* m = merge(s, b);
  if (length_of(m) == m->chunk->recordedSize + 8) release_chunk(s, m->chunk);
}

// Takes no lock of its own, except to resize a chunk through the system: the copy runs on blocks
// the caller owns.
void* pool_reallocate(MemoryState& s, void* p, std::uint32_t n) noexcept {
  if (p == nullptr) return pool_allocate(s, n);
  if (n == 0) {
    pool_deallocate(s, p);
    return nullptr;
  }
  Block* b = block_of(p);
  std::uint32_t len = length_of(b);
  if (n <= len) return p;  // blocks never shrink, and grow in place up to the whole payload
  if (n > max_request()) return nullptr;
  // A block that fills its chunk is at least the block size, so the allocation that a copy would
  // make gets a fresh chunk of exactly the new length: the chunk itself can be resized instead.
  // Only the caller changes its block, and a chunk is released only through its block, so the
  // test needs no lock.
  if (len == b->chunk->recordedSize + 8) {
    std::uint32_t l = chunk_length(s, need_for(n));
    PoolGuard guard(s);
    if (Block* grown = grow_alone(s, b, l)) return payload(grown);
  }
  void* q = pool_allocate(s, n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, len);
  pool_deallocate(s, p);
  return q;
}

#if KVR_TESTING
CheckReport check_pool(bool expect_actual) noexcept {
  PoolGuard guard(state());
  return check_pool_unlocked(expect_actual);
}

bool reset_for_test() noexcept {
  MemoryState& s = state();
  PoolGuard guard(s);
  if (s.actualBytes.load() != 0 || s.chunkList != nullptr) return false;
  for (auto* figure :
       {&s.actualPeak, &s.systemLocalPeak, &s.actualLocalPeak, &s.systemBytes, &s.systemPeak}) {
    figure->store(0);
  }
  s.blockSize.store(kDefaultBlockSize);
  return true;
}
#endif

}  // namespace kvr::memory
