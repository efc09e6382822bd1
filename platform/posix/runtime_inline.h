// platform/posix/runtime_inline.h: what the allocator asks glibc on every call, inline: a heap
// block's usable size, and whether the process has only one thread.
#pragma once

#include <malloc.h>

#include <cstddef>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KVR_HAVE_SINGLE_THREADED 1
#else
#define KVR_HAVE_SINGLE_THREADED 0
#endif

namespace kvr::platform {

inline std::size_t heap_usable_size(void* block) noexcept {
  return malloc_usable_size(block);
}

// glibc clears its flag inside pthread_create before the new thread can run, and never sets it
// again in a process that has had a second thread; a fork's child of such a process keeps it
// clear. So true means that no other thread exists now and none can appear until this thread
// starts one. Where the C library has no such flag the answer is always false.
inline bool process_single_threaded() noexcept {
#if KVR_HAVE_SINGLE_THREADED
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

}  // namespace kvr::platform
