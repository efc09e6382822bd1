// platform/win32/runtime.cpp: usable heap size with _msize, wide-path opens with _wfopen.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <wchar.h>
#include <windows.h>

#include <cerrno>

#include "platform/runtime.h"

namespace kvr::platform {

std::size_t heap_usable_size(void* block) noexcept {
  // _msize treats null as an invalid parameter, so null gets 0 here.
  return block != nullptr ? _msize(block) : 0;
}

std::FILE* file_open(const char* path, const char* mode) noexcept {
  return std::fopen(path, mode);
}

std::FILE* file_open_wide(const wchar_t* path, const char* mode) noexcept {
  if (path == nullptr || path[0] == L'\0' || mode == nullptr) return nullptr;
  wchar_t wide_mode[8];
  std::size_t i = 0;
  for (; mode[i] != '\0'; ++i) {
    // Seven characters and the terminator fit: an eighth character, met at i = 7, refuses the mode
    // instead of cutting it short.
    if (i + 1 == sizeof wide_mode / sizeof wide_mode[0]) return nullptr;
    wide_mode[i] = static_cast<unsigned char>(mode[i]);
  }
  wide_mode[i] = L'\0';
  return _wfopen(path, wide_mode);
}

}  // namespace kvr::platform
