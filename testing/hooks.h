// testing/hooks.h: the library's test hooks. They exist only in the static libraries that the
// tests, fuzz targets and benchmarks link (their hooked files compiled with KVR_TESTING=1); the
// shared library and the installed archive have none of them, and their code reads none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kvr::testing {

// A value that the test build can change and the library users link reads as the constant it
// starts at, so that its code holds no hook and reads none. Reads take `kOrder`; writes take the
// matching release order where reads acquire (a hook that publishes a table), else relaxed.
template <typename T, T kStart, std::memory_order kOrder = std::memory_order_relaxed>
class Hook {
 public:
#if KVR_TESTING
  T get() const noexcept {
    return value_.load(kOrder);
  }
  void set(T value) noexcept {
    value_.store(value, kStoreOrder);
  }
  T exchange(T value) noexcept {
    return value_.exchange(value, kStoreOrder);
  }

 private:
  static constexpr std::memory_order kStoreOrder =
      kOrder == std::memory_order_acquire ? std::memory_order_release : kOrder;
  std::atomic<T> value_{kStart};
#else
  static constexpr T get() noexcept {
    return kStart;
  }
#endif
};

}  // namespace kvr::testing

namespace kvr::platform {

struct DeviceOps;

// Serves every later device open from `ops` (null restores the backend chosen at run time).
void device_override(const DeviceOps* ops) noexcept;

}  // namespace kvr::platform

namespace kvr::audio {

// Lets tests run the baseline loops on a processor that has AVX2; returns the previous choice.
bool use_vector_kernels(bool on) noexcept;

}  // namespace kvr::audio

namespace kvr::speechfile {

// The most samples the reader takes from a stream of unknown length before it refuses the
// stream (0 or anything out of range restores 2147483647).
void set_stream_limit_for_test(std::int64_t samples) noexcept;

}  // namespace kvr::speechfile

namespace kvr::memory {

struct Block;
struct MemoryState;

// The runtime heap and system pages, replaced to make them refuse. The page entries may stay
// null: the system's own calls then serve.
struct HeapOps {
  void* (*malloc)(std::size_t);
  void* (*calloc)(std::size_t, std::size_t);
  void* (*realloc)(void*, std::size_t);
  void (*free)(void*);
  void* (*map)(std::size_t) = nullptr;
  void* (*remap)(void*, std::size_t, std::size_t) = nullptr;
  void (*unmap)(void*, std::size_t) = nullptr;
};
void set_heap_for_test(const HeapOps* ops) noexcept;  // null restores the runtime heap

// The largest request that Allocate, AllocateBlks and Reallocate accept, lowered so that a
// caller's handling of a refused large block shows without gigabytes of memory (0 or anything
// out of range restores the allocator's own limit, about 4 GiB).
void set_request_limit_for_test(std::uint32_t bytes) noexcept;

struct CheckReport {
  bool ok;
  const char* problem;  // the first broken rule, or null
  std::uint32_t chunks;
  std::uint32_t free_blocks;
  std::uint32_t used_blocks;
  std::uint64_t used_bytes;   // length proper of the blocks in use
  std::uint64_t systemBytes;  // recordedSize of the chunks
};
// Walks every chunk and the free list under the pool lock: the blocks tile each chunk, the free
// list holds exactly the free blocks, no two neighbours are both free, the mirror matches the
// list, and systemBytes equals the chunks' sizes. actualBytes is compared with used_bytes when
// expect_actual is set (callers that allocate nothing outside the pool meanwhile).
CheckReport check_pool(bool expect_actual) noexcept;
CheckReport check_pool_unlocked(bool expect_actual) noexcept;  // the caller holds the lock

// Every figure back to 0 and the pool on with kDefaultBlockSize, the tests' starting point even in
// a build that starts in pass-through mode (KVR_MEMORY_START_BLOCK_SIZE=0); only while nothing
// is live.
bool reset_for_test() noexcept;

// The plain walk over the first kFitWalk free-list entries, which the mirrored search in
// free_list.h must match block for block (the tests run both).
Block* best_fit_walk(const MemoryState& s, std::uint32_t need) noexcept;

}  // namespace kvr::memory
