// memory/memory_internal.h: the memory manager's process state, the pool's formats and the
// internal entry points that the pool, the array makers, the checker and the tests share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/named_lock.h"
#include "platform/pool_lock.h"
#include "platform/runtime.h"
#include "testing/hooks.h"

namespace kvr::memory {

// The pool's lock is the process's own unless the build serialises every process of the user
// on one named lock (-DKVR_SHARED_POOL_LOCK=ON).
#ifndef KVR_SHARED_POOL_LOCK
#define KVR_SHARED_POOL_LOCK 0
#endif
inline constexpr bool kSharedPoolLock = KVR_SHARED_POOL_LOCK != 0;

// ---- Layout. Every figure of the pool follows from these three words. ----
inline constexpr bool kWide = sizeof(void*) == 8;
inline constexpr std::uint32_t kBlockHeader = kWide ? 16 : 12;   // length, previous, chunk
inline constexpr std::uint32_t kMinPayload = 2 * sizeof(void*);  // room for the free links
inline constexpr std::uint32_t kGrain = kWide ? 16 : 4;          // payloads aligned like malloc's
inline constexpr std::uint32_t kChunkHeader = kWide ? 32 : 12;   // newer, older, recordedSize
inline constexpr std::uint32_t kChunkOverhead = kChunkHeader + kBlockHeader;
inline constexpr std::uint32_t kInUse = 1;      // bit 0 of a block's length word
inline constexpr std::uint32_t kFitWalk = 129;  // free blocks best fit looks at

inline constexpr std::int32_t kDefaultBlockSize = 100000;
inline constexpr std::int32_t kMinBlockSize = 32768;
inline constexpr std::int32_t kMaxBlockSize = 524288;

// The largest block length whose chunk (header included) still fits in 32 bits, and the
// largest request that rounds up to it. Larger requests get null rather than a wrapped size.
inline constexpr std::uint32_t kMaxNeed = (0xFFFFFFFFu - kChunkOverhead) / kGrain * kGrain;
inline constexpr std::uint32_t kMaxRequest = kMaxNeed - kBlockHeader;

// Block length for a request of n bytes (n at most kMaxRequest).
constexpr std::uint32_t need_for(std::uint32_t n) noexcept {
  std::uint32_t m = n < kMinPayload ? kMinPayload : n;
  return (m + kGrain - 1) / kGrain * kGrain + kBlockHeader;
}
static_assert(!kWide || need_for(1) == 32);
static_assert(kWide || (need_for(1) == 20 && need_for(100) == 112 && need_for(101) == 116));
static_assert(kMaxRequest >= 0xFFFF0000u && need_for(kMaxRequest) == kMaxNeed);

// The largest request in force: kMaxRequest, which a test may lower (testing/hooks.h) so that
// a caller's handling of a refused large block shows without gigabytes of memory.
extern kvr::testing::Hook<std::uint32_t, kMaxRequest> g_request_limit;  // in allocate.cpp
inline std::uint32_t max_request() noexcept {
  return g_request_limit.get();
}

struct Chunk;

struct Block {
  std::uint32_t length;          // payload bytes; bit 0 set while in use
  std::uint32_t previousLength;  // length proper of the block before, 0 for a chunk's first
  Chunk* chunk;
};
static_assert(sizeof(Block) == kBlockHeader);

// The payload of a free block starts with its free-list links.
struct FreeLinks {
  Block* prevFree;
  Block* nextFree;
};
static_assert(sizeof(FreeLinks) == kMinPayload);

struct Chunk {
  Chunk* newerChunk;
  Chunk* olderChunk;
  std::uint32_t recordedSize;  // first block length - 8
};
static_assert(sizeof(Chunk) <= kChunkHeader);

inline std::uint32_t length_of(const Block* b) noexcept {
  return b->length & ~kInUse;
}
inline bool in_use(const Block* b) noexcept {
  return (b->length & kInUse) != 0;
}
inline FreeLinks* links(Block* b) noexcept {
  return reinterpret_cast<FreeLinks*>(reinterpret_cast<char*>(b) + kBlockHeader);
}
inline void* payload(Block* b) noexcept {
  return reinterpret_cast<char*>(b) + kBlockHeader;
}
inline Block* block_of(void* p) noexcept {
  return reinterpret_cast<Block*>(static_cast<char*>(p) - kBlockHeader);
}
inline Block* first_block(Chunk* k) noexcept {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(k) + kChunkHeader);
}
inline char* chunk_end(const Chunk* k) noexcept {
  return const_cast<char*>(reinterpret_cast<const char*>(k)) + k->recordedSize + 8 + kChunkOverhead;
}
// The block after b, or null at the chunk's end.
inline Block* next_block(Block* b) noexcept {
  char* q = reinterpret_cast<char*>(b) + kBlockHeader + length_of(b);
  return q < chunk_end(b->chunk) ? reinterpret_cast<Block*>(q) : nullptr;
}
// The block before b, or null for a chunk's first block.
inline Block* prev_block(Block* b) noexcept {
  if (b->previousLength == 0) return nullptr;
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(b) - b->previousLength - kBlockHeader);
}

// ---- The best-fit mirror. ----
// Lengths and addresses of the first free-list entries, in list order, in a window
// [first, first + count) of flat arrays, so that best fit reads one compact array instead of
// chasing kFitWalk links through cold blocks. It holds at least the first min(list length,
// kFitWalk) entries and up to kMirrored, so that a block leaving the first kFitWalk rarely
// needs the list walked to bring the next one in. The window grows downwards as blocks enter
// at the list's head and is moved back to the middle when it reaches an end.
// A short list is walked directly, which is cheaper than keeping its mirror: the mirror is kept
// only from kActivateAt free blocks on, and dropped again below kDropBelow.
struct FitIndex {
  static constexpr std::uint32_t kSlots = 1024;
  static constexpr std::uint32_t kMirrored = 256;
  static constexpr std::uint32_t kActivateAt = 32;
  static constexpr std::uint32_t kDropBelow = 8;
  bool active = false;
  std::uint32_t listed = 0;  // blocks on the free list, mirrored or not
  std::uint32_t first = kSlots / 2;
  std::uint32_t count = 0;
  std::uint32_t hint = 0;  // window position that best fit last returned
  std::uint32_t lengths[kSlots]{};
  Block* blocks[kSlots]{};
  // The mirrored blocks by address (open addressing, linear probes, at most a quarter full), so
  // that a block outside the mirror is told apart without scanning it.
  static constexpr std::uint32_t kSetBits = 10;
  static constexpr std::uint32_t kSetSlots = 1u << kSetBits;
  static_assert(kSetSlots >= 4 * kMirrored);
  Block* members[kSetSlots]{};
};

// ---- The process state. ----
// Byte figures are kept in the width of the address space, so that more than 4 GiB live on a
// 64-bit machine neither wraps the totals nor lets the mode switch through; the queries report
// their low 32 bits.
using Bytes = std::size_t;
struct MemoryState {
  Chunk* chunkList = nullptr;  // newest chunk
  Block* freeList = nullptr;   // newest free block
  std::atomic<Bytes> actualBytes{0};
  std::atomic<Bytes> actualPeak{0};
  std::atomic<Bytes> systemLocalPeak{0};
  std::atomic<Bytes> actualLocalPeak{0};
  std::atomic<Bytes> systemBytes{0};
  std::atomic<Bytes> systemPeak{0};
  std::atomic<std::int32_t> blockSize{kDefaultBlockSize};
  std::atomic<std::uint32_t> lockCreated{0};
  platform::LocalLock poolLock;                     // the pool lock of the default build
  std::atomic<platform::NamedLock*> lock{nullptr};  // the shared build's, once made
  FitIndex fit;
};

// The one process state, constant-initialised (memory/state.cpp), so it exists before any
// thread can make a first call, and never goes.
extern constinit MemoryState g_state;
inline MemoryState& state() noexcept {
  return g_state;
}

// Accounting of a block coming into and going out of use, by its accounted size. Under the pool
// lock every writer of these figures is serialised, so plain loads and stores do.
inline void account_in_locked(MemoryState& s, Bytes size) noexcept {
  Bytes now = s.actualBytes.load(std::memory_order_relaxed) + size;
  s.actualBytes.store(now, std::memory_order_relaxed);
  if (s.actualLocalPeak.load(std::memory_order_relaxed) < now) {
    s.actualLocalPeak.store(now, std::memory_order_relaxed);
  }
  Bytes local = s.actualLocalPeak.load(std::memory_order_relaxed);
  if (s.actualPeak.load(std::memory_order_relaxed) < local) {
    s.actualPeak.store(local, std::memory_order_relaxed);
  }
}
inline void account_out_locked(MemoryState& s, Bytes size) noexcept {
  s.actualBytes.store(s.actualBytes.load(std::memory_order_relaxed) - size,
                      std::memory_order_relaxed);
}
// Pass-through callers run at once on many threads: one atomic add, then the peaks catch up
// with the figure that add produced (memory/state.cpp). While the process has one thread the
// same steps need no atomic operation: nothing else writes the figures meanwhile, and a thread
// started later sees them through pthread_create.
void account_in_threaded(MemoryState& s, Bytes size) noexcept;
void account_out_threaded(MemoryState& s, Bytes size) noexcept;
inline void account_in_shared(MemoryState& s, Bytes size) noexcept {
  if (!platform::process_single_threaded()) return account_in_threaded(s, size);
  Bytes now = s.actualBytes.load(std::memory_order_relaxed) + size;
  s.actualBytes.store(now, std::memory_order_relaxed);
  if (s.actualLocalPeak.load(std::memory_order_relaxed) < now) {
    s.actualLocalPeak.store(now, std::memory_order_relaxed);
  }
  if (s.actualPeak.load(std::memory_order_relaxed) < now) {
    s.actualPeak.store(now, std::memory_order_relaxed);
  }
}
inline void account_out_shared(MemoryState& s, Bytes size) noexcept {
  if (!platform::process_single_threaded()) return account_out_threaded(s, size);
  account_out_locked(s, size);
}

// Pooled mode.
void* pool_allocate(MemoryState& s, std::uint32_t n) noexcept;
void pool_deallocate(MemoryState& s, void* p) noexcept;
void* pool_reallocate(MemoryState& s, void* p, std::uint32_t n) noexcept;

// Pass-through mode.
void* heap_allocate(MemoryState& s, std::uint32_t n) noexcept;
void* heap_zero_allocate(MemoryState& s, std::uint32_t count, std::uint32_t size) noexcept;
void heap_deallocate(MemoryState& s, void* p) noexcept;
void* heap_reallocate(MemoryState& s, void* p, std::uint32_t n) noexcept;

// ---- Large chunks. ----
// A chunk of 2 MiB and more (only a request above the block size makes one) is whole pages
// mapped from the system (on huge-page boundaries, platform/pages.h), and may be resized in place
// while its one block is in use. Whether a chunk is mapped follows from its size alone, and a
// mapped chunk only ever grows, so the size that its mapping has is known wherever the chunk is.
inline constexpr std::size_t kMapFrom = std::size_t{2} << 20;
inline std::size_t chunk_bytes(std::uint32_t first_length) noexcept {
  return static_cast<std::size_t>(first_length) + kChunkOverhead;
}
inline bool is_mapped(std::size_t bytes) noexcept {
  return bytes >= kMapFrom;
}

// ---- Runtime heap and system pages (replaceable in the test build, testing/hooks.h). ----
// The pool's chunks come from here: the runtime heap, or mapped pages for chunks of kMapFrom
// bytes and more. chunk_resize grows a chunk of either kind that stays of its kind (the heap's
// resize, or the pages'), and may move it; null when it cannot.
void* chunk_obtain(std::size_t bytes) noexcept;
void* chunk_resize(void* k, std::size_t old_bytes, std::size_t new_bytes) noexcept;
void chunk_give_back(void* k, std::size_t bytes) noexcept;

}  // namespace kvr::memory
