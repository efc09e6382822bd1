// memory/allocate.cpp: the exported allocation functions, and pass-through mode over the
// runtime heap.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "KavroCommon.h"
#include "memory/memory_internal.h"
#include "memory/request_limit.h"
#include "platform/pages.h"
#include "platform/runtime.h"
#include "testing/hooks.h"

namespace kvr::memory {

namespace {

// The library that users link has no test heap: every call below goes straight to the system.
// A test heap only ever replaces the runtime heap while nothing is live.
constinit kvr::testing::Hook<const HeapOps*, nullptr> g_test_heap;

const HeapOps* test_heap() noexcept {
  return g_test_heap.get();
}

void* heap_malloc(std::size_t n) noexcept {
  const HeapOps* h = test_heap();
  return h != nullptr ? h->malloc(n) : std::malloc(n);
}
void* heap_calloc(std::size_t count, std::size_t size) noexcept {
  const HeapOps* h = test_heap();
  return h != nullptr ? h->calloc(count, size) : std::calloc(count, size);
}
void* heap_realloc(void* p, std::size_t n) noexcept {
  const HeapOps* h = test_heap();
  return h != nullptr ? h->realloc(p, n) : std::realloc(p, n);
}
void heap_free(void* p) noexcept {
  const HeapOps* h = test_heap();
  h != nullptr ? h->free(p) : std::free(p);
}

// The heap's usable size (the same on the way in and out).
Bytes counted_size(void* p) noexcept {
  return platform::heap_usable_size(p);
}

// A mapping's size: the chunk's bytes rounded up to the system's granule for mappings; 0 when
// that passes the range.
std::size_t mapping_size(std::size_t bytes) noexcept {
  const std::size_t page = platform::mapping_granule();
  if (bytes > SIZE_MAX - page) return 0;
  return (bytes + page - 1) / page * page;
}

void* map_pages(std::size_t size) noexcept {
  const HeapOps* h = test_heap();
  // Zero is mapping_size's answer for a size out of range, so an oversized chunk ends here as a
  // plain failure.
  if (size == 0) return nullptr;
  // The table's page functions are optional, each falling back to the platform by itself; its four
  // heap functions are called without a null test and must be set.
  return h != nullptr && h->map != nullptr ? h->map(size) : platform::pages_map(size);
}
void* remap_pages(void* p, std::size_t old_size, std::size_t new_size) noexcept {
  const HeapOps* h = test_heap();
  return h != nullptr && h->remap != nullptr ? h->remap(p, old_size, new_size)
                                             : platform::pages_remap(p, old_size, new_size);
}
void unmap_pages(void* p, std::size_t size) noexcept {
  const HeapOps* h = test_heap();
  h != nullptr && h->unmap != nullptr ? h->unmap(p, size) : platform::pages_unmap(p, size);
}

bool pooled(const MemoryState& s) noexcept {
  return s.blockSize.load(std::memory_order_relaxed) != 0;
}

}  // namespace

#if KVR_TESTING
void set_heap_for_test(const HeapOps* ops) noexcept {
  g_test_heap.set(ops);
}

void set_request_limit_for_test(std::uint32_t bytes) noexcept {
  g_request_limit.set(bytes > 0 && bytes < kMaxRequest ? bytes : kMaxRequest);
}
#endif

constinit kvr::testing::Hook<std::uint32_t, kMaxRequest> g_request_limit;

std::uint32_t largest_request() noexcept {
  return max_request();
}

void* chunk_obtain(std::size_t bytes) noexcept {
  // The byte count alone decides where the chunk comes from, so the caller has to keep it and pass
  // the same figure to chunk_give_back.
  return is_mapped(bytes) ? map_pages(mapping_size(bytes)) : heap_malloc(bytes);
}

void* chunk_resize(void* k, std::size_t old_bytes, std::size_t new_bytes) noexcept {
  // A chunk's kind follows from its size: one that would cross 2 MiB is copied, never resized.
  if (new_bytes < old_bytes || is_mapped(old_bytes) != is_mapped(new_bytes)) return nullptr;
  if (!is_mapped(old_bytes)) return heap_realloc(k, new_bytes);
  std::size_t old_size = mapping_size(old_bytes), new_size = mapping_size(new_bytes);
  if (new_size == 0) return nullptr;
  if (new_size == old_size) return k;  // the pages it has already hold the new size
  return remap_pages(k, old_size, new_size);
}

void chunk_give_back(void* k, std::size_t bytes) noexcept {
  if (is_mapped(bytes)) {
    // The mapped length is worked out again from bytes, so after a resize the caller must pass the
    // new count.
    unmap_pages(k, mapping_size(bytes));
  } else {
    heap_free(k);
  }
}

void* heap_allocate(MemoryState& s, std::uint32_t n) noexcept {
  if (n > max_request()) return nullptr;
  void* p = heap_malloc(n);
  if (p != nullptr) account_in_shared(s, counted_size(p));
  return p;
}

void* heap_zero_allocate(MemoryState& s, std::uint32_t count, std::uint32_t size) noexcept {
  std::uint32_t elements = count == 0 ? 1 : count;
  if (static_cast<std::uint64_t>(elements) * size > max_request()) return nullptr;
  void* p = heap_calloc(elements, size);
  if (p != nullptr) account_in_shared(s, counted_size(p));
  return p;
}

void heap_deallocate(MemoryState& s, void* p) noexcept {
  if (p == nullptr) return;
  // The size has to be read while the block is still live, hence before the free.
  account_out_shared(s, counted_size(p));
  heap_free(p);
}

void* heap_reallocate(MemoryState& s, void* p, std::uint32_t n) noexcept {
  if (p == nullptr) return heap_allocate(s, n);
  if (n == 0) {
    heap_deallocate(s, p);
    return nullptr;
  }
  if (n > max_request()) return nullptr;
  Bytes old = counted_size(p);
  account_out_shared(s, old);
  void* q = heap_realloc(p, n);
  if (q == nullptr) {
    account_in_shared(s, old);  // the old block stays live and counted
    return nullptr;
  }
  account_in_shared(s, counted_size(q));
  return q;
}

}  // namespace kvr::memory

using kvr::memory::state;

extern "C" {

KVR_API void* Allocate(uint32_t size) noexcept {
  auto& s = state();
  return kvr::memory::pooled(s) ? kvr::memory::pool_allocate(s, size)
                                : kvr::memory::heap_allocate(s, size);
}

KVR_API void Deallocate(void* block) noexcept {
  if (block == nullptr) return;
  auto& s = state();
  if (kvr::memory::pooled(s)) {
    kvr::memory::pool_deallocate(s, block);
  } else {
    kvr::memory::heap_deallocate(s, block);
  }
}

KVR_API void* Reallocate(void* block, uint32_t size) noexcept {
  auto& s = state();
  return kvr::memory::pooled(s) ? kvr::memory::pool_reallocate(s, block, size)
                                : kvr::memory::heap_reallocate(s, block, size);
}

KVR_API void* AllocateBlks(uint32_t count, uint32_t size) noexcept {
  auto& s = state();
  if (!kvr::memory::pooled(s)) return kvr::memory::heap_zero_allocate(s, count, size);
  // The product is taken in 64 bits: a count x size past 32 bits gets null, not a short block.
  std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
  if (bytes > kvr::memory::max_request()) return nullptr;
  void* p = kvr::memory::pool_allocate(s, static_cast<std::uint32_t>(bytes));
  if (p != nullptr) std::memset(p, 0, static_cast<std::size_t>(bytes));
  return p;
}

// Takes the address of the caller's pointer variable, not the block. Since the variable is nulled
// afterwards, a second call on it does nothing.
KVR_API void FreeAndClear(void* variable) noexcept {
  auto** slot = static_cast<void**>(variable);
  if (slot == nullptr || *slot == nullptr) return;
  Deallocate(*slot);
  *slot = nullptr;
}

}  // extern "C"
