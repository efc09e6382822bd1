// platform/runtime.h: where the C runtimes differ: a heap block's usable size, opening a file
// by a narrow or a wide-character path, whether the process has only one thread.
#pragma once

#include <cstddef>
#include <cstdio>

#if !defined(_WIN32)
#include "platform/posix/runtime_inline.h"
#endif

namespace kvr::platform {

// std::size_t heap_usable_size(void* block): bytes usable in a block from malloc/calloc/realloc
// (at least what was asked); 0 for null. Inline on Linux, where it is one call into glibc.
#if defined(_WIN32)
std::size_t heap_usable_size(void* block) noexcept;
#endif

// Opens a disk file as fopen(path, mode) does, with the system's 64-bit file interface where
// the word size is 32 bits (so a file past 2 GiB opens and reads like any other).
std::FILE* file_open(const char* path, const char* mode) noexcept;

// Opens the file that a wide-character path names, with a narrow mode ("rb"); null when the path
// is null, empty or not valid text of the platform's wide encoding (UTF-32 on Linux, UTF-16 on
// Windows), or when the open fails.
std::FILE* file_open_wide(const wchar_t* path, const char* mode) noexcept;

// bool process_single_threaded(): true only while the process has no thread but the caller's,
// and then no other can appear until the caller starts one, so that state of the process that
// only the library's calls touch needs no atomic operation. Inline (one load of the C library's
// flag), since the pool asks it on every call.
#if defined(_WIN32)
// Windows publishes no such flag that is exact: the system's own threads (a loader's workers)
// may run in any process, so every call takes the atomic path.
inline bool process_single_threaded() noexcept {
  return false;
}
#endif

}  // namespace kvr::platform
