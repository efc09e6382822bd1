// platform/runtime.h: where the C runtimes differ: a heap block's usable size, opening a file
// by a wide-character path, renaming over an existing file, binary standard streams.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kvr::platform {

// Bytes usable in a block from malloc/calloc/realloc (at least what was asked); 0 for null.
std::size_t heap_usable_size(void* block) noexcept;

// Opens the file that a wide-character path names, with a narrow mode ("rb"); null when the path
// is null, empty or not valid text of the platform's wide encoding (UTF-32 on Linux, UTF-16 on
// Windows), or when the open fails.
std::FILE* file_open_wide(const wchar_t* path, const char* mode) noexcept;

// Renames from to to, replacing a file that to names (as POSIX rename does; the Windows runtime's
// rename refuses an existing target). False with errno set when it fails.
bool file_rename_over(const char* from, const char* to) noexcept;

// Makes an open stream pass bytes as they are (the Windows runtime opens standard input and
// output in text mode, which turns "\n" into "\r\n" and ends input at a 0x1A byte); POSIX
// streams always do. False when the mode cannot be changed.
bool stream_set_binary(std::FILE* stream) noexcept;

}  // namespace kvr::platform
