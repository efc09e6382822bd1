// platform/runtime.h: where the C runtimes differ: a heap block's usable size, opening a file
// by a narrow or a wide-character path.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kvr::platform {

// Bytes usable in a block from malloc/calloc/realloc (at least what was asked); 0 for null.
std::size_t heap_usable_size(void* block) noexcept;

// Opens a disk file as fopen(path, mode) does, with the system's 64-bit file interface where
// the word size is 32 bits (so a file past 2 GiB opens and reads like any other).
std::FILE* file_open(const char* path, const char* mode) noexcept;

// Opens the file that a wide-character path names, with a narrow mode ("rb"); null when the path
// is null, empty or not valid text of the platform's wide encoding (UTF-32 on Linux, UTF-16 on
// Windows), or when the open fails.
std::FILE* file_open_wide(const wchar_t* path, const char* mode) noexcept;

}  // namespace kvr::platform
